// The wall clock, read through one seam so tests can drive hours of schedule in
// milliseconds.
#pragma once

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time as a serial date, to the whole second.
  virtual double Now() = 0;
};

// The machine's clock.
Clock& SystemClock();

}  // namespace platform
