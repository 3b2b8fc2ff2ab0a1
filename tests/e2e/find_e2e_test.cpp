// quillop-find end to end: a programme with spots in it (a 15 s spot of tones, chirps
// and noise bursts at two levels, twice in a minute, and an espeak-ng announcement)
// played through the private sound server into two real loggers at once, one at
// 8 kbit/s (11.025 kHz mono), one at 128 kbit/s stereo; the real quillop-find finds
// each airing in each channel's fingerprints within half a second of where it was
// put, finds nothing of a spot that did not air, and its play command cuts the spot.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "FaultsEndToEnd.h"
#include "TempFolder.h"
#include "SpotSignals.h"
#include "fingerprint/PrintFile.h"
#include "journal/Journal.h"
#include "platform/AudioFile.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;
constexpr double kLeadIn = 1.0;  // silence before the programme's first sound

struct Placed {
  std::string spot;
  double seconds;  // after the programme's first sound
};

// When the programme's first sound was captured: the journal's start of the first
// recording plus where the sound begins in it.
double FirstSound(const fs::path& day) {
  const journal::ReadResult read = journal::Read((day / "journal.tsv").string());
  const auto files = Recordings(day);
  if (read.events.empty() || files.empty()) return 0;
  const DecodedAudio audio = DecodeMp3(files.front().string());
  for (std::size_t i = 0; i < audio.samples.size(); ++i) {
    if (std::abs(static_cast<int>(audio.samples[i])) > 1500)
      return read.events.front().time + static_cast<double>(i / static_cast<std::size_t>(audio.channels)) / audio.sampleRate;
  }
  return 0;
}

class FindEndToEnd : public ProgramEndToEnd {};

TEST_F(FindEndToEnd, SpotsAiredThroughTheLoggerAreFoundWhereTheyWereInBothFormats) {
  // The spots: tones, chirps and noise; an announcement in espeak-ng's voice; one never aired.
  const fs::path root = folder_.parent_path();
  const std::vector<float> jingle = spots::Sound(21, 15, kRate);
  const std::string jingleWav = (root / "jingle.wav").string(), neverWav = (root / "never.wav").string();
  ASSERT_TRUE(spots::WriteWav(jingleWav, spots::Pcm(jingle, 1), kRate, 1));
  ASSERT_TRUE(spots::WriteWav(neverWav, spots::Pcm(spots::Sound(23, 15, kRate), 1), kRate, 1));
  const std::string speechWav = (root / "announcement.wav").string();
  int status = -1;
  RunAndCapture({"espeak-ng", "-s", "140", "-w", speechWav,
                 "This is a required announcement from Radio Velmora. Tune in every morning at six for the news, "
                 "the weather and the traffic."},
                &status);
  ASSERT_EQ(status, 0);
  const platform::DecodedFile speech = platform::DecodeToMono(speechWav, kRate, 60);
  ASSERT_TRUE(speech.result.Ok()) << speech.result.text;
  std::vector<float> announcement;
  for (const std::int16_t s : speech.samples) announcement.push_back(static_cast<float>(s) / 32000.0f);

  // The programme: other sound, with the jingle at 3.1 s (-3 dB) and 33.5 s, the announcement at 20 s.
  const std::vector<Placed> placed = {{"jingle", 3.1234}, {"announcement", 20.0}, {"jingle", 33.5077}};
  std::vector<float> programme = spots::Sound(29, 51, kRate);
  spots::Mix(programme, jingle, static_cast<std::size_t>(3.1234 * kRate), -3);
  spots::Mix(programme, announcement, static_cast<std::size_t>(20.0 * kRate), 0);
  spots::Mix(programme, jingle, static_cast<std::size_t>(33.5077 * kRate), 0);
  programme.front() = 0.9f;  // a sharp first sound to date the programme by
  programme.insert(programme.begin(), static_cast<std::size_t>(kLeadIn * kRate), 0.0f);
  const std::string programmeWav = (root / "programme.wav").string();
  ASSERT_TRUE(spots::WriteWav(programmeWav, spots::Pcm(programme, 2), kRate, 2));

  struct Channel {
    const char* sink;
    std::vector<std::string> format;
    fs::path log;
    ProgramRun program;
  };
  Channel channels[2] = {{"quillop_mono", {"/br 8"}, folder_ / "mono", {}},
                         {"quillop_stereo", {"/br 128", "/st"}, folder_ / "stereo", {}}};
  const fs::path config = root / "asound.conf";
  {
    std::ofstream out(config);
    for (const Channel& c : channels) out << "pcm." << c.sink << " {\n  type pulse\n  device \"" << c.sink << ".monitor\"\n}\n";
  }
  auto env = ShiftedClockEnv("2024-03-07 13:01:00");
  env["ALSA_CONFIG_PATH"] = "/usr/share/alsa/alsa.conf:" + config.string();
  for (Channel& c : channels) {
    ASSERT_TRUE(pulse_.AddSink(c.sink).Ok());
    fs::create_directories(c.log);
    std::vector<std::string> switches = {"/auto", "/dp", std::string("/in ") + c.sink, "/log", c.log.string()};
    switches.insert(switches.end(), c.format.begin(), c.format.end());
    ASSERT_TRUE(c.program.Start(QUILLOP_BINARY, switches, env, StderrPath() + "." + c.sink));
  }
  for (Channel& c : channels) {
    const fs::path journal = c.log / "audiolog" / "2024-03-07" / "journal.tsv";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(journal) && fs::file_size(journal) > 200; }, 10)) << c.program.Output();
  }
  for (Channel& c : channels) ASSERT_TRUE(pulse_.Play(programmeWav, c.sink).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(80));
  for (Channel& c : channels) c.program.Signal(SIGTERM);
  for (Channel& c : channels) ASSERT_EQ(c.program.Wait(20), 0) << c.program.Output();

  for (Channel& c : channels) {
    SCOPED_TRACE(c.sink);
    const fs::path day = c.log / "audiolog" / "2024-03-07";
    ASSERT_TRUE(fs::exists(day / fingerprint::kPrintFileName));
    const double first = FirstSound(day);
    ASSERT_GT(first, 0);
    const auto find = [&](const std::string& spot, std::string* errors) {
      return RunAndCapture({QUILLOP_FIND_BINARY, "--log", c.log.string(), "--json", spot, "2024-03-07 13:00",
                            "2024-03-07 14:00"},
                           &status, errors);
    };
    for (const auto& [spot, path] : std::vector<std::pair<std::string, std::string>>{
             {"jingle", jingleWav}, {"announcement", speechWav}, {"never", neverWav}}) {
      SCOPED_TRACE(spot);
      std::string errors;
      const std::string json = find(path, &errors);
      ASSERT_EQ(status, 0) << errors;
      std::vector<double> want;
      for (const Placed& p : placed)
        if (p.spot == spot) want.push_back(first + p.seconds);
      const std::vector<double> got = spots::Froms(json);
      ASSERT_EQ(got.size(), want.size()) << json;
      for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.5) << json;
      if (spot == "jingle") {
        EXPECT_NE(json.find("\"file\": \"2024-03-07/13-01-"), std::string::npos) << json;
        // The play command cuts the airing from the recordings.
        const std::smatch play = [&] {
          std::smatch m;
          std::regex_search(json, m, std::regex("\"play\": \"([^\"]+)\""));
          return m;
        }();
        ASSERT_FALSE(play.empty()) << json;
        const std::string clip = (root / (std::string(c.sink) + "-jingle.mp3")).string();
        std::string command = play[1].str();
        command.replace(0, std::string("quillop-clip").size(), QUILLOP_CLIP_BINARY);
        RunAndCapture({"/bin/sh", "-c", command + " " + clip}, &status);
        ASSERT_EQ(status, 0) << command;
        EXPECT_NEAR(DecodeMp3(clip).Seconds(), 15.0, 0.1);
      }
    }
  }
}

