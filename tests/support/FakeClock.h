// A clock that stands still until a test moves it.
#pragma once

#include "state/Conversions.h"
#include "platform/Clock.h"

class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(double start = conv::ToSerial({2024, 3, 7, 13, 5, 9})) : now_(start) {}
  double Now() override { return now_; }
  void Set(double serial) { now_ = serial; }
  void Set(const conv::LocalDateTime& when) { now_ = conv::ToSerial(when); }
  void AdvanceSeconds(double seconds) { now_ = conv::ToSerial(conv::FromSerial(now_ + seconds / 86400.0)); }

 private:
  double now_;
};
