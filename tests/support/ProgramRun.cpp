// Starting, signalling and watching the real program in end-to-end tests.
#include "ProgramRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "FileText.h"
#include "Spawn.h"

ProgramRun::~ProgramRun() {
  if (pid_ > 0 && Running()) {
    kill(pid_, SIGKILL);
    Wait(5);
  }
}

bool ProgramRun::Start(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& env, const std::string& stderrPath) {
  stderrPath_ = stderrPath;
  std::map<std::string, std::string> merged;
  for (const std::string& entry : CurrentEnvironment()) {
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  merged["QT_QPA_PLATFORM"] = "offscreen";
  for (const auto& [key, value] : env) {
    if (value.empty())
      merged.erase(key);
    else
      merged[key] = value;
  }
  std::vector<std::string> envText;
  for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  pid_ = SpawnLogged(argvText, envText, stderrPath);
  return pid_ > 0;
}

void ProgramRun::Signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

int ProgramRun::Wait(double timeoutSeconds) {
  if (pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int wstatus = 0;
    const pid_t done = waitpid(pid_, &wstatus, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      pid_ = -1;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool ProgramRun::Running() {
  if (pid_ <= 0) return false;
  int wstatus = 0;
  const pid_t done = waitpid(pid_, &wstatus, WNOHANG);
  if (done == pid_) {
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    pid_ = -1;
    return false;
  }
  return true;
}

std::string ProgramRun::Output() const {
  return FileText(stderrPath_);
}

bool ProgramRun::WaitForOutput(const std::string& text, double timeoutSeconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  do {
    if (Output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string FakeTimeLibrary() {
  for (const char* candidate :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1"}) {
    if (access(candidate, R_OK) == 0) return candidate;
  }
  return {};
}

std::map<std::string, std::string> ShiftedClockEnv(const std::string& start) {
  return {{"LD_PRELOAD", FakeTimeLibrary()},
          {"FAKETIME", "@" + start},
          {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
          {"FAKETIME_NO_CACHE", "1"}};
}

int OpenDescriptorCount(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  while (in >> child) children.push_back(child);
  return children;
}

namespace {
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}
}  // namespace

long PeakResidentKb(pid_t pid) { return StatusField(pid, "VmHWM"); }
long ResidentKb(pid_t pid) { return StatusField(pid, "VmRSS"); }
