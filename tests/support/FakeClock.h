// A clock that stands still until a test moves it. Its zone has one UTC offset at
// a time, which a test can change as summer time does; the steady count follows
// the passing of time but not a step of the clock.
#pragma once

#include <ctime>

#include "platform/Clock.h"
#include "state/Conversions.h"

class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(double start = conv::ToSerial({2024, 3, 7, 13, 5, 9}), long utcOffsetSeconds = 0)
      : now_(start), offset_(utcOffsetSeconds) {}
  double Now() override { return now_; }
  double RealNow() override { return RealTimeOf(now_); }
  double SteadyNow() override { return steady_; }
  double RealTimeOf(double serial) override { return LocalSeconds(serial) - static_cast<double>(offset_); }

  // Time passes until the clock reads this (backwards too, for tests that restart a day).
  void Set(double serial) {
    steady_ += LocalSeconds(serial) - LocalSeconds(now_);
    now_ = serial;
  }
  void Set(const conv::LocalDateTime& when) { Set(conv::ToSerial(when)); }
  void AdvanceSeconds(double seconds) { Set(conv::ToSerial(conv::FromSerial(now_ + seconds / 86400.0))); }
  // The zone's offset changes (+3600 when summer time begins, -3600 when it ends):
  // the local clock jumps, the real time and the steady count do not.
  void ChangeUtcOffset(long seconds) {
    offset_ += seconds;
    now_ = Shifted(now_, seconds);
  }
  // The clock is set (an NTP step): local and real time jump, the steady count does not.
  void StepClock(long seconds) { now_ = Shifted(now_, seconds); }
  long UtcOffset() const { return offset_; }

 private:
  // Seconds since 1970 of the local fields read as UTC.
  static double LocalSeconds(double serial) {
    const conv::LocalDateTime when = conv::FromSerial(serial);
    std::tm fields{};
    fields.tm_year = when.year - 1900;
    fields.tm_mon = when.month - 1;
    fields.tm_mday = when.day;
    fields.tm_hour = when.hour;
    fields.tm_min = when.minute;
    fields.tm_sec = when.second;
    return static_cast<double>(timegm(&fields));
  }
  static double Shifted(double serial, long seconds) {
    return conv::ToSerial(conv::FromSerial(serial + static_cast<double>(seconds) / 86400.0));
  }

  double now_;
  long offset_;
  double steady_ = 1000;
};
