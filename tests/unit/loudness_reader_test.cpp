// The figures read as the web server reads them: by descriptor, in pieces, entered
// by bisection. A stretch's figures must be exactly those quillop-loudness computes
// from the whole files (LoadFigures + Summarize), its points those of the steps in
// them, wherever the stretch lies (deep in a file, across midnight, in a gap); the
// pieces the bytes come in change nothing; the level now comes from the tail; and a
// plot's readings taken step by step are those of the whole steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "loudness/Figures.h"
#include "loudness/FiguresReader.h"
#include "loudness/FiguresWriter.h"
#include "loudness/Stretch.h"

namespace {

using loudness::Step;

constexpr double kMidnight = 1797807600.0;  // 2026-12-21 00:00:00 +01:00

// A made-up stream: steps whose level wanders between -45 and -15 LUFS, with peaks
// above it, digital silence now and then, from `start` for `seconds`.
std::vector<Step> Stream(double start, double seconds, int channels, int seed) {
  std::vector<Step> steps;
  const auto count = static_cast<int>(std::lround(seconds * 10));
  for (int i = 0; i < count; ++i) {
    Step s;
    s.time = start + i * 0.1;
    s.channels = channels;
    s.continues = i > 0;
    s.writing = i % 2000 < 1500;
    const double level = -30 + 15 * std::sin((i + seed) / 37.0) * std::cos((i + 3 * seed) / 211.0);
    s.energy = (i + seed) % 997 < 5 ? 0.0 : loudness::EnergyOf(level);
    if (i >= 4) s.maxMomentary = level + 1.5;
    if (i >= 30) s.maxShortTerm = level + 0.5;
    for (int c = 0; c < channels; ++c) {
      s.samplePeak[c] = std::round((level + 12 - c) * 100) / 100;
      s.truePeak[c] = std::round((level + 12.4 - c) * 100) / 100;
    }
    steps.push_back(s);
  }
  return steps;
}

// Steps written by the logger's writer, a quarter of an hour at a time: its queue takes
// at most an hour of frames, and a test adds them faster than any logger.
void Write(const std::string& folder, const std::vector<Step>& steps, std::uint32_t rate) {
  for (std::size_t at = 0; at < steps.size(); at += 9000) {
    loudness::FiguresWriter writer(folder);
    for (std::size_t i = at; i < std::min(steps.size(), at + 9000); ++i) writer.Add(steps[i], rate);
    writer.Stop();
    ASSERT_EQ(writer.FramesDropped(), 0);
  }
}

class FiguresReader : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    root_ = MakeTempFolder("figures-reader") + "/";
    // 22:30 to 00:20 (across midnight, 1.2 MB the first day: the bisection has work),
    // nothing for ten minutes, then 00:30 to 00:40 in mono.
    Write(root_, Stream(kMidnight - 5400, 6600, 2, 1), 44100);
    Write(root_, Stream(kMidnight + 1800, 600, 1, 2), 11025);
    folder_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_, 0);
  }
  void TearDown() override {
    ::close(folder_);
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  int folder_ = -1;
};

