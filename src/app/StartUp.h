// Start-up: the defaults, the command-line switches, and the hand-over to the window.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Clears Capturing, Writing and AutoMode and stores the defaults into Record
// (StartTime = now). LogFolder = programFolder + "/audiolog/" where that folder
// exists or may be made; otherwise (an installed program) "audiolog/" in the
// user's music folder, else in the home folder.
void ApplyDefaults(const std::string& programFolder, double now);
// Applies the switches of a command line given as the program's arguments (without
// the program's name). An argument that is exactly "/log" or "log" takes the next
// argument whole, slashes included, as the folder for the recordings; "/alert" or
// "alert" likewise takes the next argument whole as the alert program.
// Returns a line for each piece that was ignored and why (a switch unknown or
// without a usable value, a bitrate or minutes the window's lists don't hold,
// a log folder refused and the one used instead), for standard error.
std::vector<std::string> ApplySwitches(const std::vector<std::string>& arguments);
// The text to print for "--help" or "--version" among the arguments (not as the
// value of /log or /alert); nothing when neither is asked for.
std::optional<std::string> InformationRequest(const std::vector<std::string>& arguments, const std::string& version);
std::string UsageText();

// What keeps the service's configuration file (the unit names it in
// QUILLOP_SERVICE_CONFIG) from giving the logger its switches: the file does not
// exist, or it holds no "ARGS=" line; empty when it is fine, when this user may
// not read it (systemd reads it as root) and for an empty path.
std::string ServiceConfigurationProblem(const std::string& path);
