// Child processes started from an argument vector with a pipe as standard input,
// reaped without blocking.
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

// Resolves a program name to a path, spawns it with an explicit argument vector and environment,
// and follows the child until it is reaped. StartChild makes the output pipe and leaves the
// spawning to SpawnChild; the caller then empties that pipe with DrainAvailable and tests for the
// end with ChildEnded or WaitChild. A child stays a zombie until one of those two reports its end,
// and only that first report carries the real exit status, so it has to be kept. No state is
// shared here apart from the process-wide SIGPIPE disposition and the environment.
extern char** environ;

namespace platform {

namespace {

// True when an environment entry "NAME=value" is one of the names given.
bool Overridden(const char* entry, const std::vector<std::pair<std::string, std::string>>& environment) {
  // The '=' test keeps a name from matching a longer one: "LANG" agrees with the first four
  // characters of "LANGUAGE=de", but entry[4] is 'U'. Equal prefixes also prove that the entry is
  // long enough to be indexed there.
  for (const auto& [name, value] : environment) {
    if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
  }
  return false;
}

// Takes the error as an argument because cleanup calls may overwrite errno. An error of 0 becomes
// code -1, so that a failure does not carry the code 0.
Result ErrnoFailure(const std::string& what, int error) {
  return Result::Failure(error == 0 ? -1 : error, what + ": " + ErrorText(error));
}

// The regular-file test keeps out directories, for which X_OK means only that they may be
// searched.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  // On a kernel without this call the result is -1, and WaitChild falls back to short sleeps.
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

void IgnoreBrokenPipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
  });
}

Result CreatePipe(int& readEnd, int& writeEnd, int sizeHint) {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) return ErrnoFailure("pipe2", errno);
  // Only the write end is changed: a child given the read end as its standard input still gets
  // ordinary blocking reads.
  if (fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK) != 0) {
    const int error = errno;
    close(ends[0]);
    close(ends[1]);
    return ErrnoFailure("fcntl O_NONBLOCK", error);
  }
  // The capacity is only a hint; the kernel rounds it up to whole pages.
  if (sizeHint > 0) fcntl(ends[1], F_SETPIPE_SZ, sizeHint);
  readEnd = ends[0];
  writeEnd = ends[1];
  return Result::Success();
}

void CloseDescriptor(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool WouldBlock(int error) {
  // Two tests rather than one `||`: where the two names are one value the
  // compiler would take the second comparison for a slip.
  if (error == EAGAIN) return true;
  return error == EWOULDBLOCK;
}

std::string FindProgram(const std::string& name, const std::string& preferredFolder) {
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  if (!preferredFolder.empty()) {
    std::string local = preferredFolder + (preferredFolder.back() == '/' ? "" : "/") + name;
    if (IsExecutableFile(local)) return local;
  }
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t begin = 0;
  // With "/a:/b" (size 5), begin goes 0, 3, 6 and the loop ends. After a trailing colon begin
  // equals the size, which find and substr both accept; the entry is then empty.
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(begin, end - begin);
    // An empty PATH entry means the current folder; skip it, an encoder is never taken from there.
    if (!dir.empty()) {
      std::string candidate = dir;
      candidate += '/';
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    begin = end + 1;
  }
  return {};
}

Result SpawnChild(const std::string& program, const std::vector<std::string>& arguments, int stdinFd, int stdoutFd,
                  int stderrFd, pid_t& pid, int& pidFd,
                  const std::vector<std::pair<std::string, std::string>>& extraEnvironment) {
  pid = 0;
  pidFd = -1;
  // The pointers borrow the strings of `program` and `arguments`, which must stay unchanged until
  // posix_spawn has returned.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // This process's environment, with the extra variables in place of their namesakes.
  std::vector<std::string> added;
  added.reserve(extraEnvironment.size());
  for (const auto& [name, value] : extraEnvironment) {
    std::string entry = name;
    entry += '=';
    entry += value;
    added.push_back(std::move(entry));
  }
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!Overridden(*entry, extraEnvironment)) envp.push_back(*entry);
  // Pointers are taken only now that `added` is complete: a short string keeps its characters
  // inside the object, so moving it would leave them dangling.
  for (std::string& entry : added) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; every other descriptor is closed.
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // File actions run in the order they were added, so this must follow the dup2 calls, whose
  // sources may be 3 or higher.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // SIG_IGN set by IgnoreBrokenPipe.
  for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, signalNumber);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  posix_spawnattr_setsigmask(&attributes, &emptyMask);
  // Group 0 means a new group whose id is the child's own pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  // posix_spawn returns its error instead of setting errno, and takes `program` as a path without
  // searching PATH.
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    pid = 0;
    return ErrnoFailure(program, error);
  }
  pidFd = OpenPidFd(pid);
  return Result::Success();
}