TEST_F(FiguresReader, AStretchReadsAsQuillopLoudnessComputesItAndItsPointsHoldItsSteps) {
  const loudness::Figures whole = loudness::LoadFigures(root_, kMidnight - 86400, kMidnight + 86400);
  ASSERT_EQ(whole.steps.size(), 72000u);
  struct Case {
    const char* what;
    double from, to, step;
  };
  for (const Case& c : {Case{"all of it", kMidnight - 6000, kMidnight + 3000, 60},
                        Case{"a minute deep in the first file", kMidnight - 2000.05, kMidnight - 1940, 0.1},
                        Case{"across midnight", kMidnight - 95, kMidnight + 65.5, 7},
                        Case{"from the gap into the mono stream", kMidnight + 1500, kMidnight + 1900, 30},
                        Case{"inside the gap", kMidnight + 1300, kMidnight + 1700, 100},
                        Case{"before the first step", kMidnight - 7000, kMidnight - 5390, 0},
                        Case{"the last steps", kMidnight + 2390, kMidnight + 2400.05, 1}}) {
    const loudness::RangeFigures range = loudness::ReadRange(folder_, c.from, c.to, c.step);
    const loudness::Summary expected = loudness::Summarize(whole.steps, c.from, c.to);
    EXPECT_EQ(range.summary.seconds, expected.seconds) << c.what;
    EXPECT_EQ(range.summary.integrated, expected.integrated) << c.what;
    EXPECT_EQ(range.summary.range, expected.range) << c.what;
    EXPECT_EQ(range.summary.truePeak, expected.truePeak) << c.what;
    EXPECT_EQ(range.summary.maxMomentary, expected.maxMomentary) << c.what;
    EXPECT_EQ(range.summary.maxShortTerm, expected.maxShortTerm) << c.what;
    EXPECT_TRUE(range.notes.empty()) << c.what;
    const std::size_t points = c.step > 0 ? static_cast<std::size_t>(std::ceil((c.to - c.from) / c.step - 1e-9)) : 0;
    ASSERT_EQ(range.points.size(), points) << c.what;
    for (const loudness::Point& p : range.points) {
      const double end = std::min(p.from + c.step, c.to);
      double truePeak = loudness::kNoLevel, maxMomentary = loudness::kNoLevel, minMomentary = 1e9;
      int steps = 0;
      for (const Step& s : whole.steps) {
        if (s.time < p.from - 0.001 || s.time >= end - 0.001 || s.time > c.to - 0.099) continue;
        ++steps;
        truePeak = std::max({truePeak, s.truePeak[0], s.truePeak[1]});
        maxMomentary = std::max(maxMomentary, s.maxMomentary);
        if (s.maxMomentary > loudness::kNoLevel) minMomentary = std::min(minMomentary, s.maxMomentary);
      }
      ASSERT_NEAR(p.seconds, steps * 0.1, 1e-6) << c.what << " at " << p.from - c.from;
      ASSERT_EQ(p.truePeak, truePeak) << c.what << " at " << p.from - c.from;
      ASSERT_EQ(p.maxMomentary, maxMomentary) << c.what << " at " << p.from - c.from;
      if (minMomentary < 1e9) {
        ASSERT_EQ(p.minMomentary, minMomentary) << c.what << " at " << p.from - c.from;
      }
    }
  }
  EXPECT_FALSE(loudness::ReadRange(folder_, kMidnight + 1300, kMidnight + 1700, 0).summary.HasAudio());
}

TEST_F(FiguresReader, DamageIsSkippedWithANoteAndALinkIsNotFollowed) {
  // A byte changed in the middle of the first day's file.
  const std::string first = root_ + "2026-12-20/loudness.bin";
  const auto size = std::filesystem::file_size(first);
  {
    std::fstream file(first, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2));
    file.put('\x7f');
  }
  const loudness::RangeFigures range = loudness::ReadRange(folder_, kMidnight - 5400, kMidnight, 0);
  ASSERT_EQ(range.notes.size(), 1u);
  EXPECT_NE(range.notes[0].find("2026-12-20/loudness.bin"), std::string::npos) << range.notes[0];
  EXPECT_NEAR(range.summary.seconds, 5400 - 1, 0.01);  // one frame of ten steps gone
  // The second day's figures made a link to the first's: read as no figures.
  const std::string second = root_ + "2026-12-21/loudness.bin";
  std::filesystem::remove(second);
  std::filesystem::create_symlink(first, second);
  EXPECT_FALSE(loudness::ReadRange(folder_, kMidnight + 60, kMidnight + 2400, 0).summary.HasAudio());
}

