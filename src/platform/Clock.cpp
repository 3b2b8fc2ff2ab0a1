// The machine's local clock as a serial date.
#include "platform/Clock.h"

#include <ctime>

#include "state/Conversions.h"

namespace platform {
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
};

}  // namespace

Clock& SystemClock() {
  static LocalClock clock;
  return clock;
}

}  // namespace platform