Result StartChild(const std::string& program, const std::vector<std::string>& arguments, int stdinFd,
                  StartedChild& child, const std::vector<std::pair<std::string, std::string>>& extraEnvironment) {
  child = StartedChild{};
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return ErrnoFailure("pipe2", errno);
  const int outRead = ends[0];
  const int outWrite = ends[1];
  fcntl(outRead, F_SETFL, fcntl(outRead, F_GETFL) | O_NONBLOCK);
  pid_t pid = 0;
  int pidFd = -1;
  Result started = SpawnChild(program, arguments, stdinFd, outWrite, outWrite, pid, pidFd, extraEnvironment);
  // The parent's copy must go, or the read end would never reach end of file after the child has
  // ended.
  close(outWrite);
  if (!started.Ok()) {
    close(outRead);
    return started;
  }
  child.pid = pid;
  child.outputFd = outRead;
  child.pidFd = pidFd;
  return Result::Success();
}

std::string ExitText(const ChildExit& exit) {
  if (exit.normal) return "exit status " + std::to_string(exit.code);
  // Signal 0 is how ChildEnded marks an end whose cause is unknown.
  if (exit.code == 0) return {};
  const char* name = strsignal(exit.code);
  return "killed by signal " + std::to_string(exit.code) + (name != nullptr ? " (" + std::string(name) + ")" : "");
}

std::string EndedHow(const ChildExit& exit) {
  const std::string text = ExitText(exit);
  if (text.empty()) return "ended with an unknown status";
  return (exit.normal ? "ended with " : "was ") + text;
}

bool ChildEnded(pid_t pid, ChildExit& exit) {
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return false;
  if (result < 0) {
    // Already reaped elsewhere: it has ended, how is not known.
    exit = ChildExit{false, 0};
    return true;
  }
  if (WIFEXITED(status)) {
    exit = ChildExit{true, WEXITSTATUS(status)};
  } else {
    exit = ChildExit{false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  }
  return true;
}

// The child is tested before the time is, so a timeout of 0 still makes one test.
bool WaitChild(pid_t pid, int pidFd, int timeoutMs, ChildExit& exit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (ChildEnded(pid, exit)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (pidFd >= 0) {
      pollfd entry{pidFd, POLLIN, 0};
      // The result is not needed: after the child's end, a timeout or an interrupting signal, the
      // loop asks waitpid again.
      poll(&entry, 1, static_cast<int>(left));
    } else {
      // With 25 ms left the sleeps are about 10, 10 and 5 ms, so the deadline is not overrun by a
      // whole step.
      const long step = left < 10 ? left : 10;
      timespec pause{0, step * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
}

bool DrainAvailable(int fd, std::string& tail, std::size_t keep) {
  if (fd < 0) return false;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      tail.append(chunk, static_cast<std::size_t>(got));
      // Trimming after each chunk bounds the memory: with `keep` 2000, a full tail and 4096 new
      // bytes make 6096, and the oldest 4096 are dropped.
      if (tail.size() > keep) tail.erase(0, tail.size() - keep);
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return WouldBlock(errno);
  }
}

}  // namespace platform
