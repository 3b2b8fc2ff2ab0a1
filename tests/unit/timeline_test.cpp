// The capture stream's timeline on synthetic streams: blocks dated end to end
// without a gap or an overlap, the capture clock followed over hours when the
// device's clock runs fast or slow, and a loss told only of audio really
// missing: not of a backlog handed over late, of readings that wander while
// another client plays or a resampling source delivers unevenly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/CaptureTimeline.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::int64_t kFrames = 4410;  // 0.1 s blocks
constexpr double kStart = 1'709'813'100.0;

// One block as the capture thread hands it over: when its last sample was
// captured according to the device, and when the pump got it.
struct Handed {
  double reading = 0;
  double arrived = 0;
  bool fullRing = false;
  double steadyLessArrived = 0;  // the steady clock less the wall clock at arrival
};

struct Dated {
  std::vector<AudioBlock> blocks;
  std::int64_t lostFrames = 0;
  int losses = 0;
  std::int64_t lossAt = -1;  // the stream frame where the first loss came
  bool overrun = false;      // the first loss's
};

// The blocks of a stream whose block k really ends at truth(k) seconds, handed
// over as `hand` says; the timeline's dates of all of them.
Dated DateStream(int count, const std::function<Handed(int, double)>& hand,
          const std::function<double(int)>& truth = [](int k) { return kStart + (k + 1) * 0.1; }) {
  CaptureTimeline timeline;
  std::vector<std::int16_t> samples(kFrames);
  Dated dated;
  for (int k = 0; k < count; ++k) {
    AudioBlock block;
    block.format = {kRate, 1, 2};
    block.samples = samples;
    block.firstFrame = k * kFrames;
    const Handed h = hand(k, truth(k));
    timeline.Date(block, CaptureTime::FromSeconds(h.reading), h.arrived, h.arrived + h.steadyLessArrived, h.fullRing);
    if (block.lossBefore.frames > 0) {
      if (dated.losses == 0) {
        dated.lossAt = block.firstFrame - block.lossBefore.backFrames;
        dated.overrun = block.lossBefore.overrun;
      }
      ++dated.losses;
      dated.lostFrames += block.lossBefore.frames;
    }
    dated.blocks.push_back(block);
  }
  return dated;
}

Handed OnTime(double end) { return {end + 0.002, end + 0.045, false, 0}; }

TEST(CaptureTimeline, BlocksFollowEachOtherToTheNanosecond) {
  // Readings late by up to 30 ms at random-looking blocks, one early by 3 ms.
  const Dated dated = DateStream(600, [](int k, double end) {
    Handed h = OnTime(end);
    h.reading += (k * 7919 % 13) * 0.0025;
    if (k == 333) h.reading -= 0.005;
    return h;
  });
  for (std::size_t k = 10; k < dated.blocks.size(); ++k) {
    ASSERT_EQ(dated.blocks[k].capturedAt, dated.blocks[k - 1].endsAt) << k;
    EXPECT_TRUE(dated.blocks[k].settled);
  }
  EXPECT_EQ(dated.losses, 0);
  // The start: the earliest reading of the first second, less the block.
  EXPECT_NEAR(dated.blocks[10].capturedAt.Seconds(), kStart + 1.002, 0.0005);
  EXPECT_NEAR(dated.blocks.back().endsAt.Seconds(), kStart + 60.002, 0.002);
}

TEST(CaptureTimeline, FollowsADeviceClockThatRunsFastOrSlowOverHours) {
  for (const double ppm : {-300.0, -100.0, 0.0, 100.0, 300.0}) {
    SCOPED_TRACE(ppm);
    // Two hours of blocks of 4410 frames, which take 0.1 s * (1 - ppm) of the capture clock.
    const auto truth = [ppm](int k) { return kStart + (k + 1) * 0.1 / (1 + ppm * 1e-6); };
    const Dated dated = DateStream(72000, [](int k, double end) {
      Handed h = OnTime(end);
      h.reading += (k * 7919 % 11) * 0.002;
      return h;
    }, truth);
    EXPECT_EQ(dated.losses, 0);
    double worst = 0;
    for (std::size_t k = 36000; k < dated.blocks.size(); k += 100)
      worst = std::max(worst, std::fabs(dated.blocks[k].endsAt.Seconds() - (truth(static_cast<int>(k)) + 0.002)));
    EXPECT_LT(worst, 0.002) << "in the second hour";
  }
}

