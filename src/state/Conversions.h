// Conversions the whole logger shares: serial dates (days since 30 December 1899,
// the time of day as the fraction), rounding halves to even, numbers read from and
// written to text in the user's locale, and text comparison without regard to case.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conv {

struct LocalDateTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Serial date of a calendar date and time (OLE Automation rules: before day 0 the
// integer part counts days back and the fraction still counts the time forward).
double ToSerial(const LocalDateTime& when);
// Calendar date and time of a serial date, read to the whole second.
LocalDateTime FromSerial(double serial);

// Local wall-clock time of a POSIX time, and back.
double SerialFromTime(std::time_t time);
std::time_t TimeFromSerial(double serial);
// The POSIX time of a local serial date: a local time that the clock passes twice
// (the hour when summer time ends) is its first occurrence, one that the clock
// skips (when summer time begins) is the instant at which the clock jumps over it.
std::time_t RealTimeFromLocal(double serial);

// Every real time at which the local clock reads `when` under the zone in force,
// earliest first, with the clock's UTC offset at each: none in a skipped hour
// (then `jump` is the instant the clock jumped over it), two in a repeated one.
struct LocalReadings {
  std::vector<std::time_t> times;
  std::vector<long> utcOffsets;
  std::time_t jump = 0;
};
LocalReadings RealTimesOfLocal(const LocalDateTime& when);

// The days of a month (1-12) of the proleptic Gregorian calendar: 28 to 31.
int DaysInMonth(int year, int month);

// Seconds since 1970-01-01 00:00 of a calendar date and time read as UTC
// (the proleptic Gregorian calendar).
std::int64_t UtcSecondsOfCivil(int year, int month, int day, int hour, int minute, int second);

// The time of day as a fraction 0 <= f < 1, and the minute of the day 0..1439.
double TimeOfDay(double serial);
int MinuteOfDay(double serial);
int MinuteOfHour(double serial);

// Nearest integer, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double value);
// The rounded value when it fits a signed 16-bit integer, else nothing.
std::optional<std::int16_t> RoundToInt16(double value);

// The number a text reads as in the user's locale (Qt's default locale), spaces
// around it allowed; nothing when it is not a finite number.
std::optional<double> ParseNumber(std::string_view text);
// The standard number-to-text: at most 15 significant digits, the user's decimal
// separator, no thousands separators, exponent only for very large or small values.
std::string NumberToText(double value);

// The text without the spaces (only ' ') at either end.
std::string TrimSpaces(std::string_view text);
// The first line of `text` without its "\n" (a "\r" before it stays), and `text`
// moved past it; `text` must not be empty.
std::string_view TakeLine(std::string_view& text);

// Text comparison without regard to case (Unicode-aware).
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
int CompareNoCase(std::string_view a, std::string_view b);  // <0, 0, >0
// Byte offset of the first case-insensitive occurrence of needle in haystack.
std::optional<std::size_t> FindNoCase(std::string_view haystack, std::string_view needle);

}  // namespace conv
