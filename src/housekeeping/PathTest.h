// The one test whether a file or folder exists at a path.
#pragma once

#include <string>

#include "app/RecorderState.h"

Flag PathExists(const std::string& path);
