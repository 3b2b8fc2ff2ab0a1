// The level meter and silence detector: the bar's width and colour for known
// peaks, the update on every tenth buffer only, and when the input counts as
// quiet long enough to pause.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWindow.h"
#include "capture/Meter.h"
#include "platform/Seams.h"
#include "ui/frmMain.h"

namespace {

// Calls Vu by hand on samples placed in the global Record and checks what it leaves in the global
// Meter and on the window. The fixture hands a fake clock to the program's seams and resets the
// shared state around each test, and its helpers feed the buffers. As ten calls make one update, a
// test must keep in step with Meter.MeterCount to know which call shows a result, and it moves the
// clock itself between updates. The last test does without the fixture and checks the drawing on a
// real frmMain.
constexpr float kMeterWidth = 6000;  // twips
constexpr std::size_t kMonoSamples = 1102;

class MeterTest : public ::testing::Test {
 protected:
  MeterTest() : seams_(platform::Seams{&clock, &messages, nullptr, nullptr}) {
    // The reset comes first, as the globals still hold what an earlier test left; the settings
    // below are then laid over it.
    ResetLogicState();
    Record.Samples.assign(kMonoSamples, 0);
    Record.PauseOnSilence = kTrue;
    window.MeterWidth = kMeterWidth;
    window.PauseLevel = 0.01;  // -40 dB
    // Ten seconds as a fraction of a day of 86400 s.
    window.PauseSpan = 10.0 / 86400;
    // Quiet is counted from here, so a test that begins with quiet input has the whole span before
    // it.
    Meter.LastLoud = clock.SteadyNow();
  }
  ~MeterTest() override { ResetLogicState(); }

  // One buffer whose only non-zero sample is `value` at `position`.
  void Buffer(std::int16_t value, std::size_t position = 500) {
    // Clears the sample of the call before, which would otherwise still count towards this peak.
    // `position` must lie within Record.Samples.
    std::fill(Record.Samples.begin(), Record.Samples.end(), 0);
    Record.Samples[position] = value;
    Vu(window);
  }
  // Nine quiet buffers after one holding `peak`: exactly one meter update.
  void Second(std::int16_t peak) {
    // The peak goes first, so it shows only if it is held through nine silent buffers. The count
    // must stand at 0 on entry, and the clock is not moved here.
    Buffer(peak);
    for (int i = 0; i < 9; ++i) Buffer(0);
  }

  FakeClock clock;
  FakeMessages messages;
  FakeWindow window;

