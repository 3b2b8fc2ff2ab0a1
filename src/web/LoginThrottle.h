// How long a client waits for the answer to wrong credentials: a fixed delay
// for its first few failures, then doubling with each further one (up to a
// minute), and none of its later attempts is checked before its last refusal
// was due. Kept per client address, so one guesser slows only itself. Each
// failure is logged in one line for fail2ban:
//   quillop-web: login failed from ADDRESS for user "NAME"
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace web {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LoginThrottle(std::chrono::milliseconds delay) : delay_(delay) {}

  // When the next attempt of this client may be checked (now or later).
  Clock::time_point NextAttempt(const std::string& client);
  // Notes a failure (and logs it); when its refusal is to be answered.
  Clock::time_point Failed(const std::string& client, const std::string& user);
  void Succeeded(const std::string& client);

  static constexpr int kFreeFailures = 5;  // failures before the delay starts to grow
  static constexpr std::chrono::seconds kMaxDelay{60};
  static constexpr std::chrono::minutes kMemory{15};  // failures older than this are forgotten

 private:
  struct Record {
    int failures = 0;
    Clock::time_point next;  // no attempt is checked before this
    Clock::time_point last;  // the last failure
  };
  void Forget(Clock::time_point now);
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::map<std::string, Record> clients_;
};

// A user name as it may appear in a log line: quotes, backslashes and control bytes escaped.
std::string LoggedName(const std::string& name);

}  // namespace web
