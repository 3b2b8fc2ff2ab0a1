// The recording journal: journal.tsv in each day folder, one line per event
// (a recording started, ended, lost audio, or was digested once complete, or its
// stream's title changed), so that every second of audio can be found by clock
// time and every completed file checked. The writer only appends; the reader
// tolerates damage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace journal {

// The header line, the columns of every line in order.
inline constexpr const char* kHeader =
    "event\tfile\ttime\tsample_rate\tchannels\tbit_rate\tframes\toffset_frames\tlength_frames\treason"
    "\tintegrated_lufs\trange_lu\ttrue_peak_dbtp\tsha256\tsize_bytes\ttitle";

enum class EventKind { Start, End, Loss, Hash, Title };

// One line. Times are POSIX seconds (with fractions); frames are samples per
// channel at the capture rate. Which fields mean something depends on the kind:
//   start: file, time (the first sample), sampleRate, channels, bitRate, reason
//   end:   file, time, frames (handed to the encoder), reason, and the recording's
//          loudness where it was measured (the last three columns, which journals
//          written before them lack: such lines still read)
//   loss:  file, time, offsetFrames (where in the file), lengthFrames, reason
//   hash:  file, time (its end line's), sha256 (64 lower-case hex digits) and
//          sizeBytes of the file as its encoder left it, taken after the end line
//   title: file, time (when the audio under the new title was heard), reason, title
//          (the stream's own words, tabs and line ends written as spaces)
// Journals of 10 and 13 columns still read. The reasons are the words of journal/Reasons.h.
struct Event {
  // The recording's integrated loudness (LUFS), loudness range (LU) and highest true
  // peak (dBTP); -infinity where the recording held nothing above the gates (silence).
  struct Loudness {
    double integrated = 0;
    double range = 0;
    double truePeak = 0;
  };
  // Every field in the order of the columns, the loudness last and optional, so that
  // a line written as a list of its fields needs no loudness.
  Event(EventKind kindIn = EventKind::Start, std::string fileIn = {}, double timeIn = 0, int utcOffsetIn = 0,
        std::uint32_t sampleRateIn = 0, int channelsIn = 0, int bitRateIn = 0, std::int64_t framesIn = 0,
        std::int64_t offsetFramesIn = 0, std::int64_t lengthFramesIn = 0, std::string reasonIn = {},
        std::optional<Loudness> loudnessIn = std::nullopt, std::string titleIn = {})
      : kind(kindIn), file(std::move(fileIn)), time(timeIn), utcOffsetSeconds(utcOffsetIn), sampleRate(sampleRateIn),
        channels(channelsIn), bitRate(bitRateIn), frames(framesIn), offsetFrames(offsetFramesIn),
        lengthFrames(lengthFramesIn), reason(std::move(reasonIn)), loudness(loudnessIn), title(std::move(titleIn)) {}

  EventKind kind;
  std::string file;
  double time;
  int utcOffsetSeconds;  // the local offset the time was written with
  std::uint32_t sampleRate;
  int channels;
  int bitRate;
  std::int64_t frames;
  std::int64_t offsetFrames;
  std::int64_t lengthFrames;
  std::string reason;
  std::optional<Loudness> loudness;
  std::string sha256;          // hash lines only
  std::int64_t sizeBytes = 0;  // hash lines only
  std::string title;           // title lines only
};

// "2026-12-20T14:25:00.112+01:00": the local time of a POSIX time (in the process's
// time zone) with milliseconds and the UTC offset in force then.
// With `decimals` (3 or 6) digits of the second: the journal's lines carry
// microseconds, so that recordings that join do so to the sample in the text too.
std::string FormatTime(double posixTime, int decimals = 3);
// The POSIX time of an ISO 8601 text with a date, a time to the second or finer and
// an offset ("Z", "+01:00" or "+0100"); the offset is returned too. Nothing otherwise.
std::optional<double> ParseTime(std::string_view text, int* utcOffsetSeconds = nullptr);

// The fields of "yyyy-mm-dd HH:MM:SS[.fff][offset]" (a "T" or a space between date
// and time), or of the time alone when allowDateless; for user input and journal lines.
struct DateTimeFields {
  bool hasDate = false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;  // with its fraction
  bool hasOffset = false;
  int utcOffsetSeconds = 0;
};
std::optional<DateTimeFields> ParseDateTimeFields(std::string_view text, bool allowDateless);
// Seconds from 1970-01-01 of a civil date and time read as UTC.
double UtcSeconds(int year, int month, int day, int hour, int minute, double second);

// The line of an event, without the line end; and back (nothing, with a reason in
// *why, for a line that is damaged or of an unknown kind).
std::string FormatLine(const Event& event);
std::optional<Event> ParseLine(std::string_view line, std::string* why = nullptr);

// Appends events to one journal file, each line written and flushed when it comes.
// The file is opened in append mode when the first line is written; the header is
// written when the file is new (or empty). A failure comes back from Append as
// text; the caller notes it once and goes on (the next call tries again).
class Writer {
 public:
  explicit Writer(std::string path);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  struct Outcome {
    bool ok = true;
    std::string text;  // what went wrong, for the log
  };
  Outcome Append(const Event& event);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

struct ReadResult {
  bool opened = false;             // false when the file could not be read at all
  std::vector<Event> events;       // in file order
  std::vector<std::string> notes;  // one per skipped line: "journal.tsv line 7: ..."
};
// Reads a journal file; damaged lines are skipped with a note. A last start line
// without its end (the logger stopped hard) is kept as it is.
ReadResult Read(const std::string& path);
// The same for a journal's text already read; `name` begins each note.
ReadResult ReadText(std::string_view text, const std::string& name);

// The tab-separated fields of one line (the journal's and the alerts file's).
std::vector<std::string_view> SplitTabs(std::string_view line);

}  // namespace journal
