// Local time through the C library's zone rules (TZ).
#include "web/LocalTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace web {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> LocalToMs(int year, int month, int day, int hour, int minute, int second) {
  std::tm wanted{};
  wanted.tm_year = year - 1900;
  wanted.tm_mon = month - 1;
  wanted.tm_mday = day;
  wanted.tm_hour = hour;
  wanted.tm_min = minute;
  wanted.tm_sec = second;
  // Try summer time first so the earlier of a repeated hour wins.
  for (int dst : {1, 0}) {
    std::tm probe = wanted;
    probe.tm_isdst = dst;
    const std::time_t t = std::mktime(&probe);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    localtime_r(&t, &back);
    if (back.tm_hour == hour && back.tm_min == minute && back.tm_mday == day && back.tm_isdst == dst)
      return static_cast<std::int64_t>(t) * 1000;
  }
  return std::nullopt;
}

std::int64_t DayStartMs(const names::DayName& day) {
  std::tm midnight{};
  midnight.tm_year = day.year - 1900;
  midnight.tm_mon = day.month - 1;
  midnight.tm_mday = day.day;
  midnight.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&midnight)) * 1000;
}

std::int64_t DayEndMs(const names::DayName& day) {
  std::tm next{};
  next.tm_year = day.year - 1900;
  next.tm_mon = day.month - 1;
  next.tm_mday = day.day + 1;
  next.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&next)) * 1000;
}

int OffsetMinutesAt(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

std::string LocalDayName(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

std::string IsoLocal(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  const int offset = static_cast<int>(local.tm_gmtoff / 60);
  const int size = offset < 0 ? -offset : offset;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(((ms % 1000) + 1000) % 1000), offset < 0 ? '-' : '+', size / 60, size % 60);
  return text;
}

namespace {

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> ParseClockTime(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (text.size() < 19 || !Digits(text, 0, 4, year) || text[4] != '-' || !Digits(text, 5, 2, month) || text[7] != '-' ||
      !Digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') || !Digits(text, 11, 2, hour) ||
      text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second))
    return std::nullopt;
  if (!names::ParseDayFolderName(text.substr(0, 10)) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t at = 19;
  int millis = 0;
  if (at < text.size() && text[at] == '.') {
    if (!Digits(text, at + 1, 3, millis)) return std::nullopt;
    at += 4;
  }
  if (at == text.size()) {
    const std::optional<std::int64_t> local = LocalToMs(year, month, day, hour, minute, second);
    if (!local) return std::nullopt;
    return *local + millis;
  }
  int offsetMinutes = 0;
  if (text[at] == 'Z' && at + 1 == text.size()) {
    offsetMinutes = 0;
  } else if (text[at] == '+' || text[at] == '-') {
    int hours, minutes;
    const std::string_view rest = text.substr(at + 1);
    if (rest.size() == 5 && Digits(rest, 0, 2, hours) && rest[2] == ':' && Digits(rest, 3, 2, minutes)) {
    } else if (rest.size() == 4 && Digits(rest, 0, 2, hours) && Digits(rest, 2, 2, minutes)) {
    } else {
      return std::nullopt;
    }
    if (hours > 14 || minutes > 59) return std::nullopt;
    offsetMinutes = (hours * 60 + minutes) * (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Days from the civil date (proleptic Gregorian), so no zone rules are involved.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  return seconds * 1000 + millis;
}

}  // namespace web
