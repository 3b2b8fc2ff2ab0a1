// quillop-loudness end to end: figures written by the logger's own writer into day
// folders either side of a midnight, read by the real executable as text, JSON and
// CSV, per clock period, against a target, and drawn as SVG and PNG.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "FileText.h"
#include "LoudnessSignals.h"
#include "Media.h"
#include "TempFolder.h"
#include "journal/Journal.h"
#include "loudness/FiguresWriter.h"
#include "loudness/LoudnessMeter.h"
#include "loudness/Stretch.h"

namespace {

// The offset is written out because this constant is initialised before SetUp sets the time zone.
const double kMidnight = *journal::ParseTime("2026-12-21T00:00:00.000+01:00");

// Collects the values of one key in the order they stand in the text, so with --every the index is
// the row's. A key that is absent gives an empty vector, so check the size before indexing.
std::vector<double> Numbers(const std::string& text, const std::string& key) {
  std::vector<double> values;
  const std::regex pattern("\"" + key + "\": (-?[0-9.]+|null)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    // A null keeps its place as kNoLevel; skipping it would shift the later rows.
    values.push_back((*it)[1] == "null" ? loudness::kNoLevel : std::stod((*it)[1]));
  }
  return values;
}

class LoudnessTool : public ::testing::Test {
 protected:
  // The times handed to the tool carry no offset, so the zone is fixed here to make them agree
  // with kMidnight.
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    root_ = MakeTempFolder("loudness-tool");
    ASSERT_FALSE(root_.empty());
    std::filesystem::create_directories(root_ + "/audiolog");
    // 23:59:10 to 23:59:40 at -23 LUFS; nothing for ten seconds (the logger was off);
    // 23:59:50 to 00:00:50 at -30 LUFS, across the midnight.
    loudness::FiguresWriter writer(root_ + "/audiolog/");
    // Each call has a meter of its own, so nothing measured before the gap runs on into the tone
    // after it. Every step goes both to the files and to steps_, which lets a test compare what
    // the tool reads with what was measured.
    const auto add = [&](double start, double seconds, double dbfs) {
      loudness::LoudnessMeter meter;
      meter.Begin(44100, 2);
      const auto samples = signals::Tones({{seconds, dbfs}}, 44100, 2);
      // The samples are interleaved stereo, so half their number is the frames. A block of 4410
      // frames is 0.1 s: 30 s make 300 blocks. The seconds must be a whole number of tenths, or
      // the last block would read past the end.
      for (std::size_t at = 0; at < samples.size() / 2; at += 4410) {
        for (const loudness::Step& s : meter.Add(samples.data() + 2 * at, 4410, start + at / 44100.0, true)) {
          writer.Add(s, 44100);
          steps_.push_back(s);
        }
      }
      writer.Flush();
    };
    add(kMidnight - 50, 30, -23);
    add(kMidnight - 10, 60, -30);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Joins standard error behind standard output, so one string serves to check both results and
  // refusals.
  std::string Run(std::vector<std::string> arguments, int* status) {
    arguments.insert(arguments.begin(), {QUILLOP_LOUDNESS_BINARY, "--log", root_});
    std::string errors;
    std::string out = RunAndCapture(arguments, status, &errors);
    return out + errors;
  }
  std::string root_;
  std::vector<loudness::Step> steps_;
};

TEST_F(LoudnessTool, AStretchAcrossMidnightAsAMeterFedItWouldSayIt) {
  int status = -1;
  const std::string json = Run({"--json", "2026-12-20 23:59:00", "2026-12-21 00:01:00"}, &status);
  ASSERT_EQ(status, 0) << json;
  // The reference comes from the steps in memory, over the same two minutes the tool is asked for.
  const loudness::Summary expected = loudness::Summarize(steps_, kMidnight - 60, kMidnight + 60);
  ASSERT_EQ(Numbers(json, "integrated_lufs").size(), 1u) << json;
  // Leaves room for a figure rounded to one decimal, which is off by up to 0.05.
  EXPECT_NEAR(Numbers(json, "integrated_lufs")[0], expected.integrated, 0.051);
  // By energy: (30 * 10^-2.3 + 60 * 10^-3) / 90 = 0.00234, which is -26.3 dB. The relative gate,
  // 10 LU below the ungated level, lies under -30, so both tones count.
  EXPECT_NEAR(Numbers(json, "integrated_lufs")[0], -26.3, 0.1);  // 30 s at -23 and 60 s at -30, gated together
  EXPECT_NEAR(Numbers(json, "range_lu")[0], 7.0, 0.2);
  EXPECT_NEAR(Numbers(json, "max_momentary_lufs")[0], -23.0, 0.1);
  EXPECT_NEAR(Numbers(json, "max_short_term_lufs")[0], -23.0, 0.1);
  EXPECT_NEAR(Numbers(json, "true_peak_dbtp")[0], -23.0, 0.2);
  // 30 s and 60 s of the 120 s asked for; the gap and the empty ends add nothing.
  EXPECT_NEAR(Numbers(json, "seconds")[0], 90.0, 0.15);
  EXPECT_NE(json.find("\"from\": \"2026-12-20T23:59:00.000+01:00\""), std::string::npos) << json;
}

TEST_F(LoudnessTool, RowsPerPeriodMarkTheTargetAndSayWhereThereWasNoAudio) {
  int status = -1;
  const std::string json = Run({"--json", "--every", "30s", "--target", "-23", "--tolerance", "1",
                                "2026-12-20 23:59:00", "2026-12-21 00:01:30"},
                               &status);
  ASSERT_EQ(status, 0) << json;
  // 23:59:00, :30, 00:00:00, :30, 00:01:00: the first half-minute holds 20 s at -23.
  const std::vector<double> integrated = Numbers(json, "integrated_lufs");
  const std::vector<double> seconds = Numbers(json, "seconds");
  ASSERT_EQ(integrated.size(), 5u) << json;
  EXPECT_NEAR(integrated[0], -23.0, 0.1);
  EXPECT_NEAR(seconds[0], 20.0, 0.15);
  EXPECT_NEAR(integrated[2], -30.0, 0.1);
  EXPECT_NEAR(seconds[2], 30.0, 0.15);
  EXPECT_EQ(integrated[4], loudness::kNoLevel);  // 00:01:00 to 00:01:30: no audio, not silence
  EXPECT_EQ(seconds[4], 0.0);
  const std::regex outside("\"outside_target\": (true|false)");
  std::vector<std::string> marks;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), outside); it != std::sregex_iterator(); ++it)
    marks.push_back((*it)[1]);
  // The second row holds 10 s at -23 and 10 s at -30, about -25.2 LUFS, so it misses -23 by more
  // than the tolerance of 1. The last row has no level to judge and stays unmarked.
  EXPECT_EQ(marks, (std::vector<std::string>{"false", "true", "true", "true", "false"}));

  const std::string text = Run({"--every", "1m", "--target", "-23", "2026-12-20 23:59:00", "00:02"}, &status);
  EXPECT_EQ(status, 1) << text;  // TO without a date is on FROM's day, before FROM
  const std::string table = Run({"--every", "1m", "--target", "-23", "2026-12-20 23:59:00", "2026-12-21 00:02"}, &status);
  ASSERT_EQ(status, 0) << table;
  EXPECT_NE(table.find("2026-12-21 00:01:00  2026-12-21 00:02:00  no audio"), std::string::npos) << table;
  // The second minute holds only the tone at -30, 7 LU below the target.
  EXPECT_NE(table.find("OUTSIDE TARGET"), std::string::npos) << table;
  EXPECT_NE(table.find("not counted as silence"), std::string::npos) << table;

  const std::string csv = Run({"--csv", "--every", "1m", "2026-12-20 23:59:00", "2026-12-21 00:02"}, &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(csv);
  std::string header, line;
  std::getline(lines, header);
  EXPECT_EQ(header, "from,to,integrated_lufs,range_lu,true_peak_dbtp,max_momentary_lufs,max_short_term_lufs,seconds");
  int rows = 0;
  while (std::getline(lines, line)) ++rows;
  // The third minute has no audio but still gets its row.
  EXPECT_EQ(rows, 3);
}

