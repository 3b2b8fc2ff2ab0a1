// The Timer1 tick: the automatic schedule (start-time window, pause on silence,
// splits aligned to midnight) through the real capture, pump and encoder code,
// with a fake clock, a fake device and the fake encoder program. Which files the
// schedule made is read back from the day folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ControlFixture.h"
#include "EncoderFolder.h"
#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWaveIn.h"
#include "FakeWindow.h"
#include "JournalLines.h"
#include "LoggerFolder.h"
#include "capture/Capture.h"
#include "control/ModeSwitch.h"
#include "control/Tick.h"
#include "encoder/Encoder.h"
#include "platform/Seams.h"
#include "state/RecorderState.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int16_t kAuto = 1;
constexpr std::int16_t kStartWrite = 2;
constexpr std::int16_t kStopWrite = 3;

double At(int hour, int minute, int second, int day = 7) {
  return conv::ToSerial({2024, 3, day, hour, minute, second});
}

class TickTest : public ControlFixture {
 protected:
  void SetUp() override {
    SetUpLogger("tick", At(0, 0, 0));
    window_.RateClass = 1;
    window_.PauseLevel = 0.01;
    window_.PauseSpan = 10.0 / 86400.0;
  }

  void TearDown() override { TearDownLogger(&window_); }

  // Automatic mode with the device open, at the given moment.
  void AutoAt(double when) {
    clock_.Set(when);
    ModeClick(kAuto, window_);
    ASSERT_NE(Record.Capturing, kFalse);
    ASSERT_NE(Record.AutoMode, kFalse);
  }

  FakeClock clock_{At(5, 50, 0)};
  FakeMessages messages_;
  platform::ScopedSeams seams_{{&clock_, &messages_, &device_, nullptr}};
};

// The day of a morning window: 06:00 for two hours, files every 30 minutes, one
// silence from 06:40 to 06:44:30. The tick runs twice per clock second. Exactly
// one file per boundary: the window opening on a qualifying minute gives one file
// 06-00-00, not a second one; the end on 08:00:00 still splits to 08-00-00.
TEST_F(TickTest, MorningTimeline) {
  Record.StartTime = At(6, 0, 0);
  Record.DurationHours = 2;
  Record.NewFileMinutes = 30;
  AutoAt(At(5, 50, 0));

  struct Check {
    double when;
    bool writing;
  };
  const Check checks[] = {
      {At(5, 59, 59), false}, {At(6, 0, 0), true},   {At(6, 40, 9), true},  {At(6, 40, 10), false},
      {At(6, 44, 29), false}, {At(6, 44, 30), true}, {At(7, 59, 59), true}, {At(8, 0, 0), true},
      {At(8, 0, 1), false},   {At(8, 5, 0), false},
  };
  std::size_t nextCheck = 0;
  int startsAt0600 = -1;
  for (double now = At(5, 50, 0); now <= At(8, 5, 0); now = conv::ToSerial(conv::FromSerial(now + 1 / 86400.0))) {
    clock_.Set(now);
    // What Vu would say: quiet for more than ten seconds from 06:40:00, loud again at 06:44:30.
    Meter.Paused = ToFlag(now >= At(6, 40, 10) && now < At(6, 44, 30));
    const int refreshes = window_.refreshCount;
    TickWithAudio();
    TickWithAudio();
    if (now == At(6, 0, 0)) startsAt0600 = window_.refreshCount - refreshes;
    if (nextCheck < std::size(checks) && now == checks[nextCheck].when) {
      const conv::LocalDateTime clock = conv::FromSerial(now);
      SCOPED_TRACE(std::to_string(clock.hour) + ":" + std::to_string(clock.minute) + ":" +
                   std::to_string(clock.second));
      EXPECT_EQ(Record.Writing != kFalse, checks[nextCheck].writing);
      ++nextCheck;
    }
  }
  EXPECT_EQ(nextCheck, std::size(checks));
  EXPECT_EQ(startsAt0600, 1) << "one start and one repaint at 06:00:00, no stop and second start";
  EXPECT_EQ(Recordings(), (std::vector<std::string>{"06-00-00.mp3", "06-30-00.mp3", "06-44-30.mp3", "07-00-00.mp3",
                                                    "07-30-00.mp3", "08-00-00.mp3"}));
  EXPECT_TRUE(messages_.shown.empty());
  // Why each began and ended, as the journal tells it.
  WaitForEncoders(5000);
  EXPECT_EQ(JournalReasons(Record.LogFolder + "2024-03-07"),
            (std::vector<std::string>{"06-00-00.mp3 window split", "06-30-00.mp3 split silence",
                                      "06-44-30.mp3 sound split", "07-00-00.mp3 split split",
                                      "07-30-00.mp3 split split", "08-00-00.mp3 split window"}));
}

