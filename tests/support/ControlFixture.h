// The base of the tests that drive the control code (the mode switch, the tick)
// through the real capture and encoder code: a log folder (LoggerFolder), the
// fake device and the fake window, and a fresh start for each row of a table.
// The test's fixture installs the seams with its own clock.
#pragma once

#include <gtest/gtest.h>

#include "FakeWaveIn.h"
#include "FakeWindow.h"
#include "LoggerFolder.h"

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

  FakeWaveIn device_;
  FakeWindow window_;
};
