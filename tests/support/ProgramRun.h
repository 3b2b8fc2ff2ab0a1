// Runs the real quillop program for end-to-end tests: offscreen window, chosen
// arguments and environment, its standard error collected in a file, stopped by
// SIGTERM exactly as an operator closing the window would stop it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class ProgramRun {
 public:
  ProgramRun() = default;
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Starts program with arguments; env entries are set (an empty value removes the variable).
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& env, const std::string& stderrPath);
  // Sends a signal; Wait() reaps with a bound and returns the exit status (-1 when killed by a signal or timed out).
  void Signal(int signal) const;
  int Wait(double timeoutSeconds);
  bool Running();
  pid_t Pid() const { return pid_; }
  // Polls the collected standard error until it holds text, for at most timeoutSeconds.
  bool WaitForOutput(const std::string& text, double timeoutSeconds) const;
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  std::string stderrPath_;
  int status_ = -1;
};

// Path of libfaketime, for starting the program under a shifted clock; empty when missing.
std::string FakeTimeLibrary();
// The environment for a shifted clock that starts at "YYYY-MM-DD hh:mm:ss" and runs
// at normal speed, with the monotonic clock left real.
std::map<std::string, std::string> ShiftedClockEnv(const std::string& start);
// Number of descriptors open in a process and its child processes.
int OpenDescriptorCount(pid_t pid);
std::vector<pid_t> ChildrenOf(pid_t pid);
// Peak resident memory (VmHWM) and current resident memory (VmRSS) in kB.
long PeakResidentKb(pid_t pid);
long ResidentKb(pid_t pid);
