// A worker child over ChildProcess: three pipes (its input, its records, its
// errors) and its end.
#include "platform/WorkerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

Result PipePair(int& readEnd, int& writeEnd) {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) return Result::Failure(errno, "pipe2: " + ErrorText(errno));
  readEnd = ends[0];
  writeEnd = ends[1];
  return Result::Success();
}

}  // namespace

Result WorkerProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                            std::string_view input) {
  End(0);
  int inRead = -1, inWrite = -1, outRead = -1, outWrite = -1, errRead = -1, errWrite = -1;
  Result made = PipePair(inRead, inWrite);
  if (made.Ok()) made = PipePair(outRead, outWrite);
  if (made.Ok()) made = PipePair(errRead, errWrite);
  Result started = made;
  if (made.Ok()) started = SpawnChild(program, arguments, inRead, outWrite, errWrite, pid_, pidFd_);
  CloseDescriptor(inRead);
  CloseDescriptor(outWrite);
  CloseDescriptor(errWrite);
  if (!started.Ok()) {
    CloseDescriptor(inWrite);
    CloseDescriptor(outRead);
    CloseDescriptor(errRead);
    pid_ = 0;
    return started;
  }
  input_ = inWrite;
  output_ = outRead;
  errors_ = errRead;
  fcntl(errors_, F_SETFL, fcntl(errors_, F_GETFL) | O_NONBLOCK);
  errorTail_.clear();
  reader_.Reset(output_);
  // The input is small (a URL): it fits the pipe, and a worker that died at once
  // gives EPIPE, which its end then tells.
  std::string_view rest = input;
  while (!rest.empty()) {
    const ssize_t put = write(input_, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  return Result::Success();
}

Result WorkerProcess::Send(std::uint32_t kind, std::string_view bytes) {
  if (input_ < 0) return Result::Failure(EPIPE, "the worker is not running");
  return WriteFrame(input_, kind, bytes);
}

std::string WorkerProcess::Describe(const ChildExit& exit) {
  DrainAvailable(errors_, errorTail_, 4096);
  std::string text = ExitText(exit);
  if (text.empty()) text = "ended";
  std::string last = errorTail_;
  while (!last.empty() && (last.back() == '\n' || last.back() == ' ')) last.pop_back();
  if (const std::size_t line = last.rfind('\n'); line != std::string::npos) last.erase(0, line + 1);
  if (!last.empty()) text += ": " + last;
  return text;
}

void WorkerProcess::Release() {
  CloseDescriptor(input_);
  CloseDescriptor(output_);
  CloseDescriptor(errors_);
  CloseDescriptor(pidFd_);
  reader_.Reset(-1);
  pid_ = 0;
}

bool WorkerProcess::Ended(std::string& how) {
  if (pid_ <= 0) return true;
  ChildExit exit;
  if (!ChildEnded(pid_, exit)) return false;
  how = Describe(exit);
  Release();
  return true;
}

std::string WorkerProcess::End(int graceMs) {
  if (pid_ <= 0) return {};
  CloseDescriptor(input_);
  ChildExit exit;
  std::string how;
  // Its input's end asks it to finish; then SIGTERM, then SIGKILL.
  if (WaitChild(pid_, pidFd_, graceMs / 2, exit)) {
    how = Describe(exit);
  } else {
    kill(pid_, SIGTERM);
    if (!WaitChild(pid_, pidFd_, graceMs - graceMs / 2, exit)) {
      kill(pid_, SIGKILL);
      WaitChild(pid_, pidFd_, 5000, exit);
    }
    how = Describe(exit);
  }
  Release();
  return how;
}

void EndWithParent() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have gone before the call took effect.
  if (getppid() == 1) raise(SIGTERM);
}

}  // namespace platform
