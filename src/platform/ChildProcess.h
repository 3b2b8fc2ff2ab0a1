// A thin layer over POSIX child processes and pipes, as the encoder needs them:
// a child started from an argument vector (never a shell) with a given standard
// input and its standard output and error captured through a pipe, a liveness
// test that reaps the child once it has ended, and a bounded wait.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Result.h"

namespace platform {

// Ignores SIGPIPE in this process, so that writing into a pipe whose reader has
// gone gives EPIPE instead of ending the logger. Called once at the start of the
// process (main, and the test programs' main). Children started by StartChild
// get the default disposition back.
void IgnoreBrokenPipe();

// A fresh pipe whose two ends are close-on-exec, so no end leaks into a child
// other than the one it is handed to explicitly. The write end is non-blocking.
// sizeHint (bytes, 0 = leave the default) asks the kernel for that capacity.
Result CreatePipe(int& readEnd, int& writeEnd, int sizeHint);

// Closes a descriptor when it is >= 0 and sets it to -1.
void CloseDescriptor(int& fd);

// True for the errno of a non-blocking read or write that found nothing to do now
// (EAGAIN, or EWOULDBLOCK where that is a value of its own; on Linux they are one).
bool WouldBlock(int error);

// The executable that `name` resolves to: `preferredFolder`/name when it is an
// executable file there, else the first executable `name` on PATH; empty when none.
std::string FindProgram(const std::string& name, const std::string& preferredFolder);

struct StartedChild {
  pid_t pid = 0;
  int outputFd = -1;  // non-blocking read end of the child's stdout+stderr
  int pidFd = -1;     // pollable process descriptor where the kernel offers one
};

// Starts `program` (a path) with argv[0] = program and then `arguments`.
// Standard input is stdinFd (below 0: this process's own); standard output and error go to a fresh pipe
// returned in outputFd. The child runs in its own process group (a Ctrl-C at
// the terminal must not cut an encoder short), with an empty signal mask and
// default signal dispositions.
// `extraEnvironment` (name, value) pairs replace or add to this process's
// environment for the child.
Result StartChild(const std::string& program, const std::vector<std::string>& arguments, int stdinFd,
                  StartedChild& child,
                  const std::vector<std::pair<std::string, std::string>>& extraEnvironment = {});

// Starts `program` as StartChild does (own process group, empty signal mask,
// default dispositions, the extra environment), with the given descriptors as
// its standard input, output and error (below 0: this process's own). Every
// other descriptor is closed in the child. Sets `pid`, and `pidFd` to a pollable
// process descriptor where the kernel offers one (else -1).
Result SpawnChild(const std::string& program, const std::vector<std::string>& arguments, int stdinFd, int stdoutFd,
                  int stderrFd, pid_t& pid, int& pidFd,
                  const std::vector<std::pair<std::string, std::string>>& extraEnvironment = {});

struct ChildExit {
  bool normal = false;  // ended by exit() rather than by a signal
  int code = 0;         // exit status, or the signal number when !normal
};

// How a child ended, for a person: "ended with exit status 1", "was killed by
// signal 9 (Killed)".
std::string EndedHow(const ChildExit& exit);
// The same without its verb: "exit status 1", "killed by signal 9 (Killed)"; empty
// when how it ended is not known.
std::string ExitText(const ChildExit& exit);

// True when the child has ended; it is then reaped and `exit` tells how.
// Never blocks.
bool ChildEnded(pid_t pid, ChildExit& exit);

// Waits until the child ends or timeoutMs has passed, without spinning (a poll
// on the process descriptor, or short sleeps where none exists). True when the
// child has ended (and is reaped).
bool WaitChild(pid_t pid, int pidFd, int timeoutMs, ChildExit& exit);

// Reads whatever is available from a non-blocking descriptor without waiting,
// keeping only the last `keep` bytes in `tail`. False once the writer has closed
// its end (end of file) or on an error other than "try again".
bool DrainAvailable(int fd, std::string& tail, std::size_t keep);

}  // namespace platform
