// The machine's local clock as a serial date, its real time and its steady count.
#include "platform/Clock.h"

#include <time.h>

#include <ctime>

#include "state/Conversions.h"

namespace platform {

// A clock without a zone of its own or a steady count reads them from its local time.
double Clock::RealNow() { return RealTimeOf(Now()); }
double Clock::SteadyNow() { return RealNow(); }
double Clock::RealTimeOf(double serial) { return static_cast<double>(conv::RealTimeFromLocal(serial)); }

namespace {

class LocalClock final : public Clock {
 public:
  // The tick asks several times a second; the local-time conversion is done
  // once per second of the clock.
  double Now() override {
    const std::time_t now = std::time(nullptr);
    thread_local std::time_t lastSecond = static_cast<std::time_t>(-1);
    thread_local double lastSerial = 0;
    if (now != lastSecond) {
      lastSerial = conv::SerialFromTime(now);
      lastSecond = now;
    }
    return lastSerial;
  }

  double RealNow() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }

  // The boot-time clock counts a suspend too, so a window measured on it still
  // ends on time when the machine has slept in the meantime.
  double SteadyNow() override {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
};

}  // namespace

Clock& SystemClock() {
  static LocalClock clock;
  return clock;
}

}  // namespace platform
