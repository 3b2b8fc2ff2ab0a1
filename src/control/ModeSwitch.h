// The mode switch: the Click of optMode(0..3) "Off", "Auto", "Start Write", "Stop Write".
#pragma once

#include <cstdint>

class MainWindow;

// The indexes of the four optMode buttons, named once for every caller.
enum ModeIndex : std::int16_t { kModeOff = 0, kModeAuto = 1, kModeStartWrite = 2, kModeStopWrite = 3 };
inline constexpr std::int16_t kModeCount = 4;

void ModeClick(std::int16_t index, MainWindow& window);
