// The fingerprints: their file format (frames back as written, a damaged frame skipped
// with a note, a torn tail left out), the spot's preparation and its refusals, and
// the search through the logger's own fingerprinting (the sink's thread side fed
// capture blocks, its writer, the reader and the matcher): spots put over a
// programme at odd frames and other levels, in both capture formats, given as WAV
// and as an 8 kbit/s MP3, found where they aired, twice in a minute twice, and a
// spot that never aired found nowhere.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <map>

#include "Media.h"
#include "SpotSignals.h"
#include "TempFolder.h"
#include "fingerprint/Printing.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/Matcher.h"
#include "fingerprint/PrintFile.h"
#include "fingerprint/Search.h"
#include "journal/Journal.h"
#include "platform/AudioFile.h"

namespace {

using fingerprint::PrintFrame;

TEST(FingerprintFile, FramesComeBackAndDamageIsSkipped) {
  std::vector<PrintFrame> frames;
  for (int f = 0; f < 4; ++f) {
    PrintFrame frame{1.8e9 + f * 2.0, f > 0, {}};
    for (std::uint32_t i = 0; i < 16; ++i) frame.items.push_back(0x9E3779B9u * (i + 1 + 16 * static_cast<std::uint32_t>(f)));
    frames.push_back(frame);
  }
  std::string bytes;
  for (const PrintFrame& frame : frames) bytes += fingerprint::EncodeFrame(frame);
  const std::size_t frameBytes = fingerprint::FrameBytes(16);
  ASSERT_EQ(bytes.size(), 4 * frameBytes);

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> kept;  // frames read back
    int notes;
  };
  std::string flipped = bytes;
  flipped[frameBytes + 30] ^= 0x10;
  const Case cases[] = {
      {"intact", bytes, {0, 1, 2, 3}, 0},
      {"a flipped bit in frame 1", flipped, {0, 2, 3}, 1},
      {"torn in the last frame", bytes.substr(0, bytes.size() - 7), {0, 1, 2}, 0},
      {"junk before the first frame", "garbage" + bytes, {0, 1, 2, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fingerprint::DecodedPrints read = fingerprint::DecodePrints(c.bytes, "fingerprints.bin");
    ASSERT_EQ(read.frames.size(), c.kept.size());
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      const PrintFrame& want = frames[static_cast<std::size_t>(c.kept[i])];
      EXPECT_NEAR(read.frames[i].time, want.time, 1e-6);
      EXPECT_EQ(read.frames[i].continues, want.continues);
      EXPECT_EQ(read.frames[i].items, want.items);
    }
    EXPECT_EQ(read.notes.size(), static_cast<std::size_t>(c.notes));
  }
}

TEST(FingerprintSpot, SilenceAndShortSoundsAreRefusedAndEdgesTrimmed) {
  const int rate = fingerprint::kPrintRate;
  std::string error;
  EXPECT_TRUE(fingerprint::MakeSpotPrint(std::vector<std::int16_t>(rate * 10, 0), &error).phases.empty());
  EXPECT_EQ(error, "the spot holds no sound");
  std::vector<float> short3 = spots::Sound(5, 3, rate);
  EXPECT_TRUE(fingerprint::MakeSpotPrint(spots::Pcm(short3, 1), &error).phases.empty());
  EXPECT_NE(error.find("holds 3.0 s of sound; at least 5 s"), std::string::npos) << error;

  std::vector<float> padded(static_cast<std::size_t>(rate) * 2, 0.0f);  // a second of silence either side
  const std::vector<float> sound = spots::Sound(5, 12, rate);
  padded.insert(padded.begin() + rate, sound.begin(), sound.end());
  error.clear();
  const fingerprint::SpotPrint spot = fingerprint::MakeSpotPrint(spots::Pcm(padded, 1), &error);
  ASSERT_EQ(spot.phases.size(), 4u) << error;
  EXPECT_NEAR(spot.leadSeconds, 1.0, 0.011);
  EXPECT_NEAR(spot.seconds, 12.0, 0.021);
}

// Capture in blocks of a tenth of a second through the fingerprinting thread's sink,
// into a log folder; the search reads it back.
class FingerprintSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    root_ = MakeTempFolder("fingerprint");
    ASSERT_FALSE(root_.empty());
    log_ = root_ + "/audiolog/";
    std::filesystem::create_directories(log_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Capture(const std::vector<float>& mono, int rate, int channels, double start) {
    fingerprint::Printing printing;
    printing.SetLogFolder(log_);
    const AudioFormat format{static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels),
                             static_cast<std::uint16_t>(2 * channels)};
    printing.Begin(format);
    const std::vector<std::int16_t> pcm = spots::Pcm(mono, channels);
    const std::size_t block = static_cast<std::size_t>(rate) / 10;
    for (std::size_t frame = 0; frame < mono.size(); frame += block) {
      const std::size_t frames = std::min(block, mono.size() - frame);
      AudioBlock b;
      b.format = format;
      b.firstFrame = static_cast<std::int64_t>(frame);
      b.capturedAt = CaptureTime::FromSeconds(start + static_cast<double>(frame) / rate);
      b.samples = std::span<const std::int16_t>(pcm.data() + frame * static_cast<std::size_t>(channels),
                                                frames * static_cast<std::size_t>(channels));
      printing.Take(b);
    }
    printing.End();
    printing.Close();
  }

