// The journal's text format and its append-only writer and tolerant reader.
#include "journal/Journal.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "journal/Reasons.h"
#include "state/Conversions.h"

namespace journal {
namespace {

// Turns journal events into tab-separated lines of 16 columns and back, and appends or reads whole
// files of them. FormatLine fills one array of fields according to the event's kind, and
// Writer::Append adds the line end and flushes the result. ReadText cuts a text into lines and
// hands each to ParseLine, which checks columns, time, numbers and reason word before it gives an
// event; a refused line becomes a note and reading goes on. Both directions rely on the same
// column numbers, so a column moved in one must move in the other and in kHeader.
constexpr int kColumns = 16;
constexpr int kColumnsBeforeLoudness = 10;  // journals written before the loudness columns
constexpr int kColumnsBeforeTitles = 13;    // journals written before the hash and title columns
constexpr int kTitleColumn = 15;

// A title as one field: tabs and line ends (and other control bytes) as spaces.
std::string FieldText(std::string_view text) {
  // Bytes from 0x80 up are kept, so UTF-8 letters survive; without the cast to unsigned they would
  // compare as negative where char is signed and be blanked. Each replaced byte becomes one space,
  // so the length stays the same.
  std::string field(text);
  for (char& c : field)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return field;
}

constexpr int kShaColumn = 13;
constexpr int kSizeColumn = 14;

// An empty text passes, so the caller has to check the length as well, as ParseLine does with 64.
bool IsLowerHex(std::string_view text) {
  for (const char c : text)
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  return true;
}

// Gives one decimal, so -23.04 becomes "-23.0". Every value that is not finite is written as
// "-inf", the one word ParseLevel accepts in place of a number.
std::string LevelText(double value) {
  if (!std::isfinite(value)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The whole field must be the number: "-23.0x" fails because from_chars stops before its end.
// from_chars also reads words such as "nan" and "inf", which is why the result is tested for being
// finite.
std::optional<double> ParseLevel(std::string_view text) {
  if (text == "-inf") return -HUGE_VAL;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

const char* KindName(EventKind kind) {
  switch (kind) {
    case EventKind::Start:
      return "start";
    case EventKind::End:
      return "end";
    case EventKind::Loss:
      return "loss";
    case EventKind::Hash:
      return "hash";
    case EventKind::Title:
      return "title";
  }
  // Reached only by a value outside the enum. It stands after the switch rather than in a default,
  // so the compiler can still warn of a kind left out.
  return "";
}

// Takes the field only if all of it is one number that fits the type. from_chars reports overflow
// and skips no leading space or plus sign, so " 5", "+5" and "5 " all give nothing, as does a
// minus sign for an unsigned type.
template <typename Number>
std::optional<Number> ParseInteger(std::string_view text) {
  Number value{};
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Digits of a fixed count at `at`, advancing it.
std::optional<int> Digits(std::string_view text, std::size_t& at, std::size_t count) {
  // `at` moves only once all the digits have been read, so a failed call leaves it where it was.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

// Steps over `c` if it is next and otherwise leaves `at` alone, so a caller can try one separator
// after another or ignore the result where the separator is optional.
bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

// A line with n tabs gives n + 1 fields, empty ones included: "a\t\tb" gives three, and an empty
// line gives one empty field. The fields are views into `line`, whose text must outlive them.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t begin = 0;
  while (true) {
    const std::size_t tab = line.find('\t', begin);
    fields.push_back(line.substr(begin, tab == std::string_view::npos ? std::string_view::npos : tab - begin));
    if (tab == std::string_view::npos) break;
    begin = tab + 1;
  }
  return fields;
}

// The seconds are added after the conversion, as a double, so that their fraction is kept.
double UtcSeconds(int year, int month, int day, int hour, int minute, double second) {
  return static_cast<double>(conv::UtcSecondsOfCivil(year, month, day, hour, minute, 0)) + second;
}

// Reads from left to right with the one cursor `at`, each step moving it past what it took. The
// optional parts are tried in order (date, seconds, fraction, offset), and the text is accepted
// only if the cursor ends exactly at its end.
std::optional<DateTimeFields> ParseDateTimeFields(std::string_view text, bool allowDateless) {
  DateTimeFields fields;
  std::size_t at = 0;
  // A dash at index 4 marks a date. A time alone has a minute digit there, as in "14:25:00+01:00",
  // and goes to the other branch.
  if (text.size() >= 10 && text[4] == '-') {
    const auto year = Digits(text, at, 4);
    if (!year || !Expect(text, at, '-')) return std::nullopt;
    const auto month = Digits(text, at, 2);
    if (!month || !Expect(text, at, '-')) return std::nullopt;
    const auto day = Digits(text, at, 2);
    // The month is tested first, so DaysInMonth is asked only about months 1 to 12. 2026-02-30 is
    // refused here.
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > conv::DaysInMonth(*year, *month)) return std::nullopt;
    if (!Expect(text, at, 'T') && !Expect(text, at, ' ')) return std::nullopt;
    fields.hasDate = true;
    fields.year = *year;
    fields.month = *month;
    fields.day = *day;
  } else if (!allowDateless) {
    return std::nullopt;
  }
  const auto hour = Digits(text, at, 2);
  if (!hour || !Expect(text, at, ':')) return std::nullopt;
  const auto minute = Digits(text, at, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  double fraction = 0;
  // Seconds may be left out: "14:25" reads as second 0.
  if (Expect(text, at, ':')) {
    const auto s = Digits(text, at, 2);
    if (!s) return std::nullopt;
    second = *s;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
      ++at;
      // Each digit counts a tenth of the one before, for as many digits as there are: ".25" gives
      // 2 * 0.1 + 5 * 0.01 = 0.25. A point or comma with no digit after it is refused.
      double scale = 0.1;
      const std::size_t first = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        fraction += (text[at] - '0') * scale;
        scale /= 10;
        ++at;
      }
      if (at == first) return std::nullopt;
    }
  }
  // Second 60 and hour 24 are refused.
  if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
  fields.hour = *hour;
  fields.minute = *minute;
  fields.second = second + fraction;
  if (at < text.size()) {
    if (text[at] == 'Z') {
      ++at;
      fields.hasOffset = true;
    } else if (text[at] == '+' || text[at] == '-') {
      const int sign = text[at] == '-' ? -1 : 1;
      ++at;
      const auto hours = Digits(text, at, 2);
      if (!hours) return std::nullopt;
      int minutes = 0;
      if (at < text.size()) {
        // The colon is optional and the result is ignored on purpose, so "+01:00" and "+0100" read
        // alike, and "+01" alone means whole hours. "-0330" gives -(3 * 3600 + 30 * 60) = -12600
        // seconds.
        Expect(text, at, ':');
        const auto m = Digits(text, at, 2);
        if (!m) return std::nullopt;
        minutes = *m;
      }
      if (*hours > 18 || minutes > 59) return std::nullopt;
      fields.hasOffset = true;
      fields.utcOffsetSeconds = sign * (*hours * 3600 + minutes * 60);
    }
  }
  if (at != text.size()) return std::nullopt;
  return fields;
}

// `decimals` of 6 or more gives six digits, anything less gives three. Rounding down with floor
// keeps the fraction from being negative for times before 1970.
std::string FormatTime(double posixTime, int decimals) {
  const int digits = decimals >= 6 ? 6 : 3;
  const long long scale = digits == 6 ? 1'000'000 : 1000;
  double whole = std::floor(posixTime);
  long long fraction = std::llround((posixTime - whole) * static_cast<double>(scale));
  // Rounding can fill the second: 59.9996 with three digits gives a fraction of 1000, which must
  // become 60.000 rather than a four-digit fraction. This comes before localtime_r so that minute,
  // hour and date roll over too.
  if (fraction >= scale) {
    whole += 1;
    fraction -= scale;
  }
  const std::time_t seconds = static_cast<std::time_t>(whole);
  std::tm local{};
  localtime_r(&seconds, &local);
  const long offset = local.tm_gmtoff;
  // The sign is printed apart from the digits, so the division works on the positive amount:
  // -12600 gives 12600 / 3600 = 3 and 210 % 60 = 30, written "-03:30".
  const long offsetAbs = offset < 0 ? -offset : offset;
  char text[128];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%0*lld%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, digits, fraction,
                offset < 0 ? '-' : '+', offsetAbs / 3600, offsetAbs / 60 % 60);
  return text;
}

// Without an offset the text names no definite moment and is refused. The offset is subtracted to
// reach UTC: 14:25 at +01:00 is 13:25 UTC. *utcOffsetSeconds is written only on success.
std::optional<double> ParseTime(std::string_view text, int* utcOffsetSeconds) {
  const auto fields = ParseDateTimeFields(text, false);
  if (!fields || !fields->hasOffset) return std::nullopt;
  if (utcOffsetSeconds != nullptr) *utcOffsetSeconds = fields->utcOffsetSeconds;
  return UtcSeconds(fields->year, fields->month, fields->day, fields->hour, fields->minute, fields->second) -
         fields->utcOffsetSeconds;
}

// Columns that the kind does not use stay empty, so every line has all 16. The time is written in
// the process's time zone; event.utcOffsetSeconds is not used. Only the title is cleaned of tabs
// and line ends, so file and reason must come without them.
std::string FormatLine(const Event& event) {
  const auto number = [](auto value) { return std::to_string(value); };
  std::string fields[kColumns];
  fields[0] = KindName(event.kind);
  fields[1] = event.file;
  fields[2] = FormatTime(event.time, 6);
  switch (event.kind) {
    case EventKind::Start:
      fields[3] = number(event.sampleRate);
      fields[4] = number(event.channels);
      fields[5] = number(event.bitRate);
      break;
    case EventKind::End:
      fields[6] = number(event.frames);
      if (event.loudness) {
        fields[10] = LevelText(event.loudness->integrated);
        fields[11] = LevelText(event.loudness->range);
        fields[12] = LevelText(event.loudness->truePeak);
      }
      break;
    case EventKind::Loss:
      fields[7] = number(event.offsetFrames);
      fields[8] = number(event.lengthFrames);
      break;
    case EventKind::Title:
      fields[kTitleColumn] = FieldText(event.title);
      break;
    case EventKind::Hash:
      fields[kShaColumn] = event.sha256;
      fields[kSizeColumn] = number(event.sizeBytes);
      break;
  }
  // Written for every kind. A hash event must have an empty reason, since ParseLine refuses its
  // line otherwise.
  fields[9] = event.reason;
  std::string line = fields[0];
  for (int i = 1; i < kColumns; ++i) line += '\t' + fields[i];
  return line;
}

// Every refusal goes through `fail`, which sets *why and returns nothing; on success *why is left
// untouched.
std::optional<Event> ParseLine(std::string_view line, std::string* why) {
  const auto fail = [why](const char* reason) -> std::optional<Event> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  // A line end of CR and LF leaves the CR here, where it would otherwise stick to the last column.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> f = SplitTabs(line);
  // The count tells which of the three layouts the line has. Columns past the tenth may be read
  // only after checking it: hash and title are recognised only with 16 columns, and loudness is
  // read only with 13 or more.
  if (f.size() != kColumns && f.size() != kColumnsBeforeTitles && f.size() != kColumnsBeforeLoudness)
    return fail("wrong number of columns");
  Event event;
  if (f[0] == "start") {
    event.kind = EventKind::Start;
  } else if (f[0] == "end") {
    event.kind = EventKind::End;
  } else if (f[0] == "loss") {
    event.kind = EventKind::Loss;
  } else if (f[0] == "hash" && f.size() == kColumns) {
    event.kind = EventKind::Hash;
  } else if (f[0] == "title" && f.size() == kColumns) {
    event.kind = EventKind::Title;
  } else {
    return fail("unknown event");
  }
  // A slash is refused so that the field stays a single file name and not a path.
  if (f[1].empty() || f[1].find('/') != std::string_view::npos) return fail("bad file name");
  event.file = std::string(f[1]);
  const auto time = ParseTime(f[2], &event.utcOffsetSeconds);
  if (!time) return fail("bad time");
  event.time = *time;
  event.reason = std::string(f[9]);
  switch (event.kind) {
    case EventKind::Start: {
      const auto rate = ParseInteger<std::uint32_t>(f[3]);
      const auto channels = ParseInteger<int>(f[4]);
      const auto bitRate = ParseInteger<int>(f[5]);
      if (!rate || *rate == 0 || !channels || *channels < 1 || *channels > 2 || !bitRate || *bitRate <= 0)
        return fail("bad format");
      if (!StartReasonOf(event.reason)) return fail("bad reason");
      event.sampleRate = *rate;
      event.channels = *channels;
      event.bitRate = *bitRate;
      break;
    }
    case EventKind::End: {
      const auto frames = ParseInteger<std::int64_t>(f[6]);
      if (!frames || *frames < 0) return fail("bad frame count");
      if (!EndReasonOf(event.reason)) return fail("bad reason");
      event.frames = *frames;
      // Three empty columns mean that loudness was not measured. If only some are empty,
      // ParseLevel fails on those and the line is refused.
      if (f.size() >= kColumnsBeforeTitles && !(f[10].empty() && f[11].empty() && f[12].empty())) {
        const auto integrated = ParseLevel(f[10]), range = ParseLevel(f[11]), truePeak = ParseLevel(f[12]);
        if (!integrated || !range || !truePeak) return fail("bad loudness");
        event.loudness = Event::Loudness{*integrated, *range, *truePeak};
      }
      break;
    }
    case EventKind::Loss: {
      const auto offset = ParseInteger<std::int64_t>(f[7]);
      const auto length = ParseInteger<std::int64_t>(f[8]);
      // A loss may begin at frame 0 but must have a length.
      if (!offset || *offset < 0 || !length || *length <= 0) return fail("bad loss position");
      if (!LossReasonOf(event.reason)) return fail("bad reason");
      event.offsetFrames = *offset;
      event.lengthFrames = *length;
      break;
    }
    case EventKind::Title:
      if (!TitleReasonOf(event.reason)) return fail("bad reason");
      if (f[kTitleColumn].empty()) return fail("no title");
      event.title = std::string(f[kTitleColumn]);
      break;
    case EventKind::Hash: {
      const auto size = ParseInteger<std::int64_t>(f[kSizeColumn]);
      if (f[kShaColumn].size() != 64 || !IsLowerHex(f[kShaColumn])) return fail("bad sha256");
      if (!size || *size < 0) return fail("bad size");
      if (!event.reason.empty()) return fail("bad reason");
      event.sha256 = std::string(f[kShaColumn]);
      event.sizeBytes = *size;
      break;
    }
  }
  return event;
}

Writer::Writer(std::string path) : path_(std::move(path)) {}

Writer::~Writer() {
  if (file_ != nullptr) std::fclose(file_);
}

// The file is opened by the first call and stays open for later ones. The line and its line end go
// out in one write, and the flush after it makes a full disk show up in this call, since fwrite
// alone may only fill the buffer.
Writer::Outcome Writer::Append(const Event& event) {
  if (file_ == nullptr) {
    file_ = std::fopen(path_.c_str(), "a");
    if (file_ == nullptr) return {false, "cannot open " + path_ + ": " + std::strerror(errno)};
    // A new or empty journal gets its header first; an existing one is only appended to.
    if (std::ftell(file_) == 0 && std::fprintf(file_, "%s\n", kHeader) < 0) {
      return {false, "cannot write " + path_ + ": " + std::strerror(errno)};
    }
  }
  const std::string line = FormatLine(event) + "\n";
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
    // The message is built before fclose, which may change errno.
    const std::string text = "cannot write " + path_ + ": " + std::strerror(errno);
    // Reopened on the next event: a full disk may have room again by then.
    std::fclose(file_);
    file_ = nullptr;
    return {false, text};
  }
  return {};
}

// Lines are counted from 1 with the header and blank lines included, so the number in a note
// matches the file. The loop relies on TakeLine to take each line off the front of `text`.
ReadResult ReadText(std::string_view text, const std::string& name) {
  ReadResult result;
  result.opened = true;
  int number = 0;
  while (!text.empty()) {
    const std::string_view line = conv::TakeLine(text);
    ++number;
    // Only the first field is compared, so the shorter headers of older journals are recognised
    // too.
    if (number == 1 && line.rfind("event\t", 0) == 0) continue;  // the header
    if (line.empty() || line == "\r") continue;
    std::string why;
    if (auto event = ParseLine(line, &why)) {
      result.events.push_back(std::move(*event));
    } else {
      std::string note = name;
      note += " line " + std::to_string(number) + " skipped: " + why;
      result.notes.push_back(std::move(note));
    }
  }
  return result;
}

// A file that cannot be opened gives a result with `opened` false, while an empty one gives
// `opened` true and no events. The temporary string lives until ReadText returns, and events hold
// copies, so no view outlasts it.
ReadResult Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return ReadText(text.str(), path);
}

}  // namespace journal
