// The level meter and silence detector: folds each buffer's peak in and, every
// tenth buffer, redraws the bar and decides whether the input has been quiet too long.
#pragma once

#include <cstdint>

#include "state/RecorderState.h"

class CaptureView;

// What the meter keeps from one buffer to the next. Paused is the silence
// detector's verdict: Vu is its only writer, ClearSilencePause its one reset;
// everyone else (the tick) only reads it.
struct MeterState {
  // Statics of Vu.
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
};

// The one instance, owned by the meter.
extern MeterState Meter;

void Vu(CaptureView& view);

// Ends a silence pause at once (the operator changed the pause setting); the
// quiet time still counts from the last loud second.
void ClearSilencePause();
// Ends a silence pause and counts the next silence from now (a new mode).
void RestartSilenceDetection();
