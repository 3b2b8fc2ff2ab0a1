// The logger's side of the recording journal: the lines of each recording are
// handed over here from the window thread and appended to the journal.tsv of the
// recording's day folder by a small thread of its own, so that a slow disk never
// holds the tick. A journal that cannot be written costs its lines, never audio.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "journal/Journal.h"

class JournalKeeper {
 public:
  JournalKeeper();
  ~JournalKeeper();
  JournalKeeper(const JournalKeeper&) = delete;
  JournalKeeper& operator=(const JournalKeeper&) = delete;

  // Queues one line for the journal at `journalPath`; never waits on the disk.
  void Append(const std::string& journalPath, journal::Event event);
  // How the last line written since the last call went: nothing when no line was
  // written, an empty text when it was written, else what went wrong (for the
  // caller to note; the thread itself says nothing).
  std::optional<std::string> TakeLastOutcome();
  // Writes what is queued, then ends the thread. A second call does nothing.
  void Stop();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::deque<std::pair<std::string, journal::Event>> queue_;
  std::optional<std::string> lastOutcome_;   // not yet taken
  std::unique_ptr<journal::Writer> writer_;  // the thread's own: the journal written last
  std::thread thread_;
};

// The audio missing between two buffers, in frames: the capture time of a buffer
// (its last sample, ns) less that of the buffer before and less its own length.
// PulseAudio's timestamps wander by some milliseconds from buffer to buffer, and
// one late buffer is followed by an early one; a step that long is no loss, so
// anything within kLossToleranceNs counts as none. 0 when either time is unknown.
inline constexpr std::int64_t kLossToleranceNs = 40'000'000;
std::int64_t MissingFrames(std::int64_t previousNs, std::int64_t capturedNs, std::int64_t frames, std::uint32_t rate);
