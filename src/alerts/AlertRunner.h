// Runs the operator's alert program once per event on a worker thread of its
// own, so that nothing of recording ever waits for it: the program is started
// from an argument vector (EVENT and a one-line text, the details also in
// QUILLOP_* variables), its output is written to the log line by line (a
// bounded number of lines per run), and a run that lasts longer than the limit
// is killed with its process group. Events wait in a bounded queue; when it
// overflows, events are dropped with one note.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "alerts/Monitor.h"

namespace alerts {

struct RunnerLimits {
  std::chrono::milliseconds killAfter{60000};
  std::size_t queueLength = 64;
  std::size_t runningAtOnce = 4;
  int linesPerRun = 100;         // output lines noted per run; the rest is read and dropped
  std::size_t lineBytes = 1000;  // a longer line is cut
};

class AlertRunner {
 public:
  // `channel`: the logger's channel name, given as QUILLOP_CHANNEL (may be empty).
  AlertRunner(std::string program, std::string logFolder, std::string channel = {}, RunnerLimits limits = {});
  ~AlertRunner();
  AlertRunner(const AlertRunner&) = delete;
  AlertRunner& operator=(const AlertRunner&) = delete;

  // Queues one event; never blocks beyond a short lock.
  void Post(const Event& event);
  // Starts what is still queued, gives the programs running up to `grace` to
  // end, kills the rest and joins the worker. Called once; the destructor calls
  // it with no grace when it was not.
  void Stop(std::chrono::milliseconds grace);

 private:
  struct Run;
  void Work();
  void StartRun(const Event& event, std::deque<Run>& runs);

  const std::string program_;
  const std::string logFolder_;
  const std::string channel_;
  const RunnerLimits limits_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> queue_;
  bool quit_ = false;
  bool overflowNoted_ = false;
  std::chrono::steady_clock::time_point quitDeadline_;

  bool startFailureNoted_ = false;  // worker thread only
  std::thread worker_;
};

// A serial date of local time as ISO 8601 with the UTC offset: 2024-03-01T14:05:00+01:00.
std::string IsoLocalTime(double serial);

}  // namespace alerts
