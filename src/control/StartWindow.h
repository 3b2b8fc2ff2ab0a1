// The start-time window of automatic mode as a stretch of real time. StartTime
// is a local date and time as the operator sees it; it is read as real time when
// it is entered, and the window lasts DurationHours of real time from there. Once
// a tick has found itself inside, the window's time is measured on the steady
// clock, so a change of the wall clock (summer time, an NTP step) neither closes
// the window early nor stretches or skips its end.
#pragma once

// StartTime from a local date and time the operator entered, read with the zone's
// rules in force now (a repeated time is its first occurrence, a skipped one the
// instant of the jump).
void SetStartTime(double serial);
// The load's default: StartTime is the clock's reading `now`, and the window opens
// at this very instant (also inside the hour that summer time's end repeats).
void SetStartTimeToNow(double now);
// Whether the clock stands inside the window; both ends count as inside, and a
// window of kForeverHours or one ending beyond the last serial date never closes.
bool InsideStartWindow();