TEST_F(LoudnessTool, PlotsAsSvgAndPngButNeverIntoTheLogFolder) {
  int status = -1;
  const std::string svg = root_ + "/hour.svg", png = root_ + "/hour.png";
  Run({"--plot", svg, "--target", "-23", "2026-12-20 23:59:00", "2026-12-21 00:01:00"}, &status);
  ASSERT_EQ(status, 0);
  const std::string text = FileText(svg);
  EXPECT_NE(text.find("<polyline"), std::string::npos);
  EXPECT_NE(text.find("stroke-dasharray"), std::string::npos);  // the target line
  EXPECT_NE(text.find("integrated -26.3 LUFS"), std::string::npos);
  const std::string out = Run({"--plot", png, "2026-12-20 23:59:00", "2026-12-21 00:01:00"}, &status);
  ASSERT_EQ(status, 0) << out;
  std::ifstream picture(png, std::ios::binary);
  char magic[8] = {};
  picture.read(magic, 8);
  // A PNG file begins with the byte 0x89, then these three letters.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  EXPECT_GT(std::filesystem::file_size(png), 2000u);

  const std::string refused =
      Run({"--plot", root_ + "/audiolog/2026-12-20/x.svg", "2026-12-20 23:59:00", "2026-12-21 00:01"}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(refused.find("inside the log folder"), std::string::npos) << refused;
  // The message alone would not show that the tool refused before creating the file.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/audiolog/2026-12-20/x.svg"));
}

}  // namespace
