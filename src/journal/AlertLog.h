// The alerts file: alerts.tsv in the day folder of each alert's time, one line per
// alert the logger raised (time, event, since, clears, channel, text), so that the
// web pages and a person with a text editor can see what went wrong when. The
// writer only appends, one whole line per write, from a thread of its own; the
// reader skips a damaged line and tells which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSync.h"
#include "platform/QueueThread.h"

namespace journal {

inline constexpr const char* kAlertsFileName = "alerts.tsv";
// The header line, the columns of every line in order.
inline constexpr const char* kAlertsHeader = "time\tevent\tsince\tclears\tchannel\ttext";

// One alert. Times are POSIX seconds, written as the journal writes them (local
// time with microseconds and the UTC offset).
struct Alert {
  double time = 0;          // when it was raised
  std::string event;        // "capture-lost", "loudness", ...
  double since = 0;         // when the condition began (for a clearing event: the cleared one's beginning)
  std::string clears;       // on a clearing event ("capture-back"), the event it clears; else empty
  std::string channel;      // the logger's channel name; may be empty
  std::string text;         // one line for a person
  int utcOffsetSeconds = 0;  // the local offset `time` was written with (as read)
};

// The line of an alert, without the line end: tabs, carriage returns and newlines
// in the texts become spaces. And back: nothing (with a reason in *why) for a
// damaged line. Columns after the sixth are ignored, so a later column still reads.
std::string FormatAlertLine(const Alert& alert);
std::optional<Alert> ParseAlertLine(std::string_view line, std::string* why = nullptr);

// An event or a channel word as the file keeps it: letters, digits, "-" and "_".
bool IsAlertWord(std::string_view word);

struct AlertReadResult {
  bool opened = false;             // false when there was no file to read
  std::vector<Alert> alerts;       // in file order
  std::vector<std::string> notes;  // one per skipped line: "alerts.tsv line 7 skipped: bad time"
};
// Reads one alerts file; damaged lines, and a last line without its line end (a
// write the power cut tore), are skipped with a note.
AlertReadResult ReadAlerts(const std::string& path);
AlertReadResult ReadAlertsText(std::string_view text, const std::string& name);
// The same for a file named relative to an open folder (a reader that holds its log
// folder by descriptor); a symbolic link is not followed.
AlertReadResult ReadAlertsAt(int folderFd, const std::string& relativePath);

// The alerts raised in [from, to) (POSIX seconds) under a log folder (ending with
// "/"), from the alerts files of the day folders that stretch touches, in time order.
// Notes of skipped lines are appended to *notes when given.
std::vector<Alert> ReadAlertsBetween(const std::string& logFolder, double from, double to,
                                     std::vector<std::string>* notes = nullptr);
// The last alert raised before `before`, from the day folder of `before` and at most
// `lookBackDays` day folders before it.
std::optional<Alert> LastAlert(const std::string& logFolder, double before, int lookBackDays = 31);

// The logger's writer: alerts handed over here are appended to the alerts.tsv of
// the day folder of their time by a thread of its own, so that a slow disk never
// holds the tick. Each line is written whole with one write and synced at once
// (alerts are few); a new file gets the header and its folder entry synced; a
// file whose last line was torn gets a line end first, so the next line reads.
class AlertLogWriter {
 public:
  // `logFolder` ends with "/"; a missing day folder is made.
  explicit AlertLogWriter(std::string logFolder, platform::FileSync& sync = platform::RealFileSync());
  ~AlertLogWriter();
  AlertLogWriter(const AlertLogWriter&) = delete;
  AlertLogWriter& operator=(const AlertLogWriter&) = delete;

  // Queues one alert; never waits on the disk. False when too many wait (the alert
  // is then not written; the caller says so).
  bool Append(Alert alert);
  // How the last line written since the last call went: nothing when none was
  // written, an empty text when it was, else what went wrong.
  std::optional<std::string> TakeLastOutcome();
  // Writes what is queued, then ends the thread; later alerts are refused.
  void Stop();

 private:
  void Write(Alert& alert);
  void CloseFile();

  std::string logFolder_;
  platform::FileSync& sync_;
  // The thread's own.
  int fd_ = -1;
  std::string fdPath_;

  std::mutex mutex_;  // guards lastOutcome_
  std::optional<std::string> lastOutcome_;
  platform::QueueThread<Alert> thread_;  // last: it starts once the rest is set
};

}  // namespace journal
