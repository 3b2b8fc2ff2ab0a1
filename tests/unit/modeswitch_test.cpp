// The mode switch (optMode "Off", "Auto", "Start Write", "Stop Write") through
// the real capture and encoder code, with a fake device, a fake clock and the
// fake encoder program, so every outcome of the state table can be forced.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ControlFixture.h"
#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWaveIn.h"
#include "FakeWindow.h"
#include "LoggerFolder.h"
#include "capture/Capture.h"
#include "control/ModeSwitch.h"
#include "encoder/Encoder.h"
#include "platform/Seams.h"
#include "state/RecorderState.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int16_t kOff = 0;
constexpr std::int16_t kAuto = 1;
constexpr std::int16_t kStartWrite = 2;
constexpr std::int16_t kStopWrite = 3;

class ModeSwitchTest : public ControlFixture {
 protected:
  void SetUp() override {
    SetUpLogger("mode", clock_.Now());
    window_.RateClass = 1;
    window_.PauseLevel = 0.01;
    window_.PauseSpan = 10.0 / 86400.0;
  }

  void TearDown() override { TearDownLogger(&window_); }

  // Puts the logger into a starting state: nothing running, capturing, or writing.
  enum class Before { kNothing, kCapturing, kWriting };
  void Prepare(Before before) {
    if (before == Before::kNothing) return;
    ASSERT_NE(OpenCapture(Record.Channels, window_.RateClass, window_), kFalse);
    if (before == Before::kWriting) {
      ASSERT_NE(StartWriting(), kFalse);
      DeliverAudio();  // its file begins with its first block
    }
    clock_.AdvanceSeconds(2);  // a second start would get a new name
  }

  FakeClock clock_{conv::ToSerial({2024, 3, 7, 13, 5, 9})};
  FakeMessages messages_;
  platform::ScopedSeams seams_{{&clock_, &messages_, &device_, nullptr}};
};

