// The seams in force and their replacement by tests.
#include "platform/Seams.h"

namespace platform {

Seams& Current() {
  static LogOnlySink logOnly;
  static Seams seams{&SystemClock(), &logOnly, &AlsaWaveIn(), &RealDiskSpace()};
  return seams;
}

ScopedSeams::ScopedSeams(const Seams& replacement) : saved_(Current()) {
  Seams& now = Current();
  if (replacement.clock != nullptr) now.clock = replacement.clock;
  if (replacement.messages != nullptr) now.messages = replacement.messages;
  if (replacement.waveIn != nullptr) now.waveIn = replacement.waveIn;
  if (replacement.disk != nullptr) now.disk = replacement.disk;
}

ScopedSeams::~ScopedSeams() { Current() = saved_; }

}  // namespace platform
