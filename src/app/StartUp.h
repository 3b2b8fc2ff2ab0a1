// Start-up: the defaults, the command-line switches, and the hand-over to the window.
#pragma once

#include <string>
#include <vector>

// Stores the defaults into Record (LogFolder = programFolder + "/audiolog/", StartTime = now).
void ApplyDefaults(const std::string& programFolder, double now);
// Applies the switches of a command line given as the program's arguments.
void ApplySwitches(const std::vector<std::string>& arguments);
