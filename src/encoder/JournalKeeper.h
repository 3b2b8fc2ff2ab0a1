// The logger's side of the recording journal: the lines of each recording are
// handed over here from the window thread and appended to the journal.tsv of the
// recording's day folder by a small thread of its own, so that a slow disk never
// holds the tick. A journal that cannot be written costs its lines, never audio.
// The same thread makes the journal durable as the sync thread does the
// recording: its data within one sync interval of a line (an end line at once)
// and what is left when it stops. After a recording's end line it writes the
// hash line of its file (SHA-256 and size, lame having ended). Its name in the day folder is made durable by
// the folder sync of the recording whose start line created it (SyncWorker).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "journal/Journal.h"
#include "platform/FileSync.h"
#include "platform/QueueThread.h"

class JournalKeeper {
 public:
  explicit JournalKeeper(platform::FileSync& sync, std::chrono::milliseconds syncInterval);
  ~JournalKeeper();
  JournalKeeper(const JournalKeeper&) = delete;
  JournalKeeper& operator=(const JournalKeeper&) = delete;

  // Queues one line for the journal at `journalPath`; never waits on the disk.
  void Append(const std::string& journalPath, journal::Event event);
  // How the last line written since the last call went: nothing when no line was
  // written, an empty text when it was written, else what went wrong (for the
  // caller to note; the thread itself says nothing).
  std::optional<std::string> TakeLastOutcome();
  // Writes what is queued and syncs it, then ends the thread. A second call does nothing.
  void Stop();

 private:
  using SteadyClock = std::chrono::steady_clock;
  using Line = std::pair<std::string, journal::Event>;  // the journal's path and the line

  // On the thread: appends one line; syncs what is due (all of it when stopping)
  // and says when the next sync is due.
  void Write(Line& line);
  std::optional<SteadyClock::time_point> SyncWhenDue(bool stopping);
  // The data of the journal written last, when lines are unsynced.
  void SyncWritten();

  platform::FileSync& sync_;
  const std::chrono::milliseconds syncInterval_;
  std::mutex mutex_;                        // guards lastOutcome_
  std::optional<std::string> lastOutcome_;  // not yet taken
  // The thread's own: the journal written last, whether lines of it wait for a
  // sync and by when they get it.
  std::unique_ptr<journal::Writer> writer_;
  bool unsynced_ = false;
  SteadyClock::time_point syncDue_{};
  platform::QueueThread<Line> thread_;  // last: it starts once the rest is set
};
