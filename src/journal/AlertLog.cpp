// The alerts file's line format, its tolerant reader and the appending writer thread.
#include "journal/AlertLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "journal/Journal.h"
#include "state/Conversions.h"
#include "storage/RecordingNames.h"

namespace journal {
namespace {

// Turns alerts into tab-separated lines and back, and appends them to one file per day. Append
// only queues; the writer's thread runs Write, which picks the day file from the alert's own time,
// mends a torn end on opening, writes, syncs and leaves an outcome for TakeLastOutcome. On the
// reading side each way in ends in ReadAlertsText, which turns damaged lines into notes and reads
// on. The open file belongs to the thread alone until Stop has ended it.
constexpr int kColumns = 6;
// Alerts come a few an hour; a disk that takes minutes for each still loses none
// of a normal day's, and a storm of them can't grow without bound.
constexpr std::size_t kMaxQueued = 1000;
// The longest line read; a longer one is damage, not an alert.
constexpr std::size_t kMaxLineBytes = std::size_t{64} * 1024;
// The most of one file a reader takes in.
constexpr std::size_t kMaxFileBytes = std::size_t{16} * 1024 * 1024;

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return line;
}

// The time is floored, not rounded, so an alert at 23:59:59.7 is filed under the day that is
// ending.
std::string DayFolderOf(double time) {
  const auto t = static_cast<std::time_t>(std::floor(time));
  return names::DayFolderName(conv::FromSerial(conv::SerialFromTime(t)));
}

}  // namespace

// "capture-lost" passes; "capture lost", an empty word and one of 65 characters do not. The ASCII
// ranges leave the locale no say.
bool IsAlertWord(std::string_view word) {
  if (word.empty() || word.size() > 64) return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Callers have to pass words that IsAlertWord accepts: an event, clears or channel that fails it
// is written all the same, and ParseAlertLine then refuses the line.
std::string FormatAlertLine(const Alert& alert) {
  return FormatTime(alert.time, 6) + '\t' + OneLine(alert.event) + '\t' + FormatTime(alert.since, 6) + '\t' +
         OneLine(alert.clears) + '\t' + OneLine(alert.channel) + '\t' + OneLine(alert.text);
}

std::optional<Alert> ParseAlertLine(std::string_view line, std::string* why) {
  const auto fail = [why](const char* reason) -> std::optional<Alert> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> f = SplitTabs(line);
  if (f.size() < kColumns) return fail("too few columns");
  Alert alert;
  // The first test to fail gives the reason: a line with both a bad since and a bad event reports
  // "bad since".
  const auto time = ParseTime(f[0], &alert.utcOffsetSeconds);
  if (!time) return fail("bad time");
  const auto since = ParseTime(f[2]);
  if (!since) return fail("bad since");
  if (!IsAlertWord(f[1])) return fail("bad event");
  if (!f[3].empty() && !IsAlertWord(f[3])) return fail("bad clears");
  if (!f[4].empty() && !IsAlertWord(f[4])) return fail("bad channel");
  alert.time = *time;
  alert.since = *since;
  alert.event = std::string(f[1]);
  alert.clears = std::string(f[3]);
  alert.channel = std::string(f[4]);
  alert.text = std::string(f[5]);
  return alert;
}

AlertReadResult ReadAlertsText(std::string_view text, const std::string& name) {
  AlertReadResult result;
  result.opened = true;
  int number = 0;
  while (!text.empty()) {
    // Asked before TakeLine, which takes the line out of the text; afterwards a last line with its
    // end and one without would look alike.
    const bool ended = text.find('\n') != std::string_view::npos;
    const std::string_view line = conv::TakeLine(text);
    ++number;
    if (number == 1 && line.rfind("time\t", 0) == 0) continue;  // the header
    if (line.empty() || line == "\r") continue;
    const auto skip = [&](const std::string& why) {
      std::string note = name;
      note += " line " + std::to_string(number) + " skipped: " + why;
      result.notes.push_back(std::move(note));
    };
    // A line cut short may still parse, with part of its text gone, so it is dropped without
    // trying.
    if (!ended) {
      skip("no line end (a write cut short)");
      break;
    }
    if (line.size() > kMaxLineBytes) {
      skip("too long");
      continue;
    }
    std::string why;
    if (auto alert = ParseAlertLine(line, &why)) {
      result.alerts.push_back(std::move(*alert));
    } else {
      skip(why);
    }
  }
  return result;
}

AlertReadResult ReadAlerts(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return ReadAlertsText(text.str(), path);
}

AlertReadResult ReadAlertsAt(int folderFd, const std::string& relativePath) {
  const int fd = openat(folderFd, relativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    // A read broken off by a signal is tried again; any other error ends the loop, and what came
    // before it is still parsed.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    // A day's alerts are a few kilobytes; a file grown past this is not read further.
    if (text.size() >= kMaxFileBytes) break;
  }
  close(fd);
  return ReadAlertsText(text, relativePath);
}

std::vector<Alert> ReadAlertsBetween(const std::string& logFolder, double from, double to,
                                     std::vector<std::string>* notes) {
  std::vector<Alert> found;
  // Put this way round, the test also turns away NaN, with which the loop below would not end.
  if (!(to > from)) return found;
  // The local days the stretch touches, in order; hourly steps meet every day
  // whatever the summer time makes of its length.
  std::vector<std::string> days;
  // The last step is cut back to `to`: a stretch from 23:30 to 00:15 tries 23:30, then 00:30 as
  // 00:15, and so gets both days.
  for (double t = from;; t += 3600) {
    const std::string day = DayFolderOf(std::min(t, to));
    if (days.empty() || days.back() != day) days.push_back(day);
    if (t >= to) break;
  }
  for (const std::string& day : days) {
    AlertReadResult read = ReadAlerts(logFolder + day + "/" + kAlertsFileName);
    for (Alert& alert : read.alerts)
      if (alert.time >= from && alert.time < to) found.push_back(std::move(alert));
    if (notes != nullptr) notes->insert(notes->end(), read.notes.begin(), read.notes.end());
  }
  std::stable_sort(found.begin(), found.end(), [](const Alert& a, const Alert& b) { return a.time < b.time; });
  return found;
}

std::optional<Alert> LastAlert(const std::string& logFolder, double before, int lookBackDays) {
  std::string lastDay;
  int days = 0;
  // `days` counts different folders, not hourly steps: with lookBackDays at 31 the loop ends after
  // 32 of them, the day of `before` and 31 earlier. The first day that holds an alert before
  // `before` ends it sooner.
  for (int back = 0; days <= lookBackDays; ++back) {
    const double t = before - back * 3600.0;
    const std::string day = DayFolderOf(t);
    if (day == lastDay) continue;
    lastDay = day;
    ++days;
    const AlertReadResult read = ReadAlerts(logFolder + day + "/" + kAlertsFileName);
    const Alert* last = nullptr;
    // The lines need not be in time order; among equal times the later line wins.
    for (const Alert& alert : read.alerts)
      if (alert.time < before && (last == nullptr || alert.time >= last->time)) last = &alert;
    if (last != nullptr) return *last;
  }
  return std::nullopt;
}

AlertLogWriter::AlertLogWriter(std::string logFolder, platform::FileSync& sync)
    : logFolder_(std::move(logFolder)),
      sync_(sync),
      thread_([this](Alert& alert) { Write(alert); }, kMaxQueued, nullptr, "quillop-alog") {}

AlertLogWriter::~AlertLogWriter() { Stop(); }

bool AlertLogWriter::Append(Alert alert) { return thread_.Push(std::move(alert)); }

// Only the latest outcome is kept: if one alert fails and the next is written before this call,
// the caller gets the empty text.
std::optional<std::string> AlertLogWriter::TakeLastOutcome() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lastOutcome_, std::nullopt);
}

