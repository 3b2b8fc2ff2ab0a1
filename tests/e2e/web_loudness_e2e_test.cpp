// The loudness in quillop-web through the real programs: the logger records tones
// played into the private sound server, /metrics and /api/loudness/now say the level
// while they play, and
// /api/loudness gives for the stretch exactly what quillop-loudness prints for it,
// with points that follow the tones and say where there was no audio. And the
// route's refusals, each with what to ask instead.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

#include "EndToEnd.h"
#include "LoudnessSignals.h"
#include "Media.h"
#include "TempFolder.h"
#include "WebRun.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A local time as FROM and TO are written: 2026-12-20T14:25:00.
std::string LocalText(double time) {
  const auto t = static_cast<std::time_t>(std::floor(time));
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Every value of a key in JSON text, as written ("null" included), with or without a space after the colon.
std::vector<std::string> Values(const std::string& json, const std::string& key) {
  std::vector<std::string> values;
  const std::regex pattern("\"" + key + "\": ?(-?[0-9.]+|null)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), pattern); it != std::sregex_iterator(); ++it)
    values.push_back((*it)[1]);
  return values;
}

// Each point's seconds of audio.
std::vector<std::string> PointSeconds(const std::string& json) {
  std::vector<std::string> values;
  const std::regex pattern("\\{\"startMs\":[0-9]+,\"seconds\":([0-9.]+)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), pattern); it != std::sregex_iterator(); ++it)
    values.push_back((*it)[1]);
  return values;
}

double Metric(const std::string& text, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("\n" + name + "\\{[^}]*\\} (-?[0-9.]+|-Inf)"))) return NAN;
  return match[1] == "-Inf" ? -INFINITY : std::stod(match[1]);
}

class WebLoudness : public ProgramEndToEnd {
 protected:
  void SetUp() override {
    ProgramEndToEnd::SetUp();
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};

TEST_F(WebLoudness, ARecordingsFiguresAreQuillopLoudnessesAndMetricsSayTheLevelNow) {
  // 8 s at -23 LUFS, 6 s at -33, 6 s at -23 (stereo 1 kHz sines, as Tech 3341's).
  const fs::path wav = folder_.parent_path() / "levels.wav";
  signals::WriteWav(wav.string(), signals::Tones({{8, -23}, {6, -33}, {6, -23}}, 44100, 2), 44100, 2);
  const double started = static_cast<double>(std::time(nullptr));
  ProgramRun logger;
  ASSERT_TRUE(logger.Start(QUILLOP_BINARY, {"/auto", "/st", "/br 128", "/dp", "/log", folder_.string()},
                           {{"TZ", "Europe/Berlin"}}, StderrPath()));
  std::this_thread::sleep_for(1500ms);
  WebRun web;
  ASSERT_TRUE(web.Start({"--log", folder_.string()}, (folder_.parent_path() / "web.err").string()));
  ASSERT_TRUE(pulse_.Play(wav.string()).Ok());

  // While the first tone plays, /metrics has its level (momentary from 0.4 s into it,
  // short-term from 3 s), and the hour's integrated loudness.
  std::string metrics;
  bool heard = false;
  for (const auto end = std::chrono::steady_clock::now() + 20s; !heard && std::chrono::steady_clock::now() < end;) {
    metrics = Get(web.Port(), "/metrics").body;
    heard = Metric(metrics, "quillop_loudness_measuring") == 1 &&
            std::fabs(Metric(metrics, "quillop_loudness_momentary_lufs") + 23) < 0.3 &&
            std::fabs(Metric(metrics, "quillop_loudness_short_term_lufs") + 23) < 0.3;
    if (!heard) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(heard) << metrics;
  EXPECT_FALSE(std::isnan(Metric(metrics, "quillop_loudness_hour_integrated_lufs"))) << metrics;
  // So does /api/loudness/now, for a wall's tile.
  const std::string now = Get(web.Port(), "/api/loudness/now").body;
  EXPECT_NE(now.find("\"measuring\":true"), std::string::npos) << now;
  ASSERT_EQ(Values(now, "momentary_lufs").size(), 1u) << now;
  EXPECT_NE(Values(now, "momentary_lufs")[0], "null") << now;
  ASSERT_TRUE(pulse_.WaitForPlayback(40));
  std::this_thread::sleep_for(1500ms);
  logger.Signal(SIGTERM);
  ASSERT_EQ(logger.Wait(20), 0) << logger.Output();
  const double stopped = static_cast<double>(std::time(nullptr));

  // The stretch from before the logger started to after it stopped, at 1 s.
  const std::string from = LocalText(started - 5), to = LocalText(stopped + 2);
  const RawResponse answer = Get(web.Port(), "/api/loudness?from=" + from + "&to=" + to + "&step=1");
  ASSERT_EQ(answer.status, 200) << answer.body;
  int status = -1;
  std::string errors;
  const std::string tool =
      RunAndCapture({QUILLOP_LOUDNESS_BINARY, "--json", "--log", folder_.string(), from, to}, &status, &errors);
  ASSERT_EQ(status, 0) << errors;
  for (const char* key : {"integrated_lufs", "range_lu", "true_peak_dbtp", "max_momentary_lufs", "max_short_term_lufs",
                          "seconds"}) {
    const std::vector<std::string> ours = Values(answer.body, key), theirs = Values(tool, key);
    ASSERT_FALSE(ours.empty()) << key << "\n" << answer.body.substr(0, 600);
    ASSERT_EQ(theirs.size(), 1u) << key << "\n" << tool;
    EXPECT_EQ(std::stod(ours[0]), std::stod(theirs[0])) << key << "\n" << tool;
  }
  EXPECT_GT(std::stod(Values(answer.body, "integrated_lufs")[0]), -25.0);
  EXPECT_LT(std::stod(Values(answer.body, "integrated_lufs")[0]), -23.0);

  // One point a second: the tones' levels where they were, and no audio before the logger ran.
  const std::vector<std::string> seconds = PointSeconds(answer.body);
  ASSERT_EQ(seconds.size(), static_cast<std::size_t>(stopped + 2 - (started - 5))) << answer.body.substr(0, 600);
  EXPECT_EQ(seconds.front(), "0");
  int at23 = 0, at33 = 0;
  for (const std::string& level : Values(answer.body, "short_term_lufs")) {
    if (level == "null") continue;
    at23 += std::fabs(std::stod(level) + 23) < 0.2;
    at33 += std::fabs(std::stod(level) + 33) < 0.2;
  }
  EXPECT_GE(at23, 6) << answer.body;
  EXPECT_GE(at33, 2) << answer.body;
}

TEST(WebLoudnessRoute, RefusalsSayWhatToAskInsteadAndAStretchWithoutFiguresIsNoAudio) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const std::string root = MakeTempFolder("web-loudness");
  fs::create_directories(root + "/audiolog/2026-12-20");
  WebRun web;
  ASSERT_TRUE(web.Start({"--channel", "fm=" + root}, root + "/web.err"));
  struct Case {
    std::string query;
    int status;
    std::string says;
  };
  for (const Case& c : {Case{"from=soon&to=2026-12-20T11:00", 400, "FROM "},
                        Case{"from=2026-12-20T11:00&to=2026-12-20T10:00", 400, "TO is not after FROM"},
                        Case{"from=2026-12-20T10:00&to=2026-12-20T11:00&step=0.05", 400, "0.1 or more"},
                        Case{"from=2026-12-20T00:00&to=2026-12-21T00:00&step=1", 400, "give a step of 28.8 s or more"},
                        Case{"from=2026-12-20T00:00&to=2026-12-28T00:00", 413, "At most 7 days"},
                        Case{"from=2026-12-20T10:00&to=2026-12-20T10:01&step=20", 200, "\"integrated_lufs\":null"}}) {
    const RawResponse answer = Get(web.Port(), "/api/loudness?" + c.query);
    EXPECT_EQ(answer.status, c.status) << c.query << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.says), std::string::npos) << c.query << ": " << answer.body;
  }
  // The same under the channel's own path; none under another's.
  const std::string none =
      Get(web.Port(), "/c/fm/api/loudness?from=2026-12-20T10:00&to=2026-12-20T10:01&step=20").body;
  EXPECT_NE(none.find("\"seconds\":0,\"no_audio_seconds\":60"), std::string::npos) << none;
  EXPECT_EQ(PointSeconds(none), (std::vector<std::string>{"0", "0", "0"})) << none;
  EXPECT_EQ(Get(web.Port(), "/c/am/api/loudness?from=2026-12-20T10:00&to=2026-12-20T10:01").status, 404);
  // Nothing measuring now: said, with no levels.
  EXPECT_EQ(Get(web.Port(), "/c/fm/api/loudness/now").body,
            "{\"measuring\":false,\"momentary_lufs\":null,\"short_term_lufs\":null,\"sample_peak_dbfs\":null,"
            "\"true_peak_dbtp\":null}");
  fs::remove_all(root);
}

}  // namespace
