// The level meter and silence detector. Every buffer's peak is folded in; every
// tenth buffer (one second of audio) the bar shows that peak on a -60 to 0 dB
// scale and the silence flag Paused is brought up to date.
#include "capture/Meter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "state/Conversions.h"
#include "platform/Seams.h"
#include "control/MainWindow.h"

namespace {

constexpr double kFullScale = 32768.0;
constexpr std::int32_t kBuffersPerUpdate = 10;

int ColourComponent(double fraction) { return static_cast<int>(std::min(255.0, conv::RoundHalfEven(fraction * 512))); }

}  // namespace

void Vu(MainWindow& window) {
  // Folded in a local, so the loop over a tenth of a second of samples runs in
  // vector registers instead of reading and writing the window's field each time.
  std::int32_t peak = window.Peak;
  for (const std::int16_t sample : Record.Samples) {
    // In 32 bits, so that -32768 gives 32768.
    peak = std::max(peak, std::abs(static_cast<std::int32_t>(sample)));
  }
  window.Peak = peak;

  window.MeterCount = window.MeterCount + 1;
  if (window.MeterCount >= kBuffersPerUpdate) window.MeterCount = 0;
  if (window.MeterCount != 0) return;

  window.PeakRatio = window.Peak / kFullScale;
  if (window.Peak == 0) {
    window.MeterLevel = 0;  // digital silence: no logarithm of 0
  } else {
    window.MeterLevel = ((std::log(window.PeakRatio) * 20) / std::log(10.0)) / 60 + 1;
    if (window.MeterLevel < 0) window.MeterLevel = 0;
  }

  window.SetMeterWidth(static_cast<float>(window.MeterWidth * window.MeterLevel));
  window.SetMeterColour(Rgb{ColourComponent(window.MeterLevel), ColourComponent(1 - window.MeterLevel), 0});

  window.Peak = 0;

  if (window.PeakRatio > window.PauseLevel) {
    window.Paused = kFalse;
    window.LastLoud = platform::Now();
  } else if (Record.PauseOnSilence != 0 && platform::Now() - window.LastLoud > window.PauseSpan) {
    window.Paused = kTrue;
  }
}
