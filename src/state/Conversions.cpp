// Serial dates, half-even rounding, locale-aware numbers and case-insensitive text.
#include "state/Conversions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

namespace conv {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(y + (m <= 2 ? 1 : 0));
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

// A constant expression, so serial dates computed while other files initialise their
// statics are already right.
constexpr std::int64_t kDayZero = DaysFromCivil(1899, 12, 30);
static_assert(kDayZero == -25569);

QString ToQ(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Qt turns every byte of a malformed UTF-8 sequence into U+FFFD, so two different
// malformed names would compare equal and byte offsets would shift. Such text (a
// file name on disk may hold any bytes) is compared byte by byte, ASCII letters
// without regard to case.
bool IsValidUtf8(std::string_view text) {
  return ToQ(text).toUtf8() == QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool AsciiEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

int AsciiCompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Serials beyond this many days are far outside any calendar in use; holding them
// here keeps the day arithmetic defined.
constexpr double kSerialLimit = 1e9;

}  // namespace

double ToSerial(const LocalDateTime& when) {
  const std::int64_t days =
      DaysFromCivil(when.year, static_cast<unsigned>(when.month), static_cast<unsigned>(when.day)) - kDayZero;
  const double fraction = (when.hour * 3600.0 + when.minute * 60.0 + when.second) / 86400.0;
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

LocalDateTime FromSerial(double serial) {
  if (!std::isfinite(serial)) serial = 0;
  serial = std::clamp(serial, -kSerialLimit, kSerialLimit);
  const double whole = std::trunc(serial);
  const double fraction = std::fabs(serial - whole);
  auto seconds = static_cast<std::int64_t>(std::llround(fraction * 86400.0));
  std::int64_t dayNumber = kDayZero + static_cast<std::int64_t>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    dayNumber += 1;
  }
  LocalDateTime out;
  CivilFromDays(dayNumber, out.year, out.month, out.day);
  out.hour = static_cast<int>(seconds / 3600);
  out.minute = static_cast<int>(seconds / 60 % 60);
  out.second = static_cast<int>(seconds % 60);
  return out;
}

double SerialFromTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return ToSerial({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
}

std::time_t TimeFromSerial(double serial) {
  const LocalDateTime when = FromSerial(serial);
  std::tm local{};
  local.tm_year = when.year - 1900;
  local.tm_mon = when.month - 1;
  local.tm_mday = when.day;
  local.tm_hour = when.hour;
  local.tm_min = when.minute;
  local.tm_sec = when.second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

namespace {

// Seconds the local clock is ahead of UTC at a POSIX time.
long UtcOffsetAt(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::int64_t UtcSecondsOfCivil(int year, int month, int day, int hour, int minute, int second) {
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
}

LocalReadings RealTimesOfLocal(const LocalDateTime& when) {
  // The local fields read as if they were UTC; the real time lies one UTC offset away.
  const std::int64_t asUtc = UtcSecondsOfCivil(when.year, when.month, when.day, when.hour, when.minute, when.second);
  // The offsets a day either side bracket every offset that can name this local
  // time; no zone changes its offset twice within two days.
  const long before = UtcOffsetAt(static_cast<std::time_t>(asUtc - 86400));
  const long after = UtcOffsetAt(static_cast<std::time_t>(asUtc + 86400));
  const auto early = static_cast<std::time_t>(asUtc - before);
  const auto late = static_cast<std::time_t>(asUtc - after);
  LocalReadings readings;
  const auto add = [&readings](std::time_t time, long offset) {
    readings.times.push_back(time);
    readings.utcOffsets.push_back(offset);
  };
  const bool earlyFits = UtcOffsetAt(early) == before;
  const bool lateFits = UtcOffsetAt(late) == after;
  if (before == after || (earlyFits && !lateFits)) {
    if (earlyFits || before == after) add(early, before);
  } else if (lateFits && !earlyFits) {
    add(late, after);
  } else if (earlyFits && lateFits) {
    if (early <= late) {
      add(early, before);
      add(late, after);
    } else {
      add(late, after);
      add(early, before);
    }
  }
  if (readings.times.empty()) {
    // Skipped: the jump lies between the two readings; find its first second.
    std::time_t lo = std::min(early, late);  // still the old offset
    std::time_t hi = std::max(early, late);  // already the new one
    while (hi - lo > 1) {
      const std::time_t mid = lo + (hi - lo) / 2;
      (UtcOffsetAt(mid) == before ? lo : hi) = mid;
    }
    readings.jump = hi;
  }
  return readings;
}

std::time_t RealTimeFromLocal(double serial) {
  const LocalReadings readings = RealTimesOfLocal(FromSerial(serial));
  return readings.times.empty() ? readings.jump : readings.times.front();
}

double TimeOfDay(double serial) {
  const LocalDateTime when = FromSerial(serial);
  return (when.hour * 3600.0 + when.minute * 60.0 + when.second) / 86400.0;
}

int MinuteOfDay(double serial) {
  const LocalDateTime when = FromSerial(serial);
  return when.hour * 60 + when.minute;
}

int MinuteOfHour(double serial) { return FromSerial(serial).minute; }

double RoundHalfEven(double value) {
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(value);
  std::fesetround(saved);
  return rounded;
}

std::optional<std::int16_t> RoundToInt16(double value) {
  const double rounded = RoundHalfEven(value);
  if (!std::isfinite(rounded) || rounded < std::numeric_limits<std::int16_t>::min() ||
      rounded > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(rounded);
}

std::optional<double> ParseNumber(std::string_view text) {
  QString q = ToQ(text);
  qsizetype begin = 0;
  qsizetype end = q.size();
  while (begin < end && q[begin] == QLatin1Char(' ')) ++begin;
  while (end > begin && q[end - 1] == QLatin1Char(' ')) --end;
  q = q.mid(begin, end - begin);
  if (q.isEmpty()) return std::nullopt;
  bool ok = false;
  const double value = QLocale().toDouble(q, &ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string NumberToText(double value) {
  if (value == 0) value = 0;  // no "-0"
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(value, 'g', 15).toStdString();
}

std::string_view TakeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

std::string TrimSpaces(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (!IsValidUtf8(text) || !IsValidUtf8(prefix)) {
    return text.size() >= prefix.size() && AsciiEqualsNoCase(text.substr(0, prefix.size()), prefix);
  }
  return ToQ(text).startsWith(ToQ(prefix), Qt::CaseInsensitive);
}

int CompareNoCase(std::string_view a, std::string_view b) {
  if (!IsValidUtf8(a) || !IsValidUtf8(b)) return AsciiCompareNoCase(a, b);
  return QString::compare(ToQ(a), ToQ(b), Qt::CaseInsensitive);
}

std::optional<std::size_t> FindNoCase(std::string_view haystack, std::string_view needle) {
  if (!IsValidUtf8(haystack) || !IsValidUtf8(needle)) {
    for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
      if (AsciiEqualsNoCase(haystack.substr(at, needle.size()), needle)) return at;
    }
    return std::nullopt;
  }
  const QString text = ToQ(haystack);
  const qsizetype at = text.indexOf(ToQ(needle), 0, Qt::CaseInsensitive);
  if (at < 0) return std::nullopt;
  return static_cast<std::size_t>(text.left(at).toUtf8().size());
}

}  // namespace conv
