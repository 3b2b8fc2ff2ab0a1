// Making and reading the day-folder and recording names.
#include "storage/RecordingNames.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace names {
namespace {

std::optional<int> Digits(std::string_view text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string DayFolderName(const conv::LocalDateTime& when) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", when.year, when.month, when.day);
  return text;
}

std::string TimeText(const conv::LocalDateTime& when) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", when.hour, when.minute, when.second);
  return text;
}

std::string RecordingFileName(const conv::LocalDateTime& when, int suffix) {
  std::string name = TimeText(when);
  if (suffix != 0) {
    name += '-';
    name += std::to_string(suffix);
  }
  return name + ".mp3";
}

std::optional<DayName> ParseDayFolderName(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
  const auto year = Digits(name, 0, 4);
  const auto month = Digits(name, 5, 2);
  const auto day = Digits(name, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  // 100 to 9999 is the span the serial dates are defined for.
  if (*year < 100 || *month < 1 || *month > 12 || *day < 1 || *day > conv::DaysInMonth(*year, *month)) return std::nullopt;
  return DayName{*year, *month, *day};
}

std::optional<RecordingName> ParseRecordingFileName(std::string_view name) {
  constexpr std::string_view kExtension = ".mp3";
  if (name.size() < 8 + kExtension.size()) return std::nullopt;
  if (!EqualsNoCase(name.substr(name.size() - kExtension.size()), kExtension)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kExtension.size());
  if (stem[2] != '-' || stem[5] != '-') return std::nullopt;
  const auto hour = Digits(stem, 0, 2);
  const auto minute = Digits(stem, 3, 2);
  const auto second = Digits(stem, 6, 2);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  RecordingName parsed{*hour, *minute, *second, 0};
  if (stem.size() == 8) return parsed;
  // "-N": one to four digits, no leading zero.
  const std::size_t digits = stem.size() - 9;
  if (stem[8] != '-' || digits < 1 || digits > 4 || stem[9] == '0') return std::nullopt;
  const auto suffix = Digits(stem, 9, digits);
  if (!suffix) return std::nullopt;
  parsed.suffix = *suffix;
  return parsed;
}

std::string DayText(const DayName& day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
  return text;
}

DayName LocalDay(double time) {
  const std::time_t seconds = static_cast<std::time_t>(std::floor(time));
  std::tm local{};
  localtime_r(&seconds, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

DayName DayBefore(const DayName& day) {
  std::tm when{};
  when.tm_year = day.year - 1900;
  when.tm_mon = day.month - 1;
  when.tm_mday = day.day - 1;
  when.tm_hour = 12;
  when.tm_isdst = -1;
  std::mktime(&when);
  return {when.tm_year + 1900, when.tm_mon + 1, when.tm_mday};
}

}  // namespace names
