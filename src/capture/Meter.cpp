// The level meter and silence detector. Every buffer's peak is folded in; every
// tenth buffer (one second of audio) the bar shows that peak on a -60 to 0 dB
// scale and the silence flag Paused is brought up to date.
#include "capture/Meter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "capture/CaptureView.h"
#include "platform/Seams.h"
#include "state/Conversions.h"

MeterState Meter;

namespace {

constexpr double kFullScale = 32768.0;
constexpr std::int32_t kBuffersPerUpdate = 10;

int ColourComponent(double fraction) { return static_cast<int>(std::min(255.0, conv::RoundHalfEven(fraction * 512))); }

// The steady clock in whole seconds, read as the wall clock is read: a pause
// comes when more than PauseSeconds whole seconds have passed since the last
// loud one, as it always has.
double SteadySecond() { return std::floor(platform::SteadyNow()); }

}  // namespace

void Vu(CaptureView& view) {
  MeterState& m = Meter;
  // Folded in a local, so the loop over a tenth of a second of samples runs in
  // vector registers instead of reading and writing the meter's field each time.
  std::int32_t peak = m.Peak;
  for (const std::int16_t sample : Record.Samples) {
    // In 32 bits, so that -32768 gives 32768.
    peak = std::max(peak, std::abs(static_cast<std::int32_t>(sample)));
  }
  m.Peak = peak;

  m.MeterCount = m.MeterCount + 1;
  if (m.MeterCount >= kBuffersPerUpdate) m.MeterCount = 0;
  if (m.MeterCount != 0) return;

  m.PeakRatio = m.Peak / kFullScale;
  if (m.Peak == 0) {
    m.MeterLevel = 0;  // digital silence: no logarithm of 0
  } else {
    m.MeterLevel = ((std::log(m.PeakRatio) * 20) / std::log(10.0)) / 60 + 1;
    if (m.MeterLevel < 0) m.MeterLevel = 0;
  }

  view.SetMeterWidth(static_cast<float>(static_cast<double>(view.MeterWidth) * m.MeterLevel));
  view.SetMeterColour(Rgb{ColourComponent(m.MeterLevel), ColourComponent(1 - m.MeterLevel), 0});

  m.Peak = 0;

  if (m.PeakRatio > view.PauseLevel) {
    m.Paused = kFalse;
    m.LastLoud = SteadySecond();
  } else if (Record.PauseOnSilence != 0 && SteadySecond() - m.LastLoud > view.PauseSpan * 86400.0) {
    m.Paused = kTrue;
  }
}

void ClearSilencePause() { Meter.Paused = kFalse; }

void RestartSilenceDetection() {
  ClearSilencePause();
  Meter.LastLoud = SteadySecond();
}
