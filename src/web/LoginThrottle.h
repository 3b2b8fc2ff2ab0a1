// How long a client waits for the answer to wrong credentials: a fixed delay
// for its first few failures, then doubling with each further one (up to a
// minute). A client's attempts are checked one at a time, and none before its
// last refusal was due, so that parallel guesses gain nothing and one guesser
// slows only itself: others wait for at most one hash of its. Kept per client
// address. Each failure is logged in one line for fail2ban:
//   quillop-web: login failed from ADDRESS for user "NAME"
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace web {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LoginThrottle(std::chrono::milliseconds delay) : delay_(delay) {}

  // Queues an attempt of this client: `start` is called (now, or from the Leave
  // of the attempt before it) with the time it may be checked from.
  void Enter(const std::string& client, std::function<void(Clock::time_point)> start);
  // The client's attempt being checked is done with; the next may go.
  void Leave(const std::string& client);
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
    bool checking = false;   // an attempt is being checked
    std::deque<std::function<void(Clock::time_point)>> waiting;
  };
  void Forget(Clock::time_point now);
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::map<std::string, Record> clients_;
};

// A user name as it may appear in a log line: quotes, backslashes and control bytes escaped.
std::string LoggedName(const std::string& name);

}  // namespace web
