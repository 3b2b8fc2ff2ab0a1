// A worker process of the logger's: a child started from an argument vector that
// is given its first input on its standard input (which stays open: its end tells
// the worker to finish) and answers in framed records on its standard output.
// Its standard error is kept apart (the last of it, for the text of its end), so
// nothing it prints can tear a record. The logger's side starts, reads, feeds and
// ends it; restarting it is its user's affair.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/FramedPipe.h"
#include "platform/Result.h"

namespace platform {

class WorkerProcess {
 public:
  WorkerProcess() = default;
  ~WorkerProcess() { End(1000); }
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts `program` with `arguments` and writes `input` to its standard input
  // (a secret such as a URL with its password goes there, never into the
  // arguments or the environment, which `ps` shows).
  Result Start(const std::string& program, const std::vector<std::string>& arguments, std::string_view input);
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The next record (see FrameReader::Next).
  FrameReader::Got Next(Frame& frame, int timeoutMs, int wakeFd = -1) { return reader_.Next(frame, timeoutMs, wakeFd); }
  // One record to its standard input.
  Result Send(std::uint32_t kind, std::string_view bytes);

  // Ends it: its input closed (a worker ends at its input's end), after half of
  // graceMs SIGTERM, after the other half SIGKILL; reaped. The text
  // says how it ended ("exit status 1", "killed by signal 9 (Killed)") with the
  // last line it wrote to its standard error, if any.
  std::string End(int graceMs);
  // True once it has ended by itself (reaped then; `how` as End's text).
  bool Ended(std::string& how);

 private:
  std::string Describe(const ChildExit& exit);
  void Release();

  pid_t pid_ = 0;
  int pidFd_ = -1;
  int input_ = -1;   // its standard input's write end
  int output_ = -1;  // its records
  int errors_ = -1;  // its standard error, non-blocking
  std::string errorTail_;
  FrameReader reader_;
};

// The worker's own side: its parent's end ends it (SIGTERM when the parent
// process dies, whatever the parent left open).
void EndWithParent();

}  // namespace platform
