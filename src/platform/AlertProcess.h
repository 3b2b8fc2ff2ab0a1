// Starting a program that the logger does not wait for (an operator's alert
// script): argument vector, no shell, standard input from /dev/null, standard
// output and error into one pipe, its own process group so that it and
// whatever it started can be ended together, and extra environment variables
// on top of the logger's own.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Result.h"

namespace platform {

// Starts `program` with argv[0] = program and then `arguments`; `environment`
// (name, value) pairs replace or add to the logger's environment.
Result StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::pair<std::string, std::string>>& environment, StartedChild& child);

// SIGKILL to the child's whole process group.
void KillProcessGroup(pid_t pid);

}  // namespace platform
