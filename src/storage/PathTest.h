// The one test whether a file or folder exists at a path, and the folder bit of a path.
#pragma once

#include <sys/stat.h>

#include <string>

#include "state/RecorderState.h"

// True when something exists at the path, taken literally (no wildcards; symbolic
// links are followed, so a dangling link is false). A path ending in "/" is true only
// for an existing folder. Empty text, and text with an embedded NUL byte, are false
// without a lookup. Ordinary lookup failures (missing, not a folder, no permission,
// link loop, name too long, I/O or device errors) are false without a message; any
// other failure takes the fatal path of the message sink.
Flag PathExists(const std::string& path);

// True when the path names an existing folder (a link to a folder counts); false
// for anything else, including every lookup failure. Never reports anything.
bool IsFolder(const std::string& path);

// The lookup PathExists makes. Tests replace it to reach failures the file system
// cannot be made to produce; returns the lookup that was in force.
using PathLookup = int (*)(const char* path, struct stat* info);
PathLookup SetPathLookupForTesting(PathLookup lookup);
