// The logger's side of the recording journal: the lines of each recording are
// handed over here from the window thread and appended to the journal.tsv of the
// recording's day folder by a small thread of its own, so that a slow disk never
// holds the tick. A journal that cannot be written costs its lines, never audio.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "journal/Journal.h"
#include "platform/QueueThread.h"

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
  using Line = std::pair<std::string, journal::Event>;
  void Write(Line& line);

  std::mutex mutex_;                         // guards lastOutcome_
  std::optional<std::string> lastOutcome_;   // not yet taken
  std::unique_ptr<journal::Writer> writer_;  // the thread's own: the journal written last
  platform::QueueThread<Line> thread_;       // last: it starts once the rest is set
};
