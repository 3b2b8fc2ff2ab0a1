// The level meter and silence detector: folds each buffer's peak in and, every
// tenth buffer, redraws the bar and decides whether the input has been quiet too long.
#pragma once

class MainWindow;

void Vu(MainWindow& window);
