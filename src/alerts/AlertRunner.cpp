// The alert program runner: one worker thread, a bounded queue of events and at
// most a few programs running at once, each watched for its output, its end and
// the time limit.
#include "alerts/AlertRunner.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/AlertProcess.h"
#include "platform/ChildProcess.h"
#include "platform/Seams.h"
#include "platform/ThreadPriority.h"
#include "state/Conversions.h"

namespace alerts {

using SteadyClock = std::chrono::steady_clock;

struct AlertRunner::Run {
  std::string event;
  platform::StartedChild child;
  SteadyClock::time_point startedAt;
  std::string partial;  // an output line not yet ended
  bool partialCut = false;
  int linesNoted = 0;
  bool ended = false;
  bool killed = false;
};

namespace {

// Posted from the window thread, waited for with a bound: the worker checks the
// programs it runs this often even when none of them says anything.
constexpr int kPollMilliseconds = 200;

}  // namespace

std::string IsoLocalTime(double serial) {
  const std::time_t time = conv::TimeFromSerial(serial);
  std::tm local{};
  localtime_r(&time, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  // %z gives +0100; ISO 8601's extended form, as in the rest of the text, is +01:00.
  std::string iso = text;
  if (iso.size() >= 5) iso.insert(iso.size() - 2, 1, ':');
  return iso;
}

AlertRunner::AlertRunner(std::string program, std::string logFolder, std::string channel, RunnerLimits limits)
    : program_(std::move(program)), logFolder_(std::move(logFolder)), channel_(std::move(channel)), limits_(limits) {
  worker_ = std::thread([this] { Work(); });
}

AlertRunner::~AlertRunner() { Stop(std::chrono::milliseconds(0)); }

void AlertRunner::Post(const Event& event) {
  {
    std::lock_guard lock(mutex_);
    if (quit_) return;
    if (queue_.size() >= limits_.queueLength) {
      if (!overflowNoted_)
        platform::Note("Too many alerts waiting for the alert program; dropping the " + event.name +
                       " alert and any more until they are through");
      overflowNoted_ = true;
      return;
    }
    overflowNoted_ = false;
    queue_.push_back(event);
  }
  wake_.notify_one();
}

void AlertRunner::Stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mutex_);
    if (!worker_.joinable()) return;
    if (!quit_) {
      quit_ = true;
      quitDeadline_ = SteadyClock::now() + grace;
    }
  }
  wake_.notify_one();
  worker_.join();
}

void AlertRunner::StartRun(const Event& event, std::deque<Run>& runs) {
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"QUILLOP_EVENT", event.name},      {"QUILLOP_TEXT", event.text},
      {"QUILLOP_FILE", event.file},       {"QUILLOP_SINCE", IsoLocalTime(event.since)},
      {"QUILLOP_LOG_FOLDER", logFolder_}, {"QUILLOP_CHANNEL", channel_},
  };
  Run run;
  run.event = event.name;
  const platform::Result started =
      platform::StartDetachedProgram(program_, {event.name, event.text}, environment, run.child);
  if (!started.Ok()) {
    if (!startFailureNoted_)
      platform::Note("The alert program can't be started (" + started.text + "); its alerts are lost until it can");
    startFailureNoted_ = true;
    return;
  }
  startFailureNoted_ = false;
  run.startedAt = SteadyClock::now();
  runs.push_back(std::move(run));
}

namespace {

void NoteOutput(const std::string& event, const std::string& line) {
  platform::Note("Alert program (" + event + ") said: " + line);
}

}  // namespace

void AlertRunner::Work() {
  platform::NameThisThread("quillop-alerts");
  std::deque<Run> runs;
  char chunk[4096];
  for (;;) {
    std::vector<Event> toStart;
    bool quitting = false;
    bool pastDeadline = false;
    {
      std::unique_lock lock(mutex_);
      if (runs.empty()) wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      while (!queue_.empty() && runs.size() + toStart.size() < limits_.runningAtOnce) {
        toStart.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      quitting = quit_;
      pastDeadline = quit_ && SteadyClock::now() >= quitDeadline_;
      if (quitting && queue_.empty() && toStart.empty() && runs.empty()) return;
    }
    for (const Event& event : toStart) StartRun(event, runs);
    if (runs.empty()) continue;

    std::vector<pollfd> watched;
    for (const Run& run : runs) {
      if (run.child.outputFd >= 0) watched.push_back(pollfd{run.child.outputFd, POLLIN, 0});
      if (run.child.pidFd >= 0) watched.push_back(pollfd{run.child.pidFd, POLLIN, 0});
    }
    if (!watched.empty()) {
      poll(watched.data(), watched.size(), kPollMilliseconds);
    } else {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds));
    }

    const auto now = SteadyClock::now();
    for (Run& run : runs) {
      // Read what there is, one bounded helping per pass, so a flood can't keep the
      // worker from the others; lines past the limit are read and dropped.
      for (int helping = 0; helping < 16 && run.child.outputFd >= 0; ++helping) {
        const ssize_t got = read(run.child.outputFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          if (got == 0 || !platform::WouldBlock(errno)) platform::CloseDescriptor(run.child.outputFd);
          break;
        }
        for (ssize_t k = 0; k < got; ++k) {
          const char c = chunk[k];
          if (c == '\n') {
            if (run.linesNoted < limits_.linesPerRun)
              NoteOutput(run.event, run.partial + (run.partialCut ? " ..." : ""));
            if (run.linesNoted == limits_.linesPerRun)
              platform::Note("Alert program (" + run.event + ") says more; the rest of its output is not logged");
            ++run.linesNoted;
            run.partial.clear();
            run.partialCut = false;
          } else if (run.partial.size() < limits_.lineBytes) {
            run.partial += c;
          } else {
            run.partialCut = true;
          }
        }
      }
      if (!run.killed && (pastDeadline || now - run.startedAt >= limits_.killAfter)) {
        platform::KillProcessGroup(run.child.pid);
        run.killed = true;
        platform::Note("Alert program (" + run.event + ") still running after " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - run.startedAt).count()) +
                       " s; killed");
      }
      platform::ChildExit exit;
      if (!run.ended && platform::ChildEnded(run.child.pid, exit)) {
        run.ended = true;
        platform::CloseDescriptor(run.child.pidFd);
        if (!run.killed && (!exit.normal || exit.code != 0)) {
          platform::Note("Alert program (" + run.event + ") ended with " + (exit.normal ? "exit status " : "signal ") +
                         std::to_string(exit.code));
        }
        if (run.killed) platform::CloseDescriptor(run.child.outputFd);
      }
      // A run is over when it has ended and its output is closed; a program it
      // started that keeps the pipe open is killed with the group at the time limit.
    }
    for (auto it = runs.begin(); it != runs.end();) {
      if (it->ended && it->child.outputFd < 0) {
        if (!it->partial.empty() && it->linesNoted < limits_.linesPerRun) NoteOutput(it->event, it->partial);
        it = runs.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace alerts
