// Reading user times: ISO-like text, local time through the C library's zone rules.
#include "clip/ClipTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <vector>

#include "journal/Journal.h"
#include "state/Conversions.h"

namespace clip {

UserTime ParseUserTime(std::string_view text, const std::optional<names::DayName>& defaultDay) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted += '"';
  const auto fields = journal::ParseDateTimeFields(text, true);
  if (!fields) {
    return {false, 0, quoted + " is not a time; write it as \"2026-12-20 14:28:30\" or \"14:28:30\""};
  }
  journal::DateTimeFields f = *fields;
  if (!f.hasDate) {
    if (!defaultDay) return {false, 0, quoted + " has no date"};
    f.year = defaultDay->year;
    f.month = defaultDay->month;
    f.day = defaultDay->day;
  }
  if (f.hasOffset) {
    return {true, journal::UtcSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second) - f.utcOffsetSeconds, {}};
  }
  // Every reading of the local time that the zone's rules allow: none in a skipped
  // hour, two in a repeated one.
  const double whole = std::floor(f.second);
  const conv::LocalReadings local =
      conv::RealTimesOfLocal({f.year, f.month, f.day, f.hour, f.minute, static_cast<int>(whole)});
  std::vector<double> readings;
  for (const std::time_t t : local.times) readings.push_back(static_cast<double>(t) + (f.second - whole));
  const std::vector<long>& offsets = local.utcOffsets;
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                static_cast<int>(whole));
  if (readings.empty()) {
    return {false, 0, quoted + " does not exist in local time (the clock skipped it when summer time began)"};
  }
  if (readings.size() > 1) {
    const auto offsetText = [](long offset) {
      char t[48];
      std::snprintf(t, sizeof t, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                    std::labs(offset) / 60 % 60);
      return std::string(t);
    };
    return {false, 0,
            quoted + " is ambiguous: the clock passed it twice when summer time ended; give the offset, " + date +
                offsetText(offsets[0]) + " or " + date + offsetText(offsets[1])};
  }
  return {true, readings.front(), {}};
}

namespace {

double LocalMidnight(const names::DayName& day, int dayOffset) {
  std::tm midnight{};
  midnight.tm_year = day.year - 1900;
  midnight.tm_mon = day.month - 1;
  midnight.tm_mday = day.day + dayOffset;
  midnight.tm_isdst = -1;
  return static_cast<double>(std::mktime(&midnight));
}

}  // namespace

double DayStart(const names::DayName& day) { return LocalMidnight(day, 0); }
double DayEnd(const names::DayName& day) { return LocalMidnight(day, 1); }

int UtcOffsetAt(double time) {
  const std::time_t t = static_cast<std::time_t>(std::floor(time));
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<int>(local.tm_gmtoff);
}

std::string LocalText(double time, const char* pattern) {
  const std::time_t seconds = static_cast<std::time_t>(std::floor(time + 0.0005));
  std::tm local{};
  localtime_r(&seconds, &local);
  std::ostringstream text;
  text << std::put_time(&local, pattern);
  return text.str();
}


}  // namespace clip
