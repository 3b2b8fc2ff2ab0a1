// Loudness through the real logger and the private sound server: tone levels of EBU
// Tech 3341 played into the capture, measured by quillop across a split at midnight
// (a shifted clock), stored beside the recordings, written into each recording's
// journal end line, and read back by the real quillop-loudness; and a mono logger
// in Stop Write that measures without writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "EndToEnd.h"
#include "JournalLines.h"
#include "LoudnessSignals.h"
#include "SteppedClock.h"
#include "loudness/Figures.h"
#include "loudness/Stretch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double JsonNumber(const std::string& json, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + key + "\": (-?[0-9.]+)"))) return NAN;
  return std::stod(match[1]);
}

class LoudnessEndToEnd : public ProgramEndToEnd {
 protected:
  void SetUp() override {
    ProgramEndToEnd::SetUp();
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};

TEST_F(LoudnessEndToEnd, MeasuredAcrossASplitAtMidnightAndReadBackOverTheStretch) {
  // 6 s at -23 LUFS, 6 s at -33, 6 s at -23 (stereo sines of 1 kHz, as Tech 3341's).
  const fs::path signal = folder_.parent_path() / "levels.wav";
  signals::WriteWav(signal.string(), signals::Tones({{6, -23}, {6, -33}, {6, -23}}, 44100, 2), 44100, 2);
  const double midnight = *journal::ParseTime("2026-12-21T00:00:00.000+01:00");
  SteppedClock clock(folder_.parent_path() / "faketime.rc", static_cast<std::time_t>(midnight) - 10);
  ProgramRun program;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/auto", "/st", "/br 128", "/dp", "/log", folder_.string()},
                            clock.Env("Europe/Berlin"), StderrPath()));
  std::this_thread::sleep_until(started + 1500ms);
  ASSERT_TRUE(pulse_.Play(signal.string()).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(26));
  std::this_thread::sleep_for(1500ms);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  const fs::path before = folder_ / "audiolog" / "2026-12-20", after = folder_ / "audiolog" / "2026-12-21";
  ASSERT_TRUE(fs::exists(before / loudness::kFiguresFileName)) << program.Output();
  ASSERT_TRUE(fs::exists(after / loudness::kFiguresFileName)) << program.Output();
  // Each recording's end line carries its loudness: the first holds -23 and some -33,
  // the second the rest.
  for (const fs::path& day : {before, after}) {
    int ends = 0;
    for (const journal::Event& e : JournalEvents(day.string())) {
      if (e.kind != journal::EventKind::End) continue;
      ++ends;
      ASSERT_TRUE(e.loudness) << journal::FormatLine(e);
      EXPECT_GT(e.loudness->integrated, -26.0) << journal::FormatLine(e);
      EXPECT_LT(e.loudness->integrated, -22.8) << journal::FormatLine(e);
      // The peak of the sines; a player that falls behind on a loaded machine cuts a
      // sine off, and the cut rings above it (that is in the audio the logger got).
      EXPECT_GE(e.loudness->truePeak, -23.3) << journal::FormatLine(e);
      EXPECT_LE(e.loudness->truePeak, -21.5) << journal::FormatLine(e);
    }
    EXPECT_EQ(ends, 1) << day;
  }

  // The whole stretch, as a meter fed it: the silence around the tones is below the
  // gates; 12 s at -23 and 6 s at -33 give -24.55 LUFS, a range of about 10 LU.
  std::string errors;
  int status = -1;
  const std::string json = RunAndCapture({QUILLOP_LOUDNESS_BINARY, "--json", "--log", folder_.string(),
                                          "2026-12-20 23:59:50", "2026-12-21 00:00:30"},
                                         &status, &errors);
  ASSERT_EQ(status, 0) << errors;
  EXPECT_NEAR(JsonNumber(json, "integrated_lufs"), -24.55, 0.15) << json;
  EXPECT_NEAR(JsonNumber(json, "range_lu"), 10.0, 1.0) << json;
  EXPECT_NEAR(JsonNumber(json, "max_momentary_lufs"), -23.0, 0.15) << json;
  EXPECT_NEAR(JsonNumber(json, "max_short_term_lufs"), -23.0, 0.15) << json;
  EXPECT_GE(JsonNumber(json, "true_peak_dbtp"), -23.3) << json;
  EXPECT_LE(JsonNumber(json, "true_peak_dbtp"), -21.5) << json;
  EXPECT_GT(JsonNumber(json, "seconds"), 18.0) << json;  // measured from the start, sound or not
}

TEST_F(LoudnessEndToEnd, AMonoLoggerMeasuresWithoutWritingAsBs1770MeasuresOneChannel) {
  // Stop Write: no recording, but the line's loudness is kept. One channel of a
  // -23 dBFS sine reads -26.0 LUFS (no +3 dB for mono).
  const fs::path signal = folder_.parent_path() / "mono.wav";
  signals::WriteWav(signal.string(), signals::Tones({{8, -23}}, 44100, 2), 44100, 2);
  ProgramRun program;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/br 8", "/log", folder_.string()}, {{"TZ", "Europe/Berlin"}},
                            StderrPath()));
  std::this_thread::sleep_until(started + 1500ms);
  const double playedAt = static_cast<double>(std::time(nullptr));
  ASSERT_TRUE(pulse_.Play(signal.string()).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(16));
  std::this_thread::sleep_for(1s);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();
  EXPECT_TRUE(Recordings(folder_).empty());
  const loudness::Figures figures = loudness::LoadFigures((folder_ / "audiolog").string() + "/", playedAt - 5, playedAt + 20);
  ASSERT_FALSE(figures.steps.empty()) << program.Output();
  EXPECT_EQ(figures.steps.front().channels, 1);
  EXPECT_EQ(figures.sampleRates.front(), 11025u);
  EXPECT_FALSE(figures.steps.front().writing);
  const loudness::Summary summary = loudness::Summarize(figures.steps, playedAt - 5, playedAt + 20);
  EXPECT_NEAR(summary.integrated, -26.0, 0.15);
  EXPECT_NEAR(summary.maxMomentary, -26.0, 0.15);
  EXPECT_GE(summary.truePeak, -23.3);
  EXPECT_LE(summary.truePeak, -21.5);
}

}  // namespace