// The thread ends first; closing the file before that could take the descriptor away from a Write
// under way.
void AlertLogWriter::Stop() {
  thread_.Stop();
  CloseFile();
}

void AlertLogWriter::CloseFile() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  fdPath_.clear();
}

void AlertLogWriter::Write(Alert& alert) {
  std::string failure;
  const std::string folder = logFolder_ + DayFolderOf(alert.time);
  const std::string path = folder + "/" + kAlertsFileName;
  std::string bytes = FormatAlertLine(alert) + "\n";
  if (fd_ < 0 || fdPath_ != path) {
    CloseFile();
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) failure = "cannot create " + folder + ": " + std::strerror(errno);
    if (failure.empty()) {
      // Read access is for the look at the last byte below; O_APPEND puts each write at the file's
      // end.
      fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      if (fd_ < 0) failure = "cannot open " + path + ": " + std::strerror(errno);
    }
    if (failure.empty()) {
      fdPath_ = path;
      struct stat status {};
      char last = '\n';
      if (fstat(fd_, &status) == 0 && status.st_size == 0) {
        bytes = std::string(kAlertsHeader) + "\n" + bytes;
        // A new file: its name must survive a power cut with its first line.
        static_cast<void>(sync_.SyncFolder(folder));
      } else if (pread(fd_, &last, 1, status.st_size - 1) == 1 && last != '\n') {
        bytes = "\n" + bytes;  // the torn line before stays one damaged line of its own
      }
    }
  }
  if (failure.empty()) {
    // A short write leaves a torn line. Closing the file makes the next Write open it again, and
    // only the opening branch looks at the last byte and puts a line end in front.
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written != static_cast<ssize_t>(bytes.size())) {
      failure = "cannot write " + path + ": " + (written < 0 ? std::strerror(errno) : "the disk took part of a line");
      // Opened afresh for the next alert: a full disk may have room again by then.
      CloseFile();
    } else if (const platform::Result synced = sync_.SyncFileData(path); !synced.Ok()) {
      // The line is in the file by now and only its sync failed, so the file stays open and the
      // line is not written again.
      failure = synced.text;
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  lastOutcome_ = failure;
}

}  // namespace journal
