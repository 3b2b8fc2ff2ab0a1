// The real program end to end: quillop on the offscreen platform, capturing from
// the private sound server through ALSA's default device, encoding with the real
// lame, under a clock shifted so that a file boundary comes within seconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "EndToEnd.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, arguments, ShiftedClockEnv("2024-03-07 13:04:55"), StderrPath()));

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
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("13-04-5[5-7]\\.mp3"))) << files[0].filename();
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
    // Every tag is read by ffmpeg's reader without a complaint, and by id3v2.
    EXPECT_EQ(facts.tags["comment"], "https://www.radio-velmora.example") << file;
    EXPECT_EQ(facts.tags["title"], "Time:_" + file.stem().string()) << file;
    EXPECT_EQ(facts.tags["artist"], "Date:_2024-03-07") << file;
    EXPECT_EQ(facts.tags["genre"], "Soundtrack") << file;
    EXPECT_EQ(facts.tags["date"], "2024") << file;
    EXPECT_EQ(facts.complaints, "") << file;
    const std::string id3 = RunAndCapture({"id3v2", "-l", file.string()});
    EXPECT_NE(id3.find("COMM (Comments): ()[eng]: https://www.radio-velmora.example\n"), std::string::npos) << id3;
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
