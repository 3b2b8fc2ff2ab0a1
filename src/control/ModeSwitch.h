// The mode switch: the Click of optMode(0..3) "Off", "Auto", "Start Write", "Stop Write".
#pragma once

#include <cstdint>

class MainWindow;

void ModeClick(std::int16_t index, MainWindow& window);
