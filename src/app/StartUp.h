// Start-up: the defaults, the command-line switches, and the hand-over to the window.
#pragma once

#include <string>
#include <vector>

// Clears Capturing, Writing and AutoMode and stores the defaults into Record
// (LogFolder = programFolder + "/audiolog/", StartTime = now).
void ApplyDefaults(const std::string& programFolder, double now);
// Applies the switches of a command line given as the program's arguments (without
// the program's name). An argument that is exactly "/log" or "log" takes the next
// argument whole, slashes included, as the folder for the recordings.
void ApplySwitches(const std::vector<std::string>& arguments);
