// Where the running executable lives.
#pragma once

#include <string>

namespace platform {

// The folder that holds the running executable, without a final "/".
std::string ProgramFolder();

}  // namespace platform
