// The loudness measurement and its figures: EBU Tech 3341 and 3342's test signals in
// every capture format, true peaks, the stretch arithmetic against libebur128 fed the
// same audio, and the figures file (its frames, damage, days).
#include <ebur128.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <numbers>
#include <tuple>

#include "LoudnessSignals.h"
#include "TempFolder.h"
#include "loudness/Figures.h"
#include "loudness/FiguresWriter.h"
#include "loudness/LoudnessMeter.h"
#include "loudness/Stretch.h"

namespace {

using loudness::Step;

constexpr double kStart = 1797773100.0;  // 2026-12-20 14:25:00 +01:00

// The steps of a signal fed as the logger feeds it: buffers of a tenth of a second.
std::vector<Step> Measure(const std::vector<std::int16_t>& samples, std::uint32_t rate, int channels,
                          double start = kStart) {
  loudness::LoudnessMeter meter;
  EXPECT_TRUE(meter.Begin(rate, channels));
  const auto buffer = static_cast<std::int64_t>(std::nearbyint(rate * 0.1));  // 1102 at 11025 Hz
  const auto total = static_cast<std::int64_t>(samples.size()) / channels;
  std::vector<Step> steps;
  for (std::int64_t at = 0; at < total; at += buffer) {
    const std::int64_t frames = std::min(buffer, total - at);
    auto got = meter.Add(samples.data() + at * channels, frames, start + static_cast<double>(at) / rate, true);
    steps.insert(steps.end(), got.begin(), got.end());
  }
  return steps;
}

loudness::Summary SummaryOf(const std::vector<Step>& steps) {
  return loudness::Summarize(steps, kStart, kStart + 1e6);
}

struct Format {
  std::uint32_t rate;
  int channels;
};
// The six capture formats. Tech 3341's signals are stereo; in one channel the same
// sine reads 3.01 dB lower (BS.1770 weighs each channel 1, with no +3 dB for mono).
class LoudnessFormats : public ::testing::TestWithParam<Format> {
 protected:
  std::uint32_t Rate() const { return GetParam().rate; }
  int Channels() const { return GetParam().channels; }
  double Offset() const { return Channels() == 1 ? -10 * std::log10(2.0) : 0.0; }
  std::vector<Step> Case(int number, int variant = 0) {
    return Measure(signals::Tones(signals::Ebu3341(number, variant), Rate(), Channels()), Rate(), Channels());
  }
};

TEST_P(LoudnessFormats, Ebu3341IntegratedLoudness) {
  for (const auto& [number, expected] : {std::pair{1, -23.0}, {2, -33.0}, {3, -23.0}, {4, -23.0}, {5, -23.0}}) {
    EXPECT_NEAR(SummaryOf(Case(number)).integrated, expected + Offset(), 0.1) << "case " << number;
  }
}

TEST_P(LoudnessFormats, Ebu3341ConstantShortTermAndMomentary) {
  // Case 9: short-term -23 from the first 3 s on; case 12: momentary -23 from 0.4 s on.
  for (const auto& reading : loudness::Readings(Case(9), kStart + 3.0, kStart + 15.0)) {
    ASSERT_NEAR(reading.shortTerm, -23.0 + Offset(), 0.1) << reading.time - kStart;
  }
  for (const auto& reading : loudness::Readings(Case(12), kStart + 0.4, kStart + 10.0)) {
    ASSERT_NEAR(reading.momentary, -23.0 + Offset(), 0.1) << reading.time - kStart;
  }
}

TEST_P(LoudnessFormats, Ebu3341MaximaWhereverTheBurstStarts) {
  for (int variant = 1; variant <= 20; ++variant) {
    EXPECT_NEAR(SummaryOf(Case(10, variant)).maxShortTerm, -23.0 + Offset(), 0.1) << "case 10 variant " << variant;
    EXPECT_NEAR(SummaryOf(Case(13, variant)).maxMomentary, -23.0 + Offset(), 0.1) << "case 13 variant " << variant;
  }
  // Cases 11 and 14: twenty bursts from -38 to -19 LUFS, each a little later in its slot.
  const std::vector<Step> shortTerm = Case(11);
  const std::vector<Step> momentary = Case(14);
  for (int i = 0; i < 20; ++i) {
    EXPECT_NEAR(loudness::Summarize(shortTerm, kStart + 6.0 * i, kStart + 6.0 * (i + 1)).maxShortTerm,
                -38.0 + i + Offset(), 0.1) << "case 11 burst " << i;
    EXPECT_NEAR(loudness::Summarize(momentary, kStart + 0.8 * i, kStart + 0.8 * (i + 1)).maxMomentary,
                -38.0 + i + Offset(), 0.1) << "case 14 burst " << i;
  }
}

TEST_P(LoudnessFormats, Ebu3342LoudnessRange) {
  for (const auto& [number, expected] : {std::pair{1, 10.0}, {2, 5.0}, {3, 20.0}, {4, 15.0}}) {
    const auto steps = Measure(signals::Tones(signals::Ebu3342(number), Rate(), Channels()), Rate(), Channels());
    EXPECT_NEAR(SummaryOf(steps).range, expected, 1.0) << "case " << number;
  }
}

TEST_P(LoudnessFormats, TruePeakBetweenTheSamples) {
  // Tech 3341's cases 15-18 at this rate: a -6 dBFS sine at a quarter, a sixth and an
  // eighth of the sample rate, phased so that the samples miss the crests.
  for (const auto& [divisor, phase] : {std::pair{4.0, 0.0}, {4.0, 45.0}, {6.0, 60.0}, {8.0, 67.5}}) {
    const auto samples = signals::Tones({{2.0, -6.0}}, Rate(), Channels(), Rate() / divisor, phase);
    // Away from the tone's abrupt start and end, where any interpolation rings.
    const loudness::Summary summary = loudness::Summarize(Measure(samples, Rate(), Channels()), kStart + 0.5, kStart + 1.5);
    EXPECT_GE(summary.truePeak, -6.4) << "fs/" << divisor << " at " << phase;
    EXPECT_LE(summary.truePeak, -5.8) << "fs/" << divisor << " at " << phase;
    EXPECT_LE(summary.samplePeak, summary.truePeak + 0.01);
  }
  // A stream that begins at a crest, and resumes after a loss at another: the meter
  // starting afresh there must not read its filter's ringing as a peak.
  const auto crest = signals::Tones({{1.0, -6.0}}, Rate(), Channels(), Rate() / 8.0, 90.0);
  loudness::LoudnessMeter meter;
  ASSERT_TRUE(meter.Begin(Rate(), Channels()));
  const auto frames = static_cast<std::int64_t>(crest.size()) / Channels();
  std::vector<Step> steps = meter.Add(crest.data(), frames, kStart, true);
  meter.Break();
  const auto resumed = meter.Add(crest.data() + Channels() * frames / 3, frames / 2, kStart + 2, true);
  steps.insert(steps.end(), resumed.begin(), resumed.end());
  EXPECT_LE(SummaryOf(steps).truePeak, -5.8);
}

// Each step's true peak as libebur128 reads it fed the whole stream (per channel, dBTP).
std::vector<std::vector<double>> ContinuousTruePeaks(const std::vector<std::int16_t>& samples, std::uint32_t rate,
                                                     int channels) {
  ebur128_state* meter = ebur128_init(static_cast<unsigned>(channels), rate, EBUR128_MODE_TRUE_PEAK);
  std::vector<std::vector<double>> peaks;
  const auto total = samples.size() / static_cast<std::size_t>(channels);
  for (std::size_t k = 0; (k + 1) * rate / 10 <= total; ++k) {
    const std::size_t from = k * rate / 10;
    ebur128_add_frames_short(meter, samples.data() + from * static_cast<std::size_t>(channels), (k + 1) * rate / 10 - from);
    std::vector<double> step;
    for (int c = 0; c < channels; ++c) {
      double peak = 0;
      ebur128_prev_true_peak(meter, static_cast<unsigned>(c), &peak);
      step.push_back(peak > 0 ? 20 * std::log10(peak) : loudness::kNoLevel);
    }
    peaks.push_back(step);
  }
  ebur128_destroy(&meter);
  return peaks;
}

TEST_P(LoudnessFormats, TruePeakIsExactWhereverItCouldReachMinus6AndElseTheSamplePeak) {
  // Noise from -45 to -8 dBFS RMS (clipping at the top), against a meter that
  // oversamples every sample. The first step is left out: the meter reads the first
  // 5 ms of a stream by its samples (see TruePeakBetweenTheSamples).
  const auto samples = signals::Programme(60.0, Rate(), Channels(), 7 * Rate() + static_cast<unsigned>(Channels()));
  const std::vector<Step> steps = Measure(samples, Rate(), Channels());
  const auto continuous = ContinuousTruePeaks(samples, Rate(), Channels());
  ASSERT_EQ(steps.size(), continuous.size());
  const double gain = 20 * std::log10(loudness::OversamplerGain(Rate()));
  int exact = 0, skipped = 0;
  for (std::size_t k = 1; k < steps.size(); ++k) {
    for (int c = 0; c < Channels(); ++c) {
      const double stored = steps[k].truePeak[c], truth = continuous[k][static_cast<std::size_t>(c)];
      if (truth >= loudness::kExactTruePeak) {
        ASSERT_EQ(stored, truth) << "step " << k << " channel " << c;
        ++exact;
      } else {
        ASSERT_LT(stored, loudness::kExactTruePeak) << "step " << k;
        ASSERT_LE(stored, truth + 1e-9) << "step " << k;
        ASSERT_GE(stored, steps[k].samplePeak[c]) << "step " << k;
        ASSERT_LE(truth, steps[k].samplePeak[c] + gain) << "step " << k;
        skipped += stored != truth ? 1 : 0;
      }
    }
  }
  EXPECT_GT(exact, 20);
  EXPECT_GT(skipped, 20);  // the oversampler was spared somewhere
}

TEST_P(LoudnessFormats, TheOversamplerNeverPassesItsBound) {
  // Samples whose signs follow the half-sample phase of libebur128's 49-tap filter
  // reach its largest gain between two samples; just below the level from which the
  // meter oversamples they must stay below -6 dBTP, just above it they are measured.
  std::vector<int> signs;
  for (int t = 0; t < 12; ++t) {
    const double m = 4 * t + 2 - 24.0, x = m * std::numbers::pi / 4;
    signs.push_back(std::sin(x) / x * (1 - std::cos(2 * std::numbers::pi * (4 * t + 2) / 48)) > 0 ? 1 : -1);
  }
  const double gain = loudness::OversamplerGain(Rate());
  const double edge = std::pow(10.0, loudness::kExactTruePeak / 20) / gain * 32768;
  for (const double amplitude : {std::floor(edge) - 1, std::ceil(edge) + 1}) {
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i < Rate(); ++i) {
      for (int c = 0; c < Channels(); ++c)
        samples.push_back(static_cast<std::int16_t>(amplitude * signs[11 - i % 12]));
    }
    const auto continuous = ContinuousTruePeaks(samples, Rate(), Channels());
    const double reached = 20 * std::log10(amplitude * gain / 32768);
    const std::vector<Step> steps = Measure(samples, Rate(), Channels());
    for (std::size_t k = 1; k < steps.size(); ++k) {
      EXPECT_LE(continuous[k][0], reached) << "amplitude " << amplitude;
      EXPECT_GE(continuous[k][0], reached - 0.05) << "amplitude " << amplitude;  // the bound is tight
      if (amplitude > edge) {
        EXPECT_EQ(steps[k].truePeak[0], continuous[k][0]);
      }
      EXPECT_LE(steps[k].truePeak[0], continuous[k][0]);
    }
  }
}

