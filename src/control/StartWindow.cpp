// The start-time window measured in real time and, once entered, on the steady clock.
#include "control/StartWindow.h"

#include "platform/Seams.h"
#include "state/RecorderState.h"

namespace {

// The last moment a serial date can name, 31 December 9999 23:59:59. A window
// whose end lies beyond it (an enormous DurationHours) never closes.
constexpr double kLastSerialDate = 2958465.99999;

// Both ends count as inside; a millisecond allows for the rounding of readings
// in seconds since 1970 and of StartTime's serial date.
constexpr double kSlack = 0.001;

void Read(double serial, double instant) {
  StartWindowRecord& window = Record.Window;
  // Entering the same moment again keeps the window's measured time.
  if (window.InstantRead == kFalse || window.StartInstant != instant) window.Entered = kFalse;
  Record.StartTime = serial;
  window.InstantRead = kTrue;
  window.ReadFor = serial;
  window.StartInstant = instant;
}

bool NeverCloses() {
  return Record.DurationHours == kForeverHours || Record.StartTime + Record.DurationHours / 24.0 > kLastSerialDate;
}

}  // namespace

void SetStartTime(double serial) { Read(serial, platform::RealTimeOf(serial)); }

void SetStartTimeToNow(double now) {
  // The real time first: should the second turn between the two readings, the
  // window opens up to a second early rather than late.
  const double real = platform::RealNow();
  Read(now, platform::Now() == now ? real : platform::RealTimeOf(now));
}

bool InsideStartWindow() {
  StartWindowRecord& window = Record.Window;
  // A StartTime written without SetStartTime is read as local time now.
  if (window.InstantRead == kFalse || window.ReadFor != Record.StartTime) SetStartTime(Record.StartTime);

  const double steady = platform::SteadyNow();
  // A steady clock never runs back; one that did is another clock, so measure afresh.
  if (window.Entered != kFalse && steady < window.EnteredSteady) window.Entered = kFalse;

  double elapsed = 0;
  if (window.Entered != kFalse) {
    elapsed = window.EnteredElapsed + (steady - window.EnteredSteady);
  } else {
    elapsed = platform::RealNow() - window.StartInstant;
    if (elapsed < -kSlack) return false;
    if (!NeverCloses() && elapsed > Record.DurationHours * 3600.0 + kSlack) return false;
    window.Entered = kTrue;
    window.EnteredElapsed = elapsed;
    window.EnteredSteady = steady;
  }
  return NeverCloses() || elapsed <= Record.DurationHours * 3600.0 + kSlack;
}
