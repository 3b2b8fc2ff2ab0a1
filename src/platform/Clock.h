// The wall clock, read through one seam so tests can drive hours of schedule in
// milliseconds: the local time, the real time (which steps when the clock is
// set) and a steady count of seconds (which never steps).
#pragma once

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time as a serial date, to the whole second.
  virtual double Now() = 0;
  // The current real time, seconds since 1970-01-01 UTC, with their fraction.
  // It jumps when the clock is set (an NTP step), never at a summer-time change.
  virtual double RealNow();
  // Seconds of a clock that only ever runs forward at the rate of real time,
  // whatever is done to the wall clock; only differences between readings mean
  // anything.
  virtual double SteadyNow();
  // The real time of a local serial date under the zone in force: a local time
  // the clock passes twice gives its first occurrence, one it skips gives the
  // instant at which the clock jumps over it.
  virtual double RealTimeOf(double serial);
};

// The machine's clock.
Clock& SystemClock();

}  // namespace platform