// The reasons of the operator's recordings and of the low-space stop.
TEST_F(TickTest, JournalTellsTheOperatorsAndTheLowSpaceReasons) {
  AutoAt(At(10, 0, 0));  // from Stop Write: the operator's doing
  TickWithAudio();
  TickWithAudio();
  clock_.Set(At(10, 0, 5));
  ApplyHousekeeping(HousekeepingRequest::kStopWriting, window_);
  clock_.Set(At(10, 0, 10));
  ModeClick(kStartWrite, window_);
  DeliverAudio();
  clock_.Set(At(10, 0, 15));
  ModeClick(kStopWrite, window_);
  clock_.Set(At(10, 0, 20));
  ModeClick(kStartWrite, window_);
  DeliverAudio();
  CloseCapture(window_);  // as the window's close does
  WaitForEncoders(5000);
  EXPECT_EQ(JournalReasons(Record.LogFolder + "2024-03-07"),
            (std::vector<std::string>{"10-00-00.mp3 mode low-space", "10-00-10.mp3 mode mode",
                                      "10-00-20.mp3 mode stop"}));
}

// The writing decisions of the schedule, one row per case; the split rule is
// exercised in and out of a qualifying minute, with SplitDone clear and set.
TEST_F(TickTest, WritingDecisions) {
  struct Row {
    const char* what;
    bool inside;
    bool paused;
    bool writingBefore;
    bool qualifying;
    bool splitDoneBefore;
    bool writingAfter;
    int refreshes;
    std::size_t files;
    bool splitDoneAfter;
  };
  const Row rows[] = {
      {"outside, writing: stop", false, false, true, false, false, false, 1, 1, false},
      {"outside, paused, writing: stop", false, true, true, false, true, false, 1, 1, true},
      {"outside, not writing: nothing", false, false, false, true, false, false, 0, 0, false},
      {"inside, paused, writing: stop", true, true, true, true, false, false, 1, 1, false},
      {"inside, paused, not writing: nothing", true, true, false, true, false, false, 0, 0, false},
      {"inside, start in an ordinary minute", true, false, false, false, true, true, 1, 1, false},
      {"inside, start on a boundary counts as its split", true, false, false, true, false, true, 1, 1, true},
      {"inside, start on a boundary already split", true, false, false, true, true, true, 1, 1, true},
      {"inside, writing, ordinary minute", true, false, true, false, true, true, 0, 1, false},
      {"inside, writing, boundary: split", true, false, true, true, false, true, 2, 2, true},
      {"inside, writing, boundary already split", true, false, true, true, true, true, 0, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StartRowAfresh();
    // 10:10 is a qualifying minute of 5; 10:11 is not.
    const double now = row.qualifying ? At(10, 10, 20) : At(10, 11, 20);
    Record.StartTime = row.inside ? At(10, 0, 0) : At(11, 0, 0);
    AutoAt(now - 5 / 86400.0);
    if (row.writingBefore) {
      ASSERT_NE(StartWriting(), kFalse);
      DeliverAudio();
    }
    clock_.Set(now);
    Meter.Paused = ToFlag(row.paused);
    Tick.SplitDone = ToFlag(row.splitDoneBefore);
    const int refreshes = window_.refreshCount;

    TickWithAudio();

    EXPECT_EQ(Record.Writing != kFalse, row.writingAfter);
    EXPECT_EQ(window_.refreshCount - refreshes, row.refreshes);
    EXPECT_EQ(Tick.SplitDone != kFalse, row.splitDoneAfter);
    DeliverAudio();  // a recording begun by the tick begins its file with the audio after it
    EXPECT_EQ(Recordings().size(), row.files);
  }
}

// Both bounds of the start-time window count as inside, one second beyond
// either is outside; a far end (or for ever) never closes.
TEST_F(TickTest, StartTimeWindowBounds) {
  struct Row {
    const char* what;
    double startTime;
    double durationHours;
    double now;
    bool inside;
  };
  const Row rows[] = {
      {"a second before the start", At(9, 2, 0), 1, At(9, 1, 59), false},
      {"equal to the start", At(9, 2, 0), 1, At(9, 2, 0), true},
      // 09:02 + 1/24 of a day lands a rounding step below the clock's 10:02:00.
      {"equal to the end", At(9, 2, 0), 1, At(10, 2, 0), true},
      {"a second after the end", At(9, 2, 0), 1, At(10, 2, 1), false},
      {"end on the next day", At(23, 31, 0), 0.5, At(0, 1, 0, 8), true},
      {"a window already over", At(6, 0, 0, 6), 2, At(9, 2, 0), false},
      {"a window not yet open", At(6, 0, 0, 8), 2, At(9, 2, 0), false},
      {"zero hours: the start moment alone", At(9, 2, 0), 0, At(9, 2, 0), true},
      {"zero hours, a second later", At(9, 2, 0), 0, At(9, 2, 1), false},
      {"for ever", At(9, 2, 0), kForeverHours, conv::ToSerial({2900, 1, 1, 9, 1, 0}), true},
      {"almost for ever is ordinary hours", At(9, 2, 0), kForeverHours - 24, At(9, 1, 0, 8), true},
      {"1e300 hours never closes", At(9, 2, 0), 1e300, conv::ToSerial({9999, 12, 31, 23, 59, 59}), true},
      {"an end beyond 9999 never closes", At(9, 2, 0), 8e7, conv::ToSerial({9999, 12, 31, 23, 59, 59}), true},
      {"an end just inside 9999 closes", conv::ToSerial({9999, 12, 31, 20, 1, 0}), 1,
       conv::ToSerial({9999, 12, 31, 21, 1, 1}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StartRowAfresh();
    Record.StartTime = row.startTime;
    Record.DurationHours = row.durationHours;
    AutoAt(row.now);
    Tick.SplitDone = kTrue;  // keep splits out of the picture
    ASSERT_NE(StartWriting(), kFalse);
    TimerTick(window_);
    EXPECT_EQ(Record.Writing != kFalse, row.inside);
  }
}

// A pause that ends in the qualifying minute whose split was made before the
// pause began starts one file and no second split.
TEST_F(TickTest, PauseEndingInAnAlreadySplitMinute) {
  Record.NewFileMinutes = 30;
  AutoAt(At(6, 29, 50));
  TickWithAudio();
  TickWithAudio();
  ASSERT_NE(Record.Writing, kFalse);
  clock_.Set(At(6, 30, 0));
  TickWithAudio();
  TickWithAudio();
  ASSERT_NE(Tick.SplitDone, kFalse);
  clock_.Set(At(6, 30, 10));
  Meter.Paused = kTrue;
  TickWithAudio();
  EXPECT_EQ(Record.Writing, kFalse);
  clock_.Set(At(6, 30, 40));
  Meter.Paused = kFalse;
  const int refreshes = window_.refreshCount;
  TickWithAudio();
  TickWithAudio();
  EXPECT_NE(Record.Writing, kFalse);
  EXPECT_EQ(window_.refreshCount - refreshes, 1);
  EXPECT_EQ(Recordings(), (std::vector<std::string>{"06-29-50.mp3", "06-30-00.mp3", "06-30-40.mp3"}));
}

// A start that fails is released at once and tried again at the next tick; a
// lasting failure neither leaks descriptors nor piles up encoders.
// A start that fails leaves nothing open and is tried again after a wait that
// doubles from one second up to ten (not at every tick); a start that works
// again is taken at the next try.
TEST_F(TickTest, FailedStartIsReleasedAndRetriedWithABoundedBackOff) {
  for (const char* program : {"/nonexistent/lame", "/bin/false"}) {
    SCOPED_TRACE(program);
    TearDown();
    SetUp();
    messages_.Clear();
    AutoAt(At(10, 11, 0));
    SetEncoderProgram(program);
    // A program that ends at once must be seen ending, however loaded the machine.
    SetStartupCheckMilliseconds(2000);
    const int descriptors = OpenDescriptors();
    std::vector<int> tried;
    for (int second = 1; second <= 35; ++second) {
      clock_.Set(At(10, 11, second));
      const std::size_t before = messages_.shown.size();
      // The first tick asks for the recording, the audio of the second starts lame.
      TickWithAudio();
      TickWithAudio();
      if (messages_.shown.size() > before) tried.push_back(second);
      EXPECT_EQ(Record.Writing, kFalse);
      EXPECT_EQ(Record.WritePipe, 0);
      EXPECT_EQ(Record.ReadPipe, 0);
    }
    EXPECT_EQ(tried, (std::vector<int>{1, 2, 4, 8, 16, 26}));
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(EncodersRunning(), 0);
    SetEncoderProgram(kFakeLame);
    SetStartupCheckMilliseconds(100);
    clock_.Set(At(10, 11, 36));
    TickWithAudio();
    TickWithAudio();
    EXPECT_NE(Record.Writing, kFalse);
    EXPECT_EQ(Recordings(), std::vector<std::string>{"10-11-36.mp3"});
  }
}

// A split whose restart fails leaves SplitDone clear; the next tick's start in
// the same minute is that boundary's file, with no further split.
TEST_F(TickTest, FailedSplitRestartIsMadeUpOnce) {
  Record.NewFileMinutes = 30;
  AutoAt(At(6, 29, 58));
  TickWithAudio();
  TickWithAudio();
  ASSERT_NE(Record.Writing, kFalse);
  SetEncoderProgram("/nonexistent/lame");
  clock_.Set(At(6, 30, 0));
  TickWithAudio();  // the split, and the restart that its first block will try
  TickWithAudio();
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_EQ(Tick.SplitDone, kFalse);
  EXPECT_EQ(Record.WritePipe, 0);
  SetEncoderProgram(kFakeLame);
  clock_.Set(At(6, 30, 1));
  TickWithAudio();
  TickWithAudio();
  EXPECT_NE(Record.Writing, kFalse);
  EXPECT_NE(Tick.SplitDone, kFalse);
  EXPECT_EQ(Recordings(), (std::vector<std::string>{"06-29-58.mp3", "06-30-01.mp3"}));
}

// A device that delivers nothing (waited for at start-up, or lost while writing)
// begins no file: no lame, no journal line, no finished recording; its audio,
// when it comes, begins the file, named when it came, after a boundary passed.
TEST_F(TickTest, NoFileWhileTheDeviceDeliversNothing) {
  const auto run = [&](int from, int to, bool audio) {
    for (int second = from; second < to; ++second) {
      clock_.Set(At(10, 9, 50) + second / 86400.0);
      for (int tick = 0; tick < 2; ++tick) audio ? TickWithAudio() : TimerTick(window_);
    }
  };
  AutoAt(At(10, 9, 50));
  TakeFinishedRecordings();  // none of an earlier test
  run(0, 5, false);  // missing at start-up
  EXPECT_NE(Record.Writing, kFalse) << "wanted, and waiting for the audio";
  EXPECT_EQ(CurrentEncoderPid(), 0);
  EXPECT_FALSE(fs::exists(Record.LogFolder + "2024-03-07/journal.tsv"));
  run(5, 8, true);  // 10:09:55 to 10:09:58
  run(8, 30, false);  // lost across the boundary 10:10:00 (which ends the first file) until 10:10:20
  EXPECT_TRUE(WritingAwaitsAudio());
  run(30, 32, true);
  ModeClick(kStopWrite, window_);
  EXPECT_EQ(Recordings(), (std::vector<std::string>{"10-09-55.mp3", "10-10-20.mp3"}));
  EXPECT_EQ(JournalReasons(Record.LogFolder + "2024-03-07"),
            (std::vector<std::string>{"10-09-55.mp3 mode split", "10-10-20.mp3 split mode"}));
  EXPECT_EQ(TakeFinishedRecordings().size(), 2u);
  EXPECT_TRUE(messages_.shown.empty());
}

// With capture off the tick does nothing at all: no pump, no housekeeping, no schedule.
TEST_F(TickTest, CaptureOffDoesNothing) {
  Record.AutoMode = kTrue;
  Record.BufferDone.store(kTrue);
  Housekeeper.LastMinute = 33;
  Housekeeper.ThisMinute = 33;
  for (int second = 0; second < 240; second += 7) {
    clock_.Set(At(10, 1, 0) + second / 86400.0);
    TimerTick(window_);
  }
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_EQ(Record.BufferDone.load(), kTrue);
  EXPECT_EQ(Housekeeper.LastMinute, 33);
  EXPECT_EQ(Housekeeper.ThisMinute, 33);
  EXPECT_EQ(window_.refreshCount, 0);
  EXPECT_FALSE(fs::exists(Record.LogFolder));
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(device_.calls.empty());
}

// In the manual modes the tick pumps and gives housekeeping its turn, and
// nothing else: no start, stop, pause or split, inside or outside the window.
TEST_F(TickTest, ManualModesOnlyPumpAndKeepHouse) {
  Record.StartTime = At(12, 0, 0);  // 10:xx is outside
  clock_.Set(At(10, 9, 58));
  ModeClick(kStartWrite, window_);
  ASSERT_NE(Record.Writing, kFalse);
  Meter.Paused = kTrue;
  for (int second = 0; second < 6; ++second) {
    clock_.Set(At(10, 9, 58) + second / 86400.0);  // across the boundary 10:10
    ASSERT_TRUE(device_.CompleteNextFilled(1000));
    const auto adds = std::count_if(device_.calls.begin(), device_.calls.end(),
                                    [](const std::string& call) { return call.rfind("Add ", 0) == 0; });
    TimerTick(window_);
    EXPECT_EQ(Record.BufferDone.load(), kFalse);
    EXPECT_EQ(std::count_if(device_.calls.begin(), device_.calls.end(),
                            [](const std::string& call) { return call.rfind("Add ", 0) == 0; }),
              adds + 1);
    EXPECT_EQ(Housekeeper.LastMinute, conv::MinuteOfHour(clock_.Now()));
  }
  EXPECT_NE(Record.Writing, kFalse);

  Record.StartTime = At(0, 0, 0);  // now inside
  ModeClick(kStopWrite, window_);
  Meter.Paused = kFalse;
  for (int second = 0; second < 3; ++second) {
    clock_.Set(At(10, 15, second));
    TimerTick(window_);
  }
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_EQ(Recordings(), std::vector<std::string>{"10-09-58.mp3"});
}

// Silence measured by the meter pauses the writing and sound starts a new file,
// through the real pump and meter.
TEST_F(TickTest, SilenceFromTheMeterPausesAndSoundResumes) {
  AutoAt(At(10, 11, 0));
  auto second = [&](int s, std::int16_t level) {
    clock_.Set(At(10, 11, 0) + s / 86400.0);
    for (int buffer = 0; buffer < 10; ++buffer) ASSERT_TRUE(device_.CompleteNextFilled(level));
    TimerTick(window_);
    DrainEncoderInput();
  };
  for (int s = 0; s < 3; ++s) second(s, 8000);
  ASSERT_NE(Record.Writing, kFalse);
  for (int s = 3; s < 12; ++s) second(s, 0);
  EXPECT_NE(Record.Writing, kFalse) << "quiet for nine seconds";
  second(12, 0);
  second(13, 0);
  EXPECT_EQ(Record.Writing, kFalse) << "quiet for eleven seconds";
  EXPECT_NE(Meter.Paused, kFalse);
  second(14, 8000);
  EXPECT_NE(Record.Writing, kFalse) << "the tick that measured the sound starts the file";
  DeliverAudio();  // which begins with the audio after it
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(Recordings(), (std::vector<std::string>{"10-11-00.mp3", "10-11-14.mp3"}));
}

// A tick reached again while it runs (here from the repaint of the lamps) is
// dropped: a nested tick would split the file the outer tick has just begun.
TEST_F(TickTest, TickNeverRunsInsideItself) {
  struct ReenteringWindow : FakeWindow {
    void RefreshStatus() override {
      FakeWindow::RefreshStatus();
      if (reenter && depth < 3) {
        ++depth;
        TimerTick(*this);
        --depth;
      }
    }
    bool reenter = false;
    int depth = 0;
  } window;
  window.RateClass = 1;
  clock_.Set(At(10, 10, 0));
  ModeClick(kAuto, window);
  ASSERT_NE(Record.Capturing, kFalse);
  window.reenter = true;
  TimerTick(window);
  ASSERT_TRUE(device_.CompleteNextFilled(1000));  // the recording begins with its audio
  TimerTick(window);
  EXPECT_NE(Record.Writing, kFalse);
  EXPECT_NE(Tick.SplitDone, kFalse);
  CloseCapture(window);
  EXPECT_EQ(Recordings(), std::vector<std::string>{"10-10-00.mp3"});
}

}  // namespace
