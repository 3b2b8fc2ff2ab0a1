// The base of the tests that drive the control code (the mode switch, the tick)
// through the real capture and encoder code: a log folder (LoggerFolder), the
// fake device and the fake window, and a fresh start for each row of a table;
// the device delivers audio as a real one does between two ticks, so that a
// recording begins its file with its first block. The test's fixture installs
// the seams with its own clock.
#pragma once

#include <gtest/gtest.h>
#include "FakeWaveIn.h"
#include "FakeWindow.h"
#include "LoggerFolder.h"
#include "capture/Meter.h"
#include "capture/Pump.h"
#include "control/Tick.h"

class ControlFixture : public ::testing::Test, protected LoggerFolder {
 protected:
  // Each row of a table starts from a fresh logger, device and window.
  void StartRowAfresh() {
    TearDown();
    SetUp();
    device_ = FakeWaveIn();
    window_ = FakeWindow();
    window_.RateClass = 1;
  }

  // The device fills its next buffer, a tenth of a second of audio: loud, or
  // silent while the meter says the station is (so the silence detector agrees
  // with a test that sets Meter.Paused). False when it does not record.
  bool FillBuffer() { return device_.recording && device_.CompleteNextFilled(Meter.Paused != kFalse ? 0 : 1000); }
  // A buffer of audio and the pump that takes it, as at the start of the next tick.
  void DeliverAudio() {
    if (FillBuffer()) PumpBuffers(window_);
    KeepPaceWithTheEncoder();
  }
  // A buffer of audio, then the tick.
  void TickWithAudio() {
    FillBuffer();
    TimerTick(window_);
    KeepPaceWithTheEncoder();
  }
  FakeWaveIn device_;
  FakeWindow window_;
};
