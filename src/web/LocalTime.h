// Local clock arithmetic of the web pages: the bounds of a local day (23, 24
// or 25 hours), the UTC offset at a moment, and clock times as users write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/RecordingNames.h"

namespace web {

std::int64_t NowMs();
// Milliseconds since the epoch of a local wall-clock time (the first of two
// when the clock passes it twice); nothing when the clock skips it.
std::optional<std::int64_t> LocalToMs(int year, int month, int day, int hour, int minute, int second);
// Local midnight at the start of a day and of the next one.
std::int64_t DayStartMs(const names::DayName& day);
std::int64_t DayEndMs(const names::DayName& day);
int OffsetMinutesAt(std::int64_t ms);
// "yyyy-mm-dd" of the local date at a moment.
std::string LocalDayName(std::int64_t ms);
// "2026-12-20T14:25:00.112+01:00".
std::string IsoLocal(std::int64_t ms);
// "2026-12-20T14:28:30", with a space for the T, optional ".mmm" and optional
// "+01:00", "-0500" or "Z"; nothing for anything else.
std::optional<std::int64_t> ParseClockTime(std::string_view text);

}  // namespace web
