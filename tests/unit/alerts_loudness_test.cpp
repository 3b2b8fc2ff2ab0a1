// The loudness alerts: the watch fed by the real loudness meter with generated
// signals (the integrated loudness of the last ten minutes of sound, the true-peak
// overs of the last minute), and the Monitor's events on a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LoudnessSignals.h"
#include "alerts/LoudnessWatch.h"
#include "alerts/Monitor.h"
#include "loudness/LoudnessMeter.h"
#include "state/Conversions.h"

namespace {

using alerts::Event;
using alerts::LoudnessWatch;
using alerts::Monitor;
using signals::kSilence;
using signals::Segment;

constexpr std::uint32_t kRate = 11025;
constexpr double kSoundDbfs = -40;  // the silence threshold

// The watch after the segments (a 1 kHz sine, mono: its loudness is its peak level -3 dB).
LoudnessWatch Watched(const std::vector<Segment>& segments) {
  loudness::LoudnessMeter meter;
  EXPECT_TRUE(meter.Begin(kRate, 1));
  const std::vector<std::int16_t> samples = signals::Tones(segments, kRate, 1);
  LoudnessWatch watch;
  const std::int64_t chunk = kRate / 10;
  const auto frames = static_cast<std::int64_t>(samples.size());
  for (std::int64_t at = 0; at < frames; at += chunk) {
    const std::int64_t take = std::min(chunk, frames - at);
    for (const loudness::Step& step :
         meter.Add(samples.data() + at, take, 1.7e9 + static_cast<double>(at) / kRate, false))
      watch.Add(step, kSoundDbfs);
  }
  return watch;
}

TEST(LoudnessWatch, IntegratesTheLastTenMinutesOfSoundOnly) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::optional<double> integrated;  // LUFS, +-0.1; nothing: not judged yet
    double soundSeconds;               // +-0.5
  };
  const std::vector<Case> cases = {
      {"two minutes at -23 LUFS", {{120, -20}}, -23.0, 120},
      {"less than a minute of sound is not judged", {{50, -20}}, std::nullopt, 50},
      {"silence and dead air between are no part of it",
       {{40, -20}, {300, kSilence}, {30, -50}, {40, -20}},
       -23.0,
       80},
      {"a loud minute eleven minutes ago has left the window", {{60, -10}, {600, -20}}, -23.0, 600},
      {"a loud minute within the window counts: the gated mean of the power", {{60, -10}, {540, -20}}, -20.2, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoudnessWatch watch = Watched(c.segments);
    const std::optional<double> integrated = watch.Integrated();
    ASSERT_EQ(integrated.has_value(), c.integrated.has_value());
    if (c.integrated) {
      EXPECT_NEAR(*integrated, *c.integrated, 0.1);
    }
    EXPECT_NEAR(watch.SoundSeconds(), c.soundSeconds, 0.5);
  }
}

