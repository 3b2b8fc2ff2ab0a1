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

bool MeterState::Measure(std::span<const std::int16_t> samples) {
  // Folded in a local, so the loop over a tenth of a second of samples runs in
  // vector registers instead of reading and writing the meter's field each time.
  std::int32_t peak = Peak;
  for (const std::int16_t sample : samples) {
    // In 32 bits, so that -32768 gives 32768.
    peak = std::max(peak, std::abs(static_cast<std::int32_t>(sample)));
  }
  Peak = peak;

  MeterCount = MeterCount + 1;
  if (MeterCount >= kBuffersPerUpdate) MeterCount = 0;
  if (MeterCount != 0) return false;

  PeakRatio = Peak / kFullScale;
  if (Peak == 0) {
    MeterLevel = 0;  // digital silence: no logarithm of 0
  } else {
    MeterLevel = ((std::log(PeakRatio) * 20) / std::log(10.0)) / 60 + 1;
    if (MeterLevel < 0) MeterLevel = 0;
  }
  Peak = 0;
  return true;
}

void MeterState::JudgeSilence(double pauseLevel, double pauseSpanDays) {
  if (PeakRatio > pauseLevel) {
    Paused = kFalse;
    LastLoud = SteadySecond();
  } else if (Record.PauseOnSilence != 0 && SteadySecond() - LastLoud > pauseSpanDays * 86400.0) {
    Paused = kTrue;
  }
}

void DrawMeter(CaptureView& view) {
  view.SetMeterWidth(static_cast<float>(static_cast<double>(view.MeterWidth) * Meter.MeterLevel));
  view.SetMeterColour(Rgb{ColourComponent(Meter.MeterLevel), ColourComponent(1 - Meter.MeterLevel), 0});
}

void Vu(CaptureView& view) {
  if (!Meter.Measure(Record.Samples)) return;
  DrawMeter(view);
  Meter.JudgeSilence(view.PauseLevel, view.PauseSpan);
}

void ClearSilencePause() { Meter.Paused = kFalse; }

void RestartSilenceDetection() {
  ClearSilencePause();
  Meter.LastLoud = SteadySecond();
}

bool MeterSink::Take(const AudioBlock& block) {
  secondMeasured_ = Meter.Measure(block.samples);
  if (secondMeasured_ && view_ != nullptr) DrawMeter(*view_);
  return true;
}

bool SilenceSink::Take(const AudioBlock& /*block*/) {
  if (meter_.SecondMeasured() && view_ != nullptr) Meter.JudgeSilence(view_->PauseLevel, view_->PauseSpan);
  return true;
}