TEST(CaptureTimeline, OnlyAudioReallyMissingIsALoss) {
  struct Row {
    const char* name;
    std::function<Handed(int, double)> hand;
    int losses;
    std::int64_t lossFrames;  // in all
    std::int64_t lossAt;      // stream frame
    bool overrun;
  };
  const Row rows[] = {
      {"the device skips half a second at block 130",
       [](int k, double end) {
         Handed h = OnTime(end);
         if (k >= 130) h.reading += 0.5, h.arrived += 0.5;
         return h;
       },
       1, kRate / 2, 130 * kFrames, false},
      {"an overrun after a full ring at block 150",
       [](int k, double end) {
         Handed h = OnTime(end);
         if (k >= 150) h.reading += 0.25, h.arrived += 0.25;
         h.fullRing = k == 150;
         return h;
       },
       1, kRate / 4, 150 * kFrames, true},
      {"a hold-up of 20 s, the backlog handed over at ten times real time",
       [](int k, double end) {
         // Held from block 100 on; the device keeps 4 s and stamps what it hands
         // over with its latest position less what it holds.
         const double resume = kStart + 10.1 + 20;
         Handed h = OnTime(end);
         if (k >= 100) {
           h.arrived = std::max(end + 0.045, resume + (k - 100) * 0.01);
           h.reading = std::max(end, h.arrived - 4.0);
         }
         return h;
       },
       0, 0, -1, false},
      {"a 48 kHz source resampled: readings 100 ms late for most of each 1.3 s",
       [](int k, double end) {
         Handed h = OnTime(end);
         if (k >= 10 && k % 13 < 10) h.reading += 0.1;
         return h;
       },
       0, 0, -1, false},
      {"another client starts playing: readings 50 ms late for two seconds",
       [](int k, double end) {
         Handed h = OnTime(end);
         if (k >= 200 && k < 220) h.reading += 0.05, h.arrived += 0.05;
         return h;
       },
       0, 0, -1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Dated dated = DateStream(600, row.hand);
    EXPECT_EQ(dated.losses, row.losses);
    EXPECT_NEAR(static_cast<double>(dated.lostFrames), static_cast<double>(row.lossFrames), kRate * 0.002);
    EXPECT_EQ(dated.lossAt, row.lossAt);
    EXPECT_EQ(dated.overrun, row.overrun);
        // The last block is dated where its audio was captured, losses included.
    EXPECT_NEAR(dated.blocks.back().endsAt.Seconds(),
                kStart + 60.002 + static_cast<double>(row.lossFrames) / kRate, 0.005);
    for (std::size_t k = 10; k < dated.blocks.size(); ++k) {
      if (dated.blocks[k].lossBefore.frames == 0) {
        ASSERT_EQ(dated.blocks[k].capturedAt, dated.blocks[k - 1].endsAt);
      }
    }
  }
}

// A start whose first second is dated late (a source of another rate resampled by
// the sound server dates whole seconds a period late): the timeline learns it from
// the earlier readings after it and slews the offset away, never jumping back
// inside the stream.
TEST(CaptureTimeline, AStartDatedLateIsSlewedNotJumped) {
  for (const double late : {0.05, 0.125, 0.4}) {
    SCOPED_TRACE(late);
    const Dated dated = DateStream(6000, [late](int k, double end) {
      Handed h = OnTime(end);
      if (k < 10) h.reading += late;
      return h;
    });
    EXPECT_EQ(dated.losses, 0);
    for (std::size_t k = 1; k < dated.blocks.size(); ++k)
      ASSERT_EQ(dated.blocks[k].capturedAt, dated.blocks[k - 1].endsAt) << k;
    EXPECT_NEAR(dated.blocks.back().endsAt.Seconds(), kStart + 600.002, 0.005);
  }
}

TEST(CaptureTimeline, AClockSetBackOrForwardMovesTheTimelineAtOnceWithoutALoss) {
  const Dated dated = DateStream(300, [](int k, double end) {
    Handed h = OnTime(end);
    if (k >= 120) h.reading -= 3600, h.arrived -= 3600, h.steadyLessArrived = 3600;
    if (k >= 200) h.reading += 280, h.arrived += 280, h.steadyLessArrived = 3600 - 280;
    return h;
  });
  EXPECT_EQ(dated.losses, 0);
  for (std::size_t k = 11; k < dated.blocks.size(); ++k) {
    const double step = k == 120 ? -3600 : k == 200 ? 280 : 0;
    EXPECT_NEAR((dated.blocks[k].capturedAt.Seconds() - dated.blocks[k - 1].endsAt.Seconds()), step, 1e-6) << k;
  }
  EXPECT_NEAR(dated.blocks.back().endsAt.Seconds(), kStart + 30.002 - 3600 + 280, 0.005);
}

}  // namespace
