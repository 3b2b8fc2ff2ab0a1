// Housekeeping of the log folder every five minutes: old day folders and low disk space.
#pragma once

class MainWindow;

// The housekeeping step of the tick (minute test, then the pass).
void HousekeepingStep(MainWindow& window);
void HousekeepingPass(MainWindow& window);
