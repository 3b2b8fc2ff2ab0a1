// Holding up one thread of a child process, as a modal system dialog or a slow
// disk under the tick would: the other threads run on.
#pragma once

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

// Stops one thread of a child process (and only that thread, unlike SIGSTOP)
// for `span`, by seizing it with ptrace and interrupting it. False with the
// reason when this machine does not let the test trace its own child. The
// window's thread is the process's first: its thread id is the process id.
inline ::testing::AssertionResult HoldThread(pid_t thread, std::chrono::milliseconds span) {
  if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0)
    return ::testing::AssertionFailure() << "ptrace(PTRACE_SEIZE): " << std::strerror(errno);
  if (ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0) {
    const int err = errno;
    ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
    return ::testing::AssertionFailure() << "ptrace(PTRACE_INTERRUPT): " << std::strerror(err);
  }
  int status = 0;
  const bool stopped = waitpid(thread, &status, __WALL) == thread && WIFSTOPPED(status);
  std::this_thread::sleep_for(span);
  // A signal that came meanwhile stopped it again on delivery: hand it on.
  const int pending = stopped && (status >> 8) != (SIGTRAP | (PTRACE_EVENT_STOP << 8)) ? WSTOPSIG(status) : 0;
  // ptrace takes the signal to deliver in its data pointer.
  ptrace(PTRACE_DETACH, thread, nullptr,
         reinterpret_cast<void*>(static_cast<long>(pending)));  // NOLINT(performance-no-int-to-ptr)
  if (!stopped) return ::testing::AssertionFailure() << "the thread did not stop";
  return ::testing::AssertionSuccess();
}
