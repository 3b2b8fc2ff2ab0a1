// A fresh start for tests: the recorder state and the statics that the meter,
// the tick and housekeeping keep, as at program start.
#pragma once

#include "capture/Meter.h"
#include "control/Tick.h"
#include "encoder/Encoder.h"
#include "housekeeping/Housekeeping.h"
#include "state/RecorderState.h"

// The statics of the meter, the tick and housekeeping as at program start.
inline void ResetModuleStatics() {
  Meter = MeterState{};
  Tick = TickState{};
  Housekeeper = HousekeepingState{};
  RetryEncoderAtOnce();
}

// The recorder state and the module statics as at program start.
inline void ResetLogicState() {
  ResetRecorderState();
  ResetModuleStatics();
}
