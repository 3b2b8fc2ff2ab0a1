// The seams through which the logic reaches the outside world. Each points at
// the real implementation unless a test has put a deterministic fake in its place.
#pragma once

#include <optional>
#include <string>
#include <utility>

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

// A file written on a thread of its own that may fail and recover: its failure is
// noted once, and again only after a success in between. An outcome is empty for
// success; none means nothing was written since the last look.
class FailureNote {
 public:
  explicit FailureNote(std::string what) : what_(std::move(what)) {}
  void Outcome(const std::optional<std::string>& outcome) {
    if (!outcome) return;
    if (!outcome->empty() && !noted_) Note(what_ + " (" + *outcome + "); recording goes on");
    noted_ = !outcome->empty();
  }

 private:
  std::string what_;
  bool noted_ = false;
};

}  // namespace platform
