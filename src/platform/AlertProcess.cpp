// Programs started and left to run: the alert scripts of the operator.
#include "platform/AlertProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Result StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::pair<std::string, std::string>>& environment, StartedChild& child) {
  // A bare name is one that was not found on PATH at start-up; posix_spawn would
  // take it as a path in the current folder, which is never searched.
  if (program.find('/') == std::string::npos) {
    child = StartedChild{};
    return Result::Failure(ENOENT, program + ": not found on PATH");
  }
  // Standard input from /dev/null: an alert script never reads the logger's.
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Result started = StartChild(program, arguments, nothing, child, environment);
  if (nothing >= 0) close(nothing);
  return started;
}

void KillProcessGroup(pid_t pid) {
  if (pid > 0) kill(-pid, SIGKILL);
}

}  // namespace platform
