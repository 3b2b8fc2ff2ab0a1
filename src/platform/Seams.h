// The seams through which the logic reaches the outside world. Each points at
// the real implementation unless a test has put a deterministic fake in its place.
#pragma once

#include "platform/Clock.h"
#include "platform/DiskSpace.h"
#include "platform/Messages.h"
#include "platform/WaveIn.h"

namespace platform {

struct Seams {
  Clock* clock = nullptr;
  MessageSink* messages = nullptr;
  WaveInDevice* waveIn = nullptr;
  DiskSpace* disk = nullptr;
};

// The seams in force; starts with the real clock, device and disk and a sink
// that only logs (the window installs its message boxes).
Seams& Current();

// Puts replacements in force for its lifetime (null members keep the current one).
class ScopedSeams {
 public:
  explicit ScopedSeams(const Seams& replacement);
  ~ScopedSeams();
  ScopedSeams(const ScopedSeams&) = delete;
  ScopedSeams& operator=(const ScopedSeams&) = delete;

 private:
  Seams saved_;
};

// Shortcuts used throughout the logic.
inline double Now() { return Current().clock->Now(); }
inline double RealNow() { return Current().clock->RealNow(); }
inline double SteadyNow() { return Current().clock->SteadyNow(); }
inline double RealTimeOf(double serial) { return Current().clock->RealTimeOf(serial); }
inline void ShowMessage(const std::string& text) { Current().messages->Show(text); }
inline void Note(const std::string& text) { Current().messages->Note(text); }

}  // namespace platform