TEST(LoudnessWatch, CountsRunsAboveMinusOneDbtpAsOversOfTheLastMinute) {
  // 30 s of a beat: 0.2 s at -0.3 dBFS in every second.
  std::vector<Segment> beat;
  for (int i = 0; i < 30; ++i) beat.insert(beat.end(), {{0.2, -0.3}, {0.8, -20}});
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    int overs;
  };
  const std::vector<Case> cases = {
      {"one clipped drum hit", {{5, -20}, {0.05, -0.1}, {5, -20}}, 1},
      {"a tone held at full scale is one over", {{5, -20}, {40, -0.1}, {5, -20}}, 1},
      {"a beat over the limit every second", beat, 30},
      {"the same beat, a minute and a half ago", [&] {
         std::vector<Segment> s = beat;
         s.push_back({90, -20});
         return s;
       }(), 0},
      {"peaks under the limit", {{30, -2.5}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoudnessWatch watch = Watched(c.segments);
    EXPECT_EQ(watch.OversInLastMinute(), c.overs);
    if (c.overs > 0) {
      EXPECT_GT(watch.HighestOverDbtp(), -1.0);
    }
  }
}

const double kStart = conv::ToSerial({2024, 3, 7, 13, 0, 0});
double At(double seconds) { return kStart + seconds / 86400.0; }
long SecondsOf(double serial) { return std::lround((serial - kStart) * 86400.0); }

// Seconds from..to, one tick a second: capture delivering sound, and the watch's figures.
struct Span {
  double from = 0;
  double to = 0;
  std::optional<double> integrated;
  int overs = 0;
  bool capturing = true;
};

struct Case {
  const char* name;
  std::vector<Span> spans;
  std::vector<std::string> expected;  // "event@seconds since=seconds"
};

std::vector<std::string> Play(const std::vector<Span>& spans, bool enabled = true, std::vector<Event>* all = nullptr) {
  std::vector<std::string> seen;
  double now = 0;
  Monitor monitor(
      [&](const Event& e) {
        seen.push_back(e.name + "@" + std::to_string(SecondsOf(now)) + " since=" + std::to_string(SecondsOf(e.since)));
        if (all != nullptr) all->push_back(e);
      },
      0);
  if (enabled) monitor.EnableLoudness(-23, 2);
  for (const Span& span : spans) {
    for (double s = span.from; s <= span.to; s += 1) {
      now = At(s);
      monitor.Observe(now, span.capturing, span.capturing, 0.5, 0.01);
      monitor.ObserveLoudness(now, span.integrated, 600, span.overs, 0.3);
    }
  }
  return seen;
}

TEST(LoudnessAlerts, Timelines) {
  const std::vector<Case> cases = {
      {"within the tolerance, or not judged yet: nothing",
       {{0, 100, std::nullopt}, {101, 200, -24.9}, {201, 300, -21.1}},
       {}},
      {"too loud: said once, again hourly, back once well within",
       {{0, 10, -23}, {11, 3700, -18}, {3701, 3710, -21.3}, {3711, 3720, -21.5}, {3721, 3730, -17}},
       {"loudness@11 since=11", "loudness@3611 since=11", "loudness-back@3711 since=11", "loudness@3721 since=3721"}},
      {"too quiet likewise; a figure that hovers at the edge is not said again and again",
       {{0, 50, -25.2}, {51, 60, -24.8}, {61, 70, -25.1}, {71, 80, -24.5}},
       {"loudness@0 since=0", "loudness-back@71 since=0"}},
      {"true peak: ten overs a minute are allowed, eleven alert; back after ten minutes without",
       {{0, 100, -23, 10}, {101, 160, -23, 11}, {161, 759, -23, 3}, {760, 770, -23, 0}},
       {"true-peak@101 since=101", "true-peak-back@760 since=101"}},
      {"capture turned off ends the standing alerts without a back event",
       {{0, 10, -10, 20}, {11, 20, std::nullopt, 0, false}, {21, 30, -23, 0}},
       {"loudness@0 since=0", "true-peak@0 since=0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Play(c.spans), c.expected) << c.name;
  EXPECT_TRUE(Play({{0, 100, -10, 50}}, false).empty()) << "without /lufs there are no loudness alerts";
}

TEST(LoudnessAlerts, TextsSayTheFigureTheTargetAndTheOvers) {
  std::vector<Event> events;
  Play({{0, 0, -15.04, 0}, {1, 3601, -16.0, 0}, {3602, 3602, -22.0, 14}}, true, &events);
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(events[0].text,
            "Loudness -15.0 LUFS over the last 10 min of sound: 8.0 LU above the target -23.0 LUFS (tolerance 2.0 LU)");
  EXPECT_EQ(events[1].text,
            "Loudness -16.0 LUFS over the last 10 min of sound: 7.0 LU above the target -23.0 LUFS (tolerance 2.0 LU)"
            " (still, for 1 h 0 min)");
  EXPECT_EQ(events[2].text, "Loudness -22.0 LUFS over the last 10 min of sound, within the target -23.0 LUFS again"
                            " after 1 h 0 min");
  EXPECT_EQ(events[2].clears, "loudness");
  EXPECT_EQ(events[3].text, "True peak above -1.0 dBTP 14 times in the last minute (highest +0.3 dBTP)");
}

}  // namespace
