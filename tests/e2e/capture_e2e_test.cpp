// Capture on the machine's real path: ALSA's default device reaching the suite's
// private sound server. Beside the scripted-device cases of capture_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWindow.h"
#include "FreshState.h"
#include "PrivatePulse.h"
#include "capture/Capture.h"
#include "capture/Meter.h"
#include "capture/Pump.h"
#include "platform/Seams.h"

namespace {

// The same open, pump, meter and close on the machine's real capture path: ALSA's
// default device reaching a private sound server, with a tone played into it.
TEST(CaptureOnTheRealDevice, ATonePlayedInReachesTheMeterAboutTenBuffersASecondAndTheDeviceReopens) {
  PrivatePulse pulse;
  const platform::Result started = pulse.Start();
  ASSERT_TRUE(started.Ok()) << started.text;
  ResetLogicState();
  FakeClock clock;
  FakeMessages messages;
  platform::ScopedSeams seams(platform::Seams{&clock, &messages, nullptr, nullptr});

  const struct {
    std::int16_t channels;
    std::int16_t rateClass;
  } formats[] = {{1, 1}, {2, 4}};
  for (const auto& f : formats) {
    SCOPED_TRACE(testing::Message() << f.channels << " channel(s), rate class " << f.rateClass);
    FakeWindow window;
    ResetModuleStatics();
    window.MeterWidth = 6000;
    window.PauseLevel = 0.01;
    ASSERT_EQ(OpenCapture(f.channels, f.rateClass, window), kTrue)
        << (messages.shown.empty() ? "" : messages.shown.back());
    ASSERT_EQ(window.timerInterval, 100);
    ASSERT_TRUE(pulse.PlayTone(1000, 3, 0.5).Ok());

    // Run the pump as the tick would, until two seconds of audio have been measured.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto firstBuffer = start;
    auto lastBuffer = start;
    int buffers = 0;
    double loudest = 0;
    while (buffers < 20 && Clock::now() - start < std::chrono::seconds(5)) {
      if (Record.Capturing != 0 && Record.BufferDone.load() != 0) {
        const int setsBefore = window.meterWidthSets;
        const int before = window.meterWidthSets * 10 + Meter.MeterCount;
        PumpBuffers(window);
        const int now = window.meterWidthSets * 10 + Meter.MeterCount;
        if (now > before) {
          if (buffers == 0) firstBuffer = Clock::now();
          lastBuffer = Clock::now();
          buffers += now - before;
          if (window.meterWidthSets > setsBefore) loudest = std::max(loudest, Meter.PeakRatio);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pulse.StopPlayback();
    // A pass may find more than one buffer done: the device hands over blocks of audio.
    EXPECT_GE(buffers, 20);
    EXPECT_LE(buffers, 23);
    const double seconds = std::chrono::duration<double>(lastBuffer - firstBuffer).count();
    EXPECT_NEAR(seconds, 1.9, 0.5) << "19 buffer periods after the first";
    EXPECT_NEAR(loudest, 0.5, 0.1);
    EXPECT_EQ(window.meterWidthSets, 2);
    EXPECT_TRUE(messages.shown.empty()) << messages.shown.front();

    CloseCapture(window);
    EXPECT_EQ(Record.Capturing, kFalse);
    EXPECT_EQ(Record.WaveIn, 0);
    for (const auto& block : Record.BufferMemory) EXPECT_FALSE(block);
    EXPECT_EQ(window.timerInterval, 1000);
  }
  ResetRecorderState();
}

}  // namespace