TEST(FrameDecoderPieces, ThePiecesTheBytesComeInChangeNothing) {
  std::vector<Step> steps = Stream(kMidnight, 30, 2, 5);
  std::string bytes;
  for (std::size_t i = 0; i < steps.size(); i += 10) bytes += loudness::EncodeFrame(&steps[i], 10, 44100);
  bytes.at(700) = static_cast<char>(bytes.at(700) ^ 0x11);  // a damaged frame
  bytes.insert(2000, "garbage");   // bytes that are no frame
  bytes.resize(bytes.size() - 3);  // a last frame cut short
  const loudness::Figures whole = loudness::DecodeFigures(bytes, "f");
  ASSERT_EQ(whole.steps.size(), 270u);
  ASSERT_EQ(whole.notes.size(), 2u);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{183}, std::size_t{4096}}) {
    std::vector<Step> got;
    std::vector<std::string> notes;
    loudness::FrameDecoder decoder(
        "f", [&got](const Step& s, std::uint32_t) { got.push_back(s); }, &notes);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      decoder.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    decoder.Finish();
    ASSERT_EQ(got.size(), whole.steps.size()) << piece;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].time, whole.steps[i].time) << piece;
    EXPECT_EQ(notes, whole.notes) << piece;
  }
}

TEST_F(FiguresReader, TheLevelNowFromTheLastSteps) {
  const loudness::Figures whole = loudness::LoadFigures(root_, kMidnight, kMidnight + 86400);
  const auto mean = [&](double end, int count) {
    double sum = 0;
    int n = 0;
    for (const Step& s : whole.steps)
      if (s.time >= end - count * 0.1 - 0.001 && s.time < end - 0.001) sum += s.energy, ++n;
    EXPECT_EQ(n, count);
    return loudness::LoudnessOf(sum / count);
  };
  const double end = kMidnight + 2400;  // the last step's end
  struct Case {
    const char* what;
    double now;
    bool measuring;
  };
  for (const Case& c : {Case{"just after the last step", end + 1.5, true}, Case{"a minute later", end + 60, false},
                        Case{"long before", kMidnight - 3600, false}}) {
    const loudness::LevelNow level = loudness::ReadLevelNow(folder_, c.now);
    EXPECT_EQ(level.measuring, c.measuring) << c.what;
    if (!c.measuring) continue;
    EXPECT_NEAR(level.at, end, 1e-6);
    EXPECT_NEAR(level.momentary, mean(end, 4), 1e-9);
    EXPECT_NEAR(level.shortTerm, mean(end, 30), 1e-9);
    EXPECT_GT(level.truePeak, level.shortTerm);
  }
  // Within 3 s of a break there is no short-term loudness yet.
  std::filesystem::remove_all(root_ + "2026-12-21");
  loudness::FiguresWriter writer(root_);
  for (const Step& s : Stream(kMidnight + 600, 2, 1, 3)) writer.Add(s, 11025);
  writer.Stop();
  const loudness::LevelNow fresh = loudness::ReadLevelNow(folder_, kMidnight + 603);
  EXPECT_TRUE(fresh.measuring);
  EXPECT_GT(fresh.momentary, -50);
  EXPECT_EQ(fresh.shortTerm, loudness::kNoLevel);
}

TEST(ReadingRunSteps, StepByStepTheReadingsOfTheWholeSteps) {
  // Two streams with a break between, and a stretch that begins inside the first.
  std::vector<Step> steps = Stream(kMidnight, 20, 2, 7);
  const std::vector<Step> later = Stream(kMidnight + 25, 20, 2, 8);
  steps.insert(steps.end(), later.begin(), later.end());
  const std::vector<loudness::Reading> whole = loudness::Readings(steps, kMidnight + 4, kMidnight + 45);
  loudness::ReadingRun run;
  std::vector<loudness::Reading> got;
  for (const Step& s : steps) {
    const loudness::Reading r = run.Add(s);
    if (s.time >= kMidnight + 4 - 0.001) got.push_back(r);
  }
  ASSERT_EQ(got.size(), whole.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].time, whole[i].time) << i;
    ASSERT_EQ(got[i].continues, whole[i].continues) << i;
    ASSERT_NEAR(got[i].momentary, whole[i].momentary, 1e-9) << i;
    ASSERT_NEAR(got[i].shortTerm, whole[i].shortTerm, 1e-9) << i;
  }
}

}  // namespace
