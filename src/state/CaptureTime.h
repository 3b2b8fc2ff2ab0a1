// A moment of the capture clock (CLOCK_REALTIME) in nanoseconds since
// 1970-01-01 UTC: the one type a capture time keeps from the capture thread,
// which stamps a buffer with it, through the stream's timeline to the journal
// line that dates the audio. 0 stands for unknown.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>

struct CaptureTime {
  std::int64_t ns = 0;

  constexpr bool Known() const { return ns > 0; }
  // POSIX seconds, as the journal writes them.
  constexpr double Seconds() const { return static_cast<double>(ns) / 1e9; }
  static CaptureTime FromSeconds(double seconds) { return {std::llround(seconds * 1e9)}; }
  friend constexpr auto operator<=>(const CaptureTime&, const CaptureTime&) = default;
};