// Every mode and outcome row of the state table, from the starting states that
// tell the rows apart ("as before" for Auto), and the index outside 0..3.
TEST_F(ModeSwitchTest, StateTable) {
  using B = Before;
  struct Row {
    const char* what;
    std::int16_t index;
    B before;
    bool openFails;
    bool startFails;
    bool capturing, writing, autoMode;
    std::size_t files;  // recordings that exist afterwards
    int timerInterval;
  };
  const Row rows[] = {
      {"Off from nothing", kOff, B::kNothing, false, false, false, false, false, 0, 1000},
      {"Off from capturing", kOff, B::kCapturing, false, false, false, false, false, 0, 1000},
      {"Off from writing", kOff, B::kWriting, false, false, false, false, false, 1, 1000},
      {"Auto, device open, was idle", kAuto, B::kNothing, false, false, true, false, true, 0, 100},
      {"Auto, device open, was writing", kAuto, B::kWriting, false, false, true, true, true, 1, 100},
      {"Auto, open failed", kAuto, B::kNothing, true, false, false, false, true, 0, 1000},
      {"Start Write, encoder found", kStartWrite, B::kNothing, false, false, true, true, false, 1, 100},
      {"Start Write, start failed", kStartWrite, B::kNothing, false, true, true, false, false, 0, 100},
      {"Start Write, open failed", kStartWrite, B::kNothing, true, false, false, false, false, 0, 1000},
      {"Stop Write, device open", kStopWrite, B::kNothing, false, false, true, false, false, 0, 100},
      {"Stop Write from writing", kStopWrite, B::kWriting, false, false, true, false, false, 1, 100},
      {"Stop Write, open failed", kStopWrite, B::kNothing, true, false, false, false, false, 0, 1000},
      {"index 4 only clears the pause", 4, B::kWriting, false, false, true, true, false, 1, 100},
      {"index -1 only clears the pause", -1, B::kNothing, false, false, false, false, false, 0, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StartRowAfresh();
    Prepare(row.before);
    if (row.openFails) device_.openResult = platform::kErrAllocated;
    if (row.startFails) {
      // A program that ends at once must be seen ending, however loaded the machine.
      SetEncoderProgram("/bin/false");
      SetStartupCheckMilliseconds(2000);
    }
    Meter.Paused = kTrue;
    Meter.LastLoud = 1.0;
    const int refreshes = window_.refreshCount;
    const int descriptors = OpenDescriptors();

    ModeClick(row.index, window_);
    DeliverAudio();  // the device's next buffer, which begins a recording's file

    EXPECT_EQ(Record.Capturing != kFalse, row.capturing);
    EXPECT_EQ(Record.Writing != kFalse, row.writing);
    EXPECT_EQ(Record.AutoMode != kFalse, row.autoMode);
    EXPECT_EQ(Meter.Paused, kFalse);
    EXPECT_EQ(Meter.LastLoud, clock_.SteadyNow());
    EXPECT_EQ(window_.refreshCount, refreshes + 1);
    EXPECT_EQ(window_.timerInterval, row.timerInterval);
    // What a failed open or start left behind has been released again.
    if (row.openFails || row.startFails) {
      EXPECT_EQ(device_.open, row.capturing);
      EXPECT_EQ(Record.WritePipe, 0);
      EXPECT_EQ(Record.ReadPipe, 0);
      if (!row.capturing) {
        for (const auto& block : Record.BufferMemory) EXPECT_EQ(block, nullptr);
      }
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
    SetEncoderProgram(kFakeLame);
    SetStartupCheckMilliseconds(100);
    EXPECT_EQ(Recordings().size(), row.files);
  }
}

// "Start Write" while writing goes on with the current file: no new encoder.
TEST_F(ModeSwitchTest, StartWriteWhileWritingKeepsTheFile) {
  ModeClick(kStartWrite, window_);
  DeliverAudio();
  ASSERT_NE(Record.Writing, kFalse);
  const int encoder = CurrentEncoderPid();
  clock_.AdvanceSeconds(3);
  ModeClick(kStartWrite, window_);
  EXPECT_NE(Record.Writing, kFalse);
  EXPECT_EQ(CurrentEncoderPid(), encoder);
  EXPECT_EQ(Recordings(), std::vector<std::string>{"13-05-09.mp3"});
}

// "Auto" selected while writing leaves the file to the schedule; the device is
// not reopened between the capturing modes.
TEST_F(ModeSwitchTest, AutoWhileWritingKeepsTheFile) {
  ModeClick(kStartWrite, window_);
  DeliverAudio();
  const int encoder = CurrentEncoderPid();
  const auto opens = std::count(device_.calls.begin(), device_.calls.end(), "Open");
  clock_.AdvanceSeconds(3);
  ModeClick(kAuto, window_);
  EXPECT_NE(Record.AutoMode, kFalse);
  EXPECT_NE(Record.Writing, kFalse);
  EXPECT_EQ(CurrentEncoderPid(), encoder);
  ModeClick(kStopWrite, window_);
  EXPECT_EQ(Record.AutoMode, kFalse);
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_NE(Record.Capturing, kFalse);
  EXPECT_EQ(std::count(device_.calls.begin(), device_.calls.end(), "Open"), opens);
  EXPECT_EQ(Recordings(), std::vector<std::string>{"13-05-09.mp3"});
}

// "Stop Write" with the device closed opens it for the meter and writes nothing.
TEST_F(ModeSwitchTest, StopWriteWithTheDeviceClosedOpensItAndWritesNothing) {
  ModeClick(kStopWrite, window_);
  EXPECT_NE(Record.Capturing, kFalse);
  EXPECT_TRUE(device_.recording);
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_EQ(Record.AutoMode, kFalse);
  EXPECT_FALSE(fs::exists(Record.LogFolder));
  EXPECT_TRUE(messages_.shown.empty());
}

// "Off" when nothing runs stops and closes all the same, quietly.
TEST_F(ModeSwitchTest, OffWhenNothingRuns) {
  ModeClick(kOff, window_);
  EXPECT_EQ(Record.Capturing, kFalse);
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_EQ(Record.AutoMode, kFalse);
  EXPECT_EQ(window_.timerInterval, 1000);
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_FALSE(fs::exists(Record.LogFolder));
  ModeClick(kOff, window_);
  EXPECT_EQ(Record.Capturing, kFalse);
  EXPECT_TRUE(messages_.shown.empty());
}

// "Off" from writing stops the encoder before the device closes, and the file
// is complete.
TEST_F(ModeSwitchTest, OffWhileWritingStopsTheEncoderBeforeTheDevice) {
  ModeClick(kStartWrite, window_);
  DeliverAudio();
  ASSERT_NE(Record.Writing, kFalse);
  bool writingAtClose = true;
  device_.onCall = [&](const std::string& call) {
    if (call == "Reset") writingAtClose = Record.Writing != kFalse || Record.WritePipe != 0;
  };
  ModeClick(kOff, window_);
  EXPECT_FALSE(writingAtClose);
  EXPECT_EQ(Record.Capturing, kFalse);
  EXPECT_EQ(Recordings(), std::vector<std::string>{"13-05-09.mp3"});
}

}  // namespace
