// The real program end to end: quillop on the offscreen platform, capturing from
// the private sound server through ALSA's default device, encoding with the real
// lame, under a clock shifted so that a file boundary comes within seconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "Media.h"
#include "PrivatePulse.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Seconds of a file in which the decoded signal is clearly above silence, in 10 ms steps.
double SoundingSeconds(const DecodedAudio& audio, int threshold = 2000) {
  if (!audio.ok) return 0;
  const std::size_t step = static_cast<std::size_t>(audio.sampleRate / 100) * static_cast<std::size_t>(audio.channels);
  double seconds = 0;
  for (std::size_t at = 0; at + step <= audio.samples.size(); at += step) {
    int peak = 0;
    for (std::size_t k = at; k < at + step; ++k) peak = std::max(peak, std::abs(static_cast<int>(audio.samples[k])));
    if (peak > threshold) seconds += 0.01;
  }
  return seconds;
}

std::vector<fs::path> Recordings(const fs::path& logFolder) {
  std::vector<fs::path> files;
  if (!fs::exists(logFolder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(logFolder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".mp3") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class ProgramEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FakeTimeLibrary().empty()) << "libfaketime is missing; scripts/setup.sh installs it";
    const platform::Result started = pulse_.Start();
    ASSERT_TRUE(started.Ok()) << started.text;
    folder_ = fs::path(pulse_.Folder()) / "logs";
    fs::create_directories(folder_);
  }

  PrivatePulse pulse_;
  fs::path folder_;
};

struct Format {
  std::vector<std::string> switches;
  int fileSampleRate;  // what lame writes (it resamples low bitrates)
  int channels;
  int bitRateKbps;
};

class ProgramFormats : public ProgramEndToEnd, public ::testing::WithParamInterface<Format> {};

// Auto mode with a pause time of 5 s, started at 13:04:55: the first file opens at
// once, a tone of 8 s crosses the 13:05:00 boundary, the silence after it closes the
// file, a second tone opens a new one, and SIGTERM closes the window.
TEST_P(ProgramFormats, SplitsAtTheBoundaryPausesOnSilenceAndLeavesCompleteFiles) {
  const Format& format = GetParam();
  std::vector<std::string> arguments{"/auto", "/sec 5", "/log", folder_.string()};
  arguments.insert(arguments.end(), format.switches.begin(), format.switches.end());
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, arguments, ShiftedClockEnv("2024-03-07 13:04:55"),
                            (folder_ / "stderr.txt").string()));

  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(started + 1500ms);
  ASSERT_TRUE(pulse_.PlayTone(1000, 8, 0.5).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(12));
  // Silence of more than the pause time, then the sound comes back.
  std::this_thread::sleep_for(7500ms);
  ASSERT_TRUE(pulse_.PlayTone(1000, 3, 0.5).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(6));
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  const auto files = Recordings(folder_ / "audiolog");
  ASSERT_EQ(files.size(), 3u) << program.Output();
  const fs::path day = folder_ / "audiolog" / "2024-03-07";
  EXPECT_EQ(files[0].parent_path(), day);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("13-04-5[5-7]\\.mp3")))
      << files[0].filename();
  EXPECT_EQ(files[1].filename(), "13-05-00.mp3");
  EXPECT_TRUE(std::regex_match(files[2].filename().string(), std::regex("13-05-(1[0-9]|2[0-5])\\.mp3")))
      << files[2].filename();

  std::vector<DecodedAudio> decoded;
  for (const auto& file : files) {
    StreamFacts facts = ProbeMp3(file.string());
    ASSERT_TRUE(facts.ok) << file;
    EXPECT_EQ(facts.sampleRate, format.fileSampleRate) << file;
    EXPECT_EQ(facts.channels, format.channels) << file;
    EXPECT_EQ(facts.bitRateKbps, format.bitRateKbps) << file;
    EXPECT_EQ(facts.tags["album"], "AudioLog_Radio_Velmora_99.9_FM");
    decoded.push_back(DecodeMp3(file.string()));
    ASSERT_TRUE(decoded.back().ok) << file;
    EXPECT_NEAR(ToneFrequency(decoded.back()), 1000, 60) << file;
    EXPECT_NEAR(PeakOf(decoded.back()), 16384, 16384 * 0.25) << file;
  }
  // No audio is missing across the split: the 8 s tone is whole in the two files.
  EXPECT_NEAR(SoundingSeconds(decoded[0]) + SoundingSeconds(decoded[1]), 8.0, 0.35);
  // The split comes inside the tone: both sides of it hold sound.
  EXPECT_GT(SoundingSeconds(decoded[0]), 2.0);
  EXPECT_GT(SoundingSeconds(decoded[1]), 1.0);
  // The second file ends after more than the pause time of silence.
  EXPECT_GT(decoded[1].Seconds() - SoundingSeconds(decoded[1]), 5.0);
  // The returning sound was recorded from within about a second of its start.
  EXPECT_GT(SoundingSeconds(decoded[2]), 1.8);
}

INSTANTIATE_TEST_SUITE_P(Formats, ProgramFormats,
                         ::testing::Values(Format{{}, 8000, 1, 8}, Format{{"/st", "/br 128"}, 44100, 2, 128}),
                         [](const auto& info) { return info.index == 0 ? std::string("Mono8") : "Stereo128"; });

}  // namespace
