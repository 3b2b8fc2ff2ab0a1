// Clock times as a user writes them on the command line, read in local time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/RecordingNames.h"

namespace clip {

struct UserTime {
  bool ok = false;
  double time = 0;    // POSIX seconds
  std::string error;  // when not ok: what is wrong with the text
};

// "2026-12-20 14:28:30", "2026-12-20T14:28:30.5", "2026-12-20T14:28:30+01:00" or,
// with a default date, "14:28:30" / "14:28". A local time the clock passed twice
// (the hour repeated when summer time ends) is refused unless an offset is given;
// one the clock skipped is refused too.
UserTime ParseUserTime(std::string_view text, const std::optional<names::DayName>& defaultDay);

// POSIX time of local midnight at the start of a day, and at the start of the
// next one: 23, 24 or 25 hours later.
double DayStart(const names::DayName& day);
double DayEnd(const names::DayName& day);
// The local clock's offset from UTC at a moment, in seconds east.
int UtcOffsetAt(double time);
// A moment as local time by a strftime pattern, in whole seconds (a time within
// half a millisecond of a second counts as that second).
std::string LocalText(double time, const char* pattern);

}  // namespace clip