 private:
  // Declared after the clock and messages it points to, so it is built after them and destroyed
  // before them.
  platform::ScopedSeams seams_;
};

TEST_F(MeterTest, WorkedExamplesGiveTheBarWidthAndColourOfEachPeak) {
  // The level spans 60 dB: 16384 is 6.02 dB below full scale, and 1 - 6.02 / 60 = 0.8997. 33 lies
  // just inside at -59.94 dB, while 32, at -60.2 dB, is held at 0. Red rises over the lower half
  // of the scale and green falls over the upper half.
  const struct {
    std::int16_t sample;
    std::int32_t peak;
    double level;
    Rgb colour;
  } cases[] = {
      {-32768, 32768, 1.0, {255, 0, 0}},
      {16384, 16384, 0.8997, {255, 51, 0}},
      {3277, 3277, 0.6667, {255, 171, 0}},
      {-328, 328, 0.3335, {171, 255, 0}},
      {33, 33, 0.0010, {1, 255, 0}},
      {-32, 32, 0, {0, 255, 0}},
      {0, 0, 0, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peak);
    // A new window starts its count of width changes afresh, which the check for exactly one
    // relies on; it also loses the fixture's settings, so those needed are set again.
    window = FakeWindow{};
    ResetModuleStatics();
    window.MeterWidth = kMeterWidth;
    window.PauseLevel = 0.01;
    Second(c.sample);
    EXPECT_EQ(window.meterWidthSets, 1);
    EXPECT_DOUBLE_EQ(Meter.PeakRatio, c.peak / 32768.0);
    EXPECT_NEAR(Meter.MeterLevel, c.level, 0.00005);
    // The table's levels are rounded to four places: 0.00005 of 6000 twips is 0.3, within the 0.5
    // allowed.
    EXPECT_NEAR(window.meterWidth, kMeterWidth * c.level, 0.5);
    if (c.level == 0) {
      EXPECT_EQ(window.meterWidth, 0.0f);
    }
    EXPECT_EQ(window.meterColour, c.colour);
    EXPECT_EQ(Meter.Peak, 0);
    EXPECT_EQ(Meter.MeterCount, 0);
  }
}

TEST_F(MeterTest, TenSilentBuffersGiveAnEmptyGreenBarAndCountAsQuiet) {
  const double lastLoud = Meter.LastLoud;
  clock.AdvanceSeconds(1);
  for (int i = 0; i < 10; ++i) Buffer(0);
  EXPECT_EQ(Meter.PeakRatio, 0.0);
  EXPECT_EQ(Meter.MeterLevel, 0.0);
  EXPECT_EQ(window.meterWidth, 0.0f);
  EXPECT_EQ(window.meterColour, (Rgb{0, 255, 0}));
  // The clock has moved on a second, so an update that took this input for loud would show here.
  EXPECT_EQ(Meter.LastLoud, lastLoud);
}

TEST_F(MeterTest, ASingleMostNegativeSampleAmongTenBuffersGivesAFullRedBar) {
  for (int i = 0; i < 6; ++i) Buffer(-5);
  // The magnitude of -32768 does not fit in 16 bits, so the peak needs a wider type. The last
  // position also catches a scan that stops one sample early.
  Buffer(-32768, kMonoSamples - 1);
  EXPECT_EQ(Meter.Peak, 32768);
  for (int i = 0; i < 3; ++i) Buffer(7);
  EXPECT_EQ(Meter.PeakRatio, 1.0);
  EXPECT_EQ(Meter.MeterLevel, 1.0);
  EXPECT_EQ(window.meterWidth, kMeterWidth);
  EXPECT_EQ(window.meterColour, (Rgb{255, 0, 0}));
}

TEST_F(MeterTest, CallsOneToNineChangeNothingVisibleAndTheTenthShowsTheirPeak) {
  Second(100);  // an update, quiet
  const int sets = window.meterWidthSets;
  const Rgb colour = window.meterColour;
  const float width = window.meterWidth;
  // Set by hand so that the loud buffers have a pause to end; it must hold until the tenth call.
  Meter.Paused = kTrue;
  const double lastLoud = Meter.LastLoud;
  for (int call = 1; call <= 9; ++call) {
    clock.AdvanceSeconds(1);
    Buffer(static_cast<std::int16_t>(call * 3000));
    EXPECT_EQ(Meter.MeterCount, call);
    EXPECT_EQ(window.meterWidthSets, sets);
    EXPECT_EQ(window.meterColour, colour);
    EXPECT_EQ(window.meterWidth, width);
    EXPECT_EQ(Meter.Paused, kTrue);
    EXPECT_EQ(Meter.LastLoud, lastLoud);
  }
  // The tenth buffer is silent, so the 27000 shown can only come from the ninth.
  Buffer(0);
  EXPECT_EQ(window.meterWidthSets, sets + 1);
  EXPECT_DOUBLE_EQ(Meter.PeakRatio, 27000 / 32768.0);
  EXPECT_EQ(Meter.Paused, kFalse);
  EXPECT_EQ(Meter.LastLoud, clock.SteadyNow());
}

TEST_F(MeterTest, APeakAboveTheThresholdIsLoudAndOneAtOrBelowItIsQuiet) {
  // Loud means strictly above the threshold. -40 dB is 327.68 of 32768, between 327 and 328; 16384
  // is exactly 0.5 and stays quiet. At 1.0 even full scale is quiet, and at 0.0 a single unit is
  // loud.
  const struct {
    double pauseLevel;
    std::int16_t peak;
    bool loud;
  } cases[] = {
      {std::pow(10.0, -40.0 / 20), 328, true},
      {std::pow(10.0, -40.0 / 20), 327, false},
      {0.5, 16384, false},
      {0.5, 16385, true},
      {0.5, -16384, false},
      {1.0, -32768, false},
      {0.0, 1, true},
      {0.0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pauseLevel << " / " << c.peak);
    window.PauseLevel = c.pauseLevel;
    Meter.Paused = kTrue;
    Meter.LastLoud = clock.SteadyNow();
    // Sets the present apart from LastLoud, so the two agree afterwards only if this update was
    // loud.
    clock.AdvanceSeconds(1);
    Second(c.peak);
    EXPECT_EQ(Meter.Paused, c.loud ? kFalse : kTrue);
    EXPECT_EQ(Meter.LastLoud == clock.SteadyNow(), c.loud);
  }
}

TEST_F(MeterTest, QuietInputPausesAtTheFirstUpdateMoreThanThePauseSpanAfterTheLastLoudOne) {
  Second(20000);
  ASSERT_EQ(Meter.LastLoud, clock.SteadyNow());
  const double loudAt = clock.Now();
  const double loudAtSteady = clock.SteadyNow();
  for (int second = 1; second <= 9; ++second) {
    clock.AdvanceSeconds(1);
    // 300 / 32768 is 0.0092, just under the threshold of 0.01.
    Second(300);
    EXPECT_EQ(Meter.Paused, kFalse) << second;
  }
  clock.Set(loudAt);
  clock.AdvanceSeconds(11);
  Second(300);
  EXPECT_EQ(Meter.Paused, kTrue);
  // Pausing leaves the time of the last loud update alone.
  EXPECT_EQ(Meter.LastLoud, loudAtSteady);

  clock.AdvanceSeconds(1);
  // 400 / 32768 is 0.0122, so one loud update ends the pause at once; its sign does not matter.
  Second(-400);
  EXPECT_EQ(Meter.Paused, kFalse);
  EXPECT_EQ(Meter.LastLoud, clock.SteadyNow());
}

// The silence span is real time: a summer-time change or a step of the wall
// clock in the middle of a quiet stretch neither pauses at once nor holds the
// pause off.
TEST_F(MeterTest, AChangeOfTheWallClockNeitherStartsNorDelaysThePause) {
  const struct {
    const char* name;
    long offsetChange;  // summer time begins (+3600) or ends (-3600)
    double step;        // the clock set forward or back by this many seconds
  } cases[] = {{"summer time begins", 3600, 0}, {"summer time ends", -3600, 0}, {"set forward", 0, 600},
               {"set back", 0, -600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loud update ends the pause left by the case before and starts a new span.
    Second(20000);
    ASSERT_EQ(Meter.Paused, kFalse);
    clock.AdvanceSeconds(1);
    Second(300);
    // The change falls one second into the quiet. Measured by the wall clock, a jump forward would
    // exceed the ten seconds at once and a jump back would put the pause off by its whole length.
    if (c.offsetChange != 0) clock.ChangeUtcOffset(c.offsetChange);
    if (c.step != 0) clock.StepClock(c.step);
    for (int second = 2; second <= 9; ++second) {
      clock.AdvanceSeconds(1);
      Second(300);
      EXPECT_EQ(Meter.Paused, kFalse) << second;
    }
    clock.AdvanceSeconds(2);
    Second(300);
    EXPECT_EQ(Meter.Paused, kTrue) << "11 s of quiet";
  }
}

TEST_F(MeterTest, WithPauseOnSilenceClearQuietUpdatesLeavePausedAsItWas) {
  Record.PauseOnSilence = kFalse;
  for (const Flag before : {kFalse, kTrue}) {
    Meter.Paused = before;
    Meter.LastLoud = clock.SteadyNow();
    // Six times the pause span, so only the cleared setting keeps the input from pausing.
    clock.AdvanceSeconds(60);
    Second(5);
    EXPECT_EQ(Meter.Paused, before);
  }
  clock.AdvanceSeconds(1);
  // The loop ends with Paused set, so this shows that loud input clears it even with the setting
  // off.
  Second(5000);
  EXPECT_EQ(Meter.Paused, kFalse);
  EXPECT_EQ(Meter.LastLoud, clock.SteadyNow());
}

TEST_F(MeterTest, InStereoThePeakIsTakenOverBothChannels) {
  Record.Samples.assign(2 * kMonoSamples, 0);
  const struct {
    std::int16_t left;
    std::int16_t right;
    std::int32_t peak;
  } cases[] = {{1000, -20000, 20000}, {30000, 5, 30000}, {0, -32768, 32768}};
  for (const auto& c : cases) {
    for (std::size_t k = 0; k + 1 < Record.Samples.size(); k += 2) {
      // Samples alternate left and right. The two peaks lie in different frames, 400 and 800, over
      // a background of 1, so both channels must be scanned throughout.
      Record.Samples[k] = static_cast<std::int16_t>(k == 800 ? c.left : 1);
      Record.Samples[k + 1] = static_cast<std::int16_t>(k + 1 == 1601 ? c.right : 1);
    }
    for (int i = 0; i < 10; ++i) Vu(window);
    EXPECT_DOUBLE_EQ(Meter.PeakRatio, c.peak / 32768.0) << c.left << " " << c.right;
  }
}

TEST(MeterOnTheWindow, TheBarOfTheRealWindowTakesTheWidthAndColourOfEachUpdate) {
  // Qt picks its platform when the QApplication is built, so this must come before it; a choice
  // already in the environment is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "meter_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ResetLogicState();
  FakeClock clock;
  FakeMessages messages;
  platform::ScopedSeams seams(platform::Seams{&clock, &messages, nullptr, nullptr});
  frmMain window;  // not loaded: the device stays closed
  window.MeterWidth = 4680;
  window.PauseLevel = 0.01;
  Record.Samples.assign(kMonoSamples, 0);

  // At 15 twips to the pixel, 3277 gives two thirds of 312, or 208, and 32 falls below the scale
  // and leaves no bar.
  const struct {
    std::int16_t peak;
    int pixels;  // 4680 twips are 312 pixels
    QColor colour;
  } cases[] = {{3277, 208, QColor(255, 171, 0)}, {-32768, 312, QColor(255, 0, 0)}, {32, 0, QColor(0, 255, 0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peak);
    // Each case overwrites the same sample, so no earlier peak remains in the buffer.
    Record.Samples[10] = c.peak;
    for (int i = 0; i < 10; ++i) Vu(window);
    EXPECT_EQ(window.frameVu->width(), c.pixels);
    EXPECT_EQ(window.lblVu[1]->palette().color(QPalette::Window), c.colour);
  }
  ResetRecorderState();
}

}  // namespace