TEST_P(LoudnessFormats, StretchesMatchAMeterFedTheStretch) {
  // A meter fed only the stretch, read every 100 ms: its integrated loudness, and the
  // range of its short-term readings at the 10 per second that Tech 3342 asks for
  // (libebur128's own range takes one a second; the arithmetic is checked against it too).
  const auto samples = signals::Programme(180.0, Rate(), Channels(), Rate() + static_cast<unsigned>(Channels()));
  const std::vector<Step> steps = Measure(samples, Rate(), Channels());
  for (const auto& [from, to] : {std::pair{0.0, 180.0}, {20.0, 140.0}, {33.3, 97.7}}) {
    ebur128_state* meter = ebur128_init(static_cast<unsigned>(Channels()), Rate(), EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (Channels() == 1) ebur128_set_channel(meter, 0, EBUR128_CENTER);
    const auto first = static_cast<std::size_t>(std::llround(from * Rate()));
    const auto frames = static_cast<std::size_t>(std::llround((to - from) * Rate()));
    std::vector<double> shortTerm, everySecond;
    // Read at the ends of the steps: frame floor(k * rate / 10) of the stretch.
    for (std::size_t k = 0, at = 0; (k + 1) * Rate() / 10 <= frames; ++k) {
      const std::size_t hop = (k + 1) * Rate() / 10 - at;
      ebur128_add_frames_short(meter, samples.data() + (first + at) * static_cast<std::size_t>(Channels()), hop);
      at += hop;
      const std::size_t steps100 = k + 1;
      double lufs = 0;
      if (steps100 < 30 || ebur128_loudness_shortterm(meter, &lufs) != EBUR128_SUCCESS) continue;
      shortTerm.push_back(loudness::EnergyOf(lufs));
      if ((steps100 - 30) % 10 == 0) everySecond.push_back(loudness::EnergyOf(lufs));
    }
    double integrated = 0, librange = 0;
    ebur128_loudness_global(meter, &integrated);
    ebur128_loudness_range(meter, &librange);
    ebur128_destroy(&meter);
    // (Where a tenth of a second is a whole number of frames, the steps fall where
    // libebur128's own hops do.)
    if (Rate() % 10 == 0) {
      EXPECT_NEAR(loudness::LoudnessRange(everySecond), librange, 0.01) << from << " to " << to;
    }
    const loudness::Summary summary = loudness::Summarize(steps, kStart + from, kStart + to);
    EXPECT_NEAR(summary.integrated, integrated, 0.1) << from << " to " << to;
    EXPECT_NEAR(summary.range, loudness::LoudnessRange(shortTerm), 0.1) << from << " to " << to;
    EXPECT_NEAR(summary.seconds, to - from, 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(CaptureFormats, LoudnessFormats,
                         ::testing::Values(Format{11025, 1}, Format{11025, 2}, Format{22050, 1}, Format{22050, 2},
                                           Format{44100, 1}, Format{44100, 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.rate) + (info.param.channels == 1 ? "Mono" : "Stereo");
                         });

TEST(LoudnessStretch, BlocksNeverSpanABreakAndNoAudioIsNoSilence) {
  // 10 s at -23 LUFS, a break, 10 s at -43: each side alone, and both gated together.
  std::vector<Step> steps = Measure(signals::Tones({{10, -23}}, 44100, 2), 44100, 2);
  const std::vector<Step> later = Measure(signals::Tones({{10, -43}}, 44100, 2), 44100, 2, kStart + 60);
  steps.insert(steps.end(), later.begin(), later.end());
  EXPECT_NEAR(loudness::Summarize(steps, kStart, kStart + 10).integrated, -23.0, 0.1);
  EXPECT_NEAR(loudness::Summarize(steps, kStart + 60, kStart + 70).integrated, -43.0, 0.1);
  const loudness::Summary both = loudness::Summarize(steps, kStart, kStart + 70);
  EXPECT_NEAR(both.seconds, 20.0, 0.15);
  EXPECT_NEAR(both.integrated, -23.0, 0.1);  // the -43 blocks fall under the relative gate
  EXPECT_NEAR(both.range, 20.0, 0.2);         // but not under the range's
  const loudness::Summary none = loudness::Summarize(steps, kStart + 20, kStart + 50);
  EXPECT_FALSE(none.HasAudio());
  EXPECT_EQ(none.integrated, loudness::kNoLevel);
}

TEST(LoudnessFigures, FramesReadBackAndDamageIsSkipped) {
  const std::vector<Step> steps = Measure(signals::Programme(5.0, 22050, 2, 7), 22050, 2);
  ASSERT_EQ(steps.size(), 50u);
  std::string bytes;
  for (std::size_t i = 0; i < steps.size(); i += 10) bytes += loudness::EncodeFrame(&steps[i], 10, 22050);
  EXPECT_EQ(bytes.size(), 5 * loudness::FrameBytes(10, 2));
  const loudness::Figures back = loudness::DecodeFigures(bytes, "f");
  ASSERT_EQ(back.steps.size(), steps.size());
  EXPECT_TRUE(back.notes.empty());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_NEAR(back.steps[i].time, steps[i].time, 1e-6);
    EXPECT_NEAR(back.steps[i].energy, steps[i].energy, steps[i].energy * 1e-6);
    EXPECT_NEAR(back.steps[i].truePeak[1], steps[i].truePeak[1], 0.006);
    EXPECT_EQ(back.steps[i].maxShortTerm == loudness::kNoLevel, steps[i].maxShortTerm == loudness::kNoLevel);
    EXPECT_EQ(back.steps[i].continues, i > 0);
  }
  // A byte changed in the second frame and the last frame cut short by a hard stop:
  // the second frame goes with a note, the cut one quietly, the others stay.
  std::string damaged = bytes;
  damaged[loudness::FrameBytes(10, 2) + 30] ^= 0x5a;
  damaged.resize(damaged.size() - 7);
  const loudness::Figures read = loudness::DecodeFigures(damaged, "f");
  ASSERT_EQ(read.steps.size(), 30u);
  EXPECT_NEAR(read.steps[10].time, steps[20].time, 1e-6);
  ASSERT_EQ(read.notes.size(), 1u);
  EXPECT_NE(read.notes[0].find("damaged"), std::string::npos);
}

TEST(LoudnessFigures, WrittenIntoTheDayFoldersAndReadAcrossMidnight) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const std::string folder = MakeTempFolder("loudness") + "/";
  const double beforeMidnight = 1797807600.0 - 30.0;  // 2026-12-20 23:59:30 +01:00
  const std::vector<Step> steps = Measure(signals::Programme(60.0, 11025, 1, 3), 11025, 1, beforeMidnight);
  {
    loudness::FiguresWriter writer(folder);
    for (const Step& s : steps) writer.Add(s, 11025);
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "2026-12-20/loudness.bin"));
  EXPECT_TRUE(std::filesystem::exists(folder + "2026-12-21/loudness.bin"));
  const loudness::Figures read = loudness::LoadFigures(folder, beforeMidnight, beforeMidnight + 60);
  ASSERT_EQ(read.steps.size(), steps.size());
  const loudness::Summary measured = loudness::Summarize(steps, beforeMidnight + 10, beforeMidnight + 55);
  const loudness::Summary stored = loudness::Summarize(read.steps, beforeMidnight + 10, beforeMidnight + 55);
  EXPECT_NEAR(stored.integrated, measured.integrated, 0.001);
  EXPECT_NEAR(stored.range, measured.range, 0.001);
  EXPECT_NEAR(stored.truePeak, measured.truePeak, 0.006);
  EXPECT_NEAR(stored.seconds, 45.0, 0.01);
  std::filesystem::remove_all(folder);
}

}  // namespace