// What can't be searched is said, with the exit status, and nothing is listed.
TEST(FindTool, BadSpotsAndArgumentsAreSaidClearly) {
  const std::string root = MakeTempFolder("find-tool");
  ASSERT_FALSE(root.empty());
  fs::create_directories(root + "/audiolog/2024-03-07");
  const std::string text = root + "/notes.txt", silence = root + "/silence.wav", beep = root + "/beep.wav";
  std::ofstream(text) << "not audio\n";
  ASSERT_TRUE(spots::WriteWav(silence, std::vector<std::int16_t>(44100 * 10, 0), 44100, 1));
  ASSERT_TRUE(spots::WriteWav(beep, spots::Pcm(spots::Sound(3, 2, 44100), 1), 44100, 1));
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {{text, "2024-03-07 13:00", "14:00"}, 1, "cannot read the spot"},
      {{root + "/missing.wav", "2024-03-07 13:00", "14:00"}, 1, "No such file or directory"},
      {{silence, "2024-03-07 13:00", "14:00"}, 1, "the spot holds no sound"},
      {{beep, "2024-03-07 13:00", "14:00"}, 1, "holds 2.0 s of sound; at least 5 s"},
      {{beep, "2024-03-07 14:00", "13:00"}, 1, "is not after FROM"},
      {{beep, "2024-03-07 13:00"}, 2, "SPOT, FROM and TO are needed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {QUILLOP_FIND_BINARY, "--log", root};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    int status = -1;
    std::string errors;
    const std::string out = RunAndCapture(argv, &status, &errors);
    EXPECT_EQ(status, c.status) << c.said << "\n" << errors;
    EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
    EXPECT_TRUE(out.empty()) << out;
  }
  fs::remove_all(root);
}

}  // namespace
