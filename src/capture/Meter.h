// The level meter and the silence detector, two sinks of the capture stream.
// The meter folds each block's peak in and, every tenth block (one second of
// audio), measures that second; the window's bar is drawn from what it measured.
// The silence detector then decides whether the input has been quiet too long.
#pragma once

#include <cstdint>
#include <span>

#include "audio/AudioBlock.h"
#include "state/RecorderState.h"

class CaptureView;

// What the meter keeps from one buffer to the next. Paused is the silence
// detector's verdict: the detector is its only writer, ClearSilencePause its
// one reset; everyone else (the tick) only reads it.
struct MeterState {
  // The meter: the blocks of the second so far and their peak, and the last
  // second's peak as a ratio of full scale and as the bar's level (0..1).
  std::int32_t MeterCount = 0;
  std::int32_t Peak = 0;
  double PeakRatio = 0;
  double MeterLevel = 0;

  // The silence detector.
  Flag Paused = 0;
  // The steady clock's reading (seconds) at the last second above PauseLevel:
  // a summer-time change or a step of the wall clock neither starts nor delays
  // a pause.
  double LastLoud = 0;

  // Folds the samples in; true when they complete a second, whose PeakRatio and
  // MeterLevel are then measured.
  bool Measure(std::span<const std::int16_t> samples);
  // Brings Paused up to date after a measured second.
  void JudgeSilence(double pauseLevel, double pauseSpanDays);
};

// The one instance, owned by the meter.
extern MeterState Meter;

// The bar of the window, drawn from the last second the meter measured.
void DrawMeter(CaptureView& view);

// Measures the buffer in Record.Samples; after a whole second draws the bar and
// lets the silence detector judge it.
void Vu(CaptureView& view);

// Ends a silence pause at once (the operator changed the pause setting); the
// quiet time still counts from the last loud second.
void ClearSilencePause();
// Ends a silence pause and counts the next silence from now (a new mode).
void RestartSilenceDetection();

// The meter as a sink: measures every block and draws on the view the pump
// attached for its pass.
class MeterSink final : public AudioSink {
 public:
  void Attach(CaptureView* view) { view_ = view; }
  bool Take(const AudioBlock& block) override;
  // True when the last block taken completed a measured second.
  bool SecondMeasured() const { return secondMeasured_; }

 private:
  CaptureView* view_ = nullptr;
  bool secondMeasured_ = false;
};

// The silence detector as a sink: judges each second the meter before it measured.
class SilenceSink final : public AudioSink {
 public:
  explicit SilenceSink(const MeterSink& meter) : meter_(meter) {}
  void Attach(const CaptureView* view) { view_ = view; }
  bool Take(const AudioBlock& block) override;

 private:
  const MeterSink& meter_;
  const CaptureView* view_ = nullptr;
};
