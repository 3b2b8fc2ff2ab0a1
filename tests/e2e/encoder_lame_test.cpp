// The encoder through the real lame: a tone written in 0.1 s buffers comes back,
// decoded, as the same tone, and the file carries the tags of its start moment,
// read alike by id3v2 and by ffmpeg's reader.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EncoderFolder.h"
#include "Media.h"
#include "encoder/Encoder.h"
#include "platform/Seams.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kDecodeRate = 44100;

std::string Output(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    pclose(pipe);
  }
  return output;
}

std::string Quoted(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The file decoded to mono 16-bit samples at kDecodeRate.
std::vector<std::int16_t> Decode(const std::string& path) {
  const std::string raw = Output("ffmpeg -v error -i " + Quoted(path) + " -ac 1 -ar " + std::to_string(kDecodeRate) +
                                 " -f s16le - 2>/dev/null");
  std::vector<std::int16_t> samples(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                           (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8));
  return samples;
}

struct ToneCase {
  int channels;
  std::uint32_t rate;
  std::int16_t bitRate;
};

class EncoderLameTest : public ::testing::TestWithParam<ToneCase>, protected EncoderFolder {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpEncoder("quillop-lame", ""));  // the real one: beside the program or on PATH
    fs::create_directory(root_ + "/on air");
    Record.LogFolder = root_ + "/on air/audiolog/";  // a blank in the path
  }
  void TearDown() override { TearDownEncoder(10000); }
};

TEST_P(EncoderLameTest, TwoSecondsOfToneComeBackTaggedAndUnchanged) {
  const ToneCase c = GetParam();
  Record.BitRate = c.bitRate;
  Record.WaveFormat = {1,
                       static_cast<std::uint16_t>(c.channels),
                       c.rate,
                       c.rate * static_cast<std::uint32_t>(c.channels) * 2,
                       static_cast<std::uint16_t>(c.channels * 2),
                       16,
                       0};
  const auto framesPerBuffer = static_cast<std::size_t>(conv::RoundHalfEven(c.rate * 0.1));
  Record.BufferBytes = static_cast<std::int32_t>(framesPerBuffer) * c.channels * 2;

  ASSERT_EQ(StartEncoder(), kTrue) << (messages_.shown.empty() ? "" : messages_.shown[0]);
  const std::string output = LastOutputPath();
  EXPECT_EQ(output, Record.LogFolder + "2024-03-07/13-05-09.mp3");

  // A 1 kHz sine at half scale, little-endian, channels interleaved, in twenty 0.1 s buffers.
  std::size_t frame = 0;
  for (int buffer = 0; buffer < 20; ++buffer) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < framesPerBuffer; ++i, ++frame) {
      const double phase = 2.0 * M_PI * 1000.0 * static_cast<double>(frame) / c.rate;
      const auto sample = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(phase)));
      for (int ch = 0; ch < c.channels; ++ch) {
        bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
      }
    }
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(Record.BufferBytes));
    ASSERT_NE(EncoderAlive(), kFalse);
    std::int32_t written = 0;
    ASSERT_NE(WriteToEncoder(bytes.data(), Record.BufferBytes, written), 0) << "buffer " << buffer;
    ReapEncoders();
    std::this_thread::sleep_for(5ms);
  }
  StopWriting();
  WaitForEncoders(10000);
  EXPECT_EQ(EncodersRunning(), 0);
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(messages_.notes.empty()) << messages_.notes[0];
  // The recording is reported finished, with every byte delivered.
  const std::vector<FinishedRecording> finished = TakeFinishedRecordings();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].outputPath, output);
  EXPECT_TRUE(finished[0].endedNormally);
  EXPECT_EQ(finished[0].exitText, "exit status 0");
  EXPECT_EQ(finished[0].bytesFed, 20u * static_cast<std::uint64_t>(Record.BufferBytes));
  EXPECT_EQ(finished[0].bytesDropped, 0u);

  const std::vector<std::int16_t> samples = Decode(output);
  const double seconds = static_cast<double>(samples.size()) / kDecodeRate;
  EXPECT_GT(seconds, 1.95);
  EXPECT_LT(seconds, 2.5);  // the encoder adds a little padding
  ASSERT_GT(samples.size(), static_cast<std::size_t>(kDecodeRate));

  // The middle second: away from the encoder's start-up and padding.
  const std::size_t from = samples.size() / 2 - kDecodeRate / 2;
  const std::size_t to = from + kDecodeRate;
  int crossings = 0;
  double sumSquares = 0;
  int peak = 0;
  for (std::size_t i = from; i < to; ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    sumSquares += static_cast<double>(samples[i]) * samples[i];
    peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  }
  const double rms = std::sqrt(sumSquares / kDecodeRate);
  EXPECT_NEAR(crossings / 2.0, 1000.0, 30.0);          // ~1 kHz
  EXPECT_NEAR(rms, 16384.0 / std::sqrt(2.0), 1500.0);  // half scale, not noise at full scale
  EXPECT_GT(peak, 13000);
  EXPECT_LT(peak, 20000);

  const std::string tags = Output("id3v2 -l " + Quoted(output));
  EXPECT_NE(tags.find("TPE1 (Lead performer(s)/Soloist(s)): Date:_2024-03-07\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TIT2 (Title/songname/content description): Time:_13-05-09\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TALB (Album/Movie/Show title): AudioLog_Radio_Velmora_99.9_FM\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("COMM (Comments): ()[eng]: https://www.radio-velmora.example\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TYER (Year): 2024\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TCON (Content type): Soundtrack"), std::string::npos) << tags;

  // ffmpeg's reader takes every tag, the comment too, and has nothing to warn about.
  std::string warnings;
  const std::string probed = RunAndCapture(
      {"ffprobe", "-v", "warning", "-show_entries", "format_tags", "-of", "default=noprint_wrappers=1", output},
      nullptr, &warnings);
  // The one remark allowed is about the stream, not the tags: at 11025 Hz ffmpeg
  // estimates the duration from the bit rate.
  std::string otherWarnings;
  std::istringstream warningLines(warnings);
  for (std::string line; std::getline(warningLines, line);)
    if (line.find("Estimating duration from bitrate") == std::string::npos) otherWarnings += line + "\n";
  EXPECT_EQ(otherWarnings, "");
  EXPECT_NE(probed.find("TAG:comment=https://www.radio-velmora.example\n"), std::string::npos) << probed;
  EXPECT_NE(probed.find("TAG:artist=Date:_2024-03-07\n"), std::string::npos) << probed;
  EXPECT_NE(probed.find("TAG:title=Time:_13-05-09\n"), std::string::npos) << probed;
  EXPECT_NE(probed.find("TAG:album=AudioLog_Radio_Velmora_99.9_FM\n"), std::string::npos) << probed;
  EXPECT_NE(probed.find("TAG:genre=Soundtrack\n"), std::string::npos) << probed;
  EXPECT_NE(probed.find("TAG:date=2024\n"), std::string::npos) << probed;
}

INSTANTIATE_TEST_SUITE_P(Formats, EncoderLameTest,
                         ::testing::Values(ToneCase{1, 11025, 8}, ToneCase{2, 22050, 64}, ToneCase{2, 44100, 144}),
                         [](const auto& info) {
                           return std::to_string(info.param.channels) + "ch_" + std::to_string(info.param.rate) +
                                  "Hz_" + std::to_string(info.param.bitRate) + "kbps";
                         });

}  // namespace