  fingerprint::SpotPrint SpotFrom(const std::string& path) {
    const platform::DecodedFile audio = platform::DecodeToMono(path, fingerprint::kPrintRate, 600);
    EXPECT_TRUE(audio.result.Ok()) << audio.result.text;
    std::string error;
    fingerprint::SpotPrint spot = fingerprint::MakeSpotPrint(audio.samples, &error);
    EXPECT_FALSE(spot.phases.empty()) << error;
    return spot;
  }

  std::string root_;
  std::string log_;
};

TEST_F(FingerprintSearch, SpotsAreFoundWhereTheyAiredAndNowhereElse) {
  const double t0 = *journal::ParseTime("2026-12-20T14:00:00.000+01:00");
  // Spot A (15 s) as a 44.1 kHz WAV, spot B (25 s) as lame's 8 kbit/s mono MP3, and
  // spot C (20 s), which never airs.
  const std::map<char, std::pair<unsigned, double>> made = {{'A', {11, 15}}, {'B', {12, 25}}, {'C', {13, 20}}};
  std::map<char, std::vector<float>> sounds;
  for (const auto& [name, seedLength] : made) sounds[name] = spots::Sound(seedLength.first, seedLength.second, 44100);
  const std::string wavA = root_ + "/a.wav", wavB = root_ + "/b.wav", mp3B = root_ + "/b.mp3", wavC = root_ + "/c.wav";
  ASSERT_TRUE(spots::WriteWav(wavA, spots::Pcm(sounds['A'], 1), 44100, 1));
  ASSERT_TRUE(spots::WriteWav(wavB, spots::Pcm(sounds['B'], 1), 44100, 1));
  ASSERT_TRUE(spots::WriteWav(wavC, spots::Pcm(sounds['C'], 1), 44100, 1));
  int status = -1;
  RunAndCapture({"lame", "--quiet", "-b", "8", "-m", "m", "--resample", "11.025", wavB, mp3B}, &status);
  ASSERT_EQ(status, 0);
  const std::map<char, fingerprint::SpotPrint> prints = {{'A', SpotFrom(wavA)}, {'B', SpotFrom(mp3B)}, {'C', SpotFrom(wavC)}};

  struct Placement {
    char spot;
    double seconds;  // into the programme, at an odd frame
    double gainDb;
  };
  struct Case {
    const char* format;
    int rate;
    int channels;
    double start;  // of the programme
    std::vector<Placement> placements;
  };
  const Case cases[] = {
      {"44.1 kHz stereo", 44100, 2, t0, {{'A', 20.2801, -3}, {'A', 58.0113, 0}, {'B', 90.517, -6}}},
      {"11.025 kHz mono", 11025, 1, t0 + 3600, {{'B', 12.3457, 3}, {'A', 70.9, -8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<float> programme = spots::Sound(99, 130, c.rate);
    for (const Placement& p : c.placements) {
      const std::vector<float>& sound = sounds[p.spot];
      std::vector<float> atRate;  // the spot at the capture rate, by linear interpolation
      const double step = 44100.0 / c.rate;
      for (double x = 0; x + 1 < static_cast<double>(sound.size()); x += step) {
        const auto i = static_cast<std::size_t>(x);
        atRate.push_back(static_cast<float>(sound[i] + (sound[i + 1] - sound[i]) * (x - static_cast<double>(i))));
      }
      spots::Mix(programme, atRate, static_cast<std::size_t>(std::llround(p.seconds * c.rate)), p.gainDb);
    }
    Capture(programme, c.rate, c.channels, c.start);
    for (const auto& [name, spot] : prints) {
      SCOPED_TRACE(std::string("spot ") + name);
      const fingerprint::SearchResult found = fingerprint::Search(log_, spot, c.start, c.start + 130);
      std::vector<double> want;
      for (const Placement& p : c.placements)
        if (p.spot == name) want.push_back(c.start + p.seconds);
      ASSERT_EQ(found.matches.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(found.matches[i].from, want[i], 0.1);
        EXPECT_NEAR(found.matches[i].to - found.matches[i].from, made.at(name).second, 0.1);
        EXPECT_GT(found.matches[i].Score(), 0.5);
      }
    }
  }
}

}  // namespace
