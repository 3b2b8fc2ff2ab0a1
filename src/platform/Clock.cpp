// The machine's local clock as a serial date.
#include "platform/Clock.h"

#include <ctime>

#include "app/Conversions.h"

namespace platform {
namespace {

class LocalClock final : public Clock {
 public:
  double Now() override { return conv::SerialFromTime(std::time(nullptr)); }
};

}  // namespace

Clock& SystemClock() {
  static LocalClock clock;
  return clock;
}

}  // namespace platform
