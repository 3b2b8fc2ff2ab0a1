// Several channels on one machine: two real loggers at once, each with its own
// /in (an ALSA PCM of the test's own configuration, routed to a null sink of the
// private sound server) and its own /log, each recording only its own tone and
// each reopening its own device when the server restarts; and /in names that
// can't be opened, told with ALSA's own text exactly as a missing default is.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FaultsEndToEnd.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A block's power (first channel) at one frequency, and its whole power (Goertzel).
std::pair<double, double> TonePower(const DecodedAudio& audio, std::size_t firstFrame, std::size_t frames,
                                    double hertz) {
  const double w = 2.0 * std::acos(-1.0) * hertz / audio.sampleRate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0;
  double s2 = 0;
  double energy = 0;
  for (std::size_t i = firstFrame; i < firstFrame + frames; ++i) {
    const double x = audio.samples[i * static_cast<std::size_t>(audio.channels)];
    const double s = x + c * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += x * x;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return {2.0 * power / static_cast<double>(frames), energy};
}

// What one recording holds, in blocks of half a second that clearly sound.
struct ToneFacts {
  int soundingBlocks = 0;
  double ownShare = 0;        // the share of their power at the own tone (a gap spreads some)
  double mostOtherShare = 0;  // the strongest block's share at the other tone
};

ToneFacts Tones(const fs::path& file, double own, double other) {
  ToneFacts facts;
  const DecodedAudio audio = DecodeMp3(file.string());
  if (!audio.ok || audio.channels < 1) return facts;
  const std::size_t block = static_cast<std::size_t>(audio.sampleRate / 2);
  const std::size_t frames = audio.samples.size() / static_cast<std::size_t>(audio.channels);
  double ownSum = 0;
  double energySum = 0;
  for (std::size_t at = 0; at + block <= frames; at += block) {
    int peak = 0;
    for (std::size_t i = at; i < at + block; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(audio.samples[i * static_cast<std::size_t>(audio.channels)])));
    // Blocks where the tone starts or stops mid-way are spread over more frequencies.
    if (peak < 8000) continue;
    ++facts.soundingBlocks;
    const auto [ownPower, energy] = TonePower(audio, at, block, own);
    ownSum += ownPower;
    energySum += energy;
    facts.mostOtherShare = std::max(facts.mostOtherShare, TonePower(audio, at, block, other).first / energy);
  }
  facts.ownShare = energySum > 0 ? ownSum / energySum : 0;
  return facts;
}

class Channels : public ProgramEndToEnd {
 protected:
  // ALSA's own configuration, then the test's PCMs: each the monitor of a sink.
  std::string AlsaConfig(const std::vector<std::string>& sinks) const {
    const fs::path path = folder_.parent_path() / "asound.conf";
    std::ofstream out(path);
    for (const std::string& sink : sinks)
      out << "pcm." << sink << " {\n  type pulse\n  device \"" << sink << ".monitor\"\n}\n";
    return "/usr/share/alsa/alsa.conf:" + path.string();
  }

  std::map<std::string, std::string> Env(const std::string& alsaConfig) const {
    auto env = ShiftedClockEnv("2024-03-07 13:01:00");
    env["ALSA_CONFIG_PATH"] = alsaConfig;
    return env;
  }
};

struct Channel {
  std::string pcm;
  double hertz;
  fs::path log;
  std::string stderrPath;
  ProgramRun program;
};

// Two loggers, 440 Hz into one sink and 1 kHz into the other. Each logger's
// files hold its own tone alone. A restart of the sound server fails both
// devices; each says so under its own name, reopens it and goes on recording.
TEST_F(Channels, TwoLoggersEachRecordOnlyTheirOwnToneAndReopenTheirOwnDevice) {
  Channel channels[2] = {{"quillop_left", 440, folder_ / "left", StderrPath() + ".left", {}},
                         {"quillop_right", 1000, folder_ / "right", StderrPath() + ".right", {}}};
  for (const Channel& c : channels) {
    const platform::Result added = pulse_.AddSink(c.pcm);
    ASSERT_TRUE(added.Ok()) << added.text;
  }
  const std::string config = AlsaConfig({channels[0].pcm, channels[1].pcm});
  for (Channel& c : channels) ASSERT_TRUE(pulse_.PlayTone(c.hertz, 12, 0.5, c.pcm).Ok());
  for (Channel& c : channels) {
    fs::create_directories(c.log);
    std::vector<std::string> switches = AutoRecordingSwitches(c.log);
    switches.insert(switches.end(), {"/in " + c.pcm});
    ASSERT_TRUE(c.program.Start(QUILLOP_BINARY, switches, Env(config), c.stderrPath));
  }
  for (Channel& c : channels)
    ASSERT_TRUE(FirstRecordingUnderWay(c.log / "audiolog" / "2024-03-07")) << c.pcm << "\n" << c.program.Output();

  const platform::Result restarted = pulse_.Restart();
  ASSERT_TRUE(restarted.Ok()) << restarted.text;
  for (Channel& c : channels) ASSERT_TRUE(pulse_.PlayTone(c.hertz, 12, 0.5, c.pcm).Ok());
  for (Channel& c : channels)
    ASSERT_TRUE(c.program.WaitForOutput("is back after about", 10)) << c.pcm << "\n" << c.program.Output();
  std::this_thread::sleep_for(4s);
  for (Channel& c : channels) c.program.Signal(SIGTERM);
  for (Channel& c : channels) ASSERT_EQ(c.program.Wait(20), 0) << c.program.Output();

  for (int i = 0; i < 2; ++i) {
    const Channel& c = channels[i];
    const Channel& other = channels[1 - i];
    SCOPED_TRACE(c.pcm);
    const std::string output = c.program.Output();
    EXPECT_NE(output.find("Audio capture from \"" + c.pcm + "\" failed"), std::string::npos) << output;
    EXPECT_NE(output.find("Audio capture from \"" + c.pcm + "\" is back after about"), std::string::npos) << output;
    EXPECT_EQ(output.find(other.pcm), std::string::npos) << output;
    const auto files = Recordings(c.log);
    ASSERT_FALSE(files.empty()) << output;
    int sounding = 0;
    for (const fs::path& file : files) {
      EXPECT_TRUE(CompleteRecording(file));
      const ToneFacts facts = Tones(file, c.hertz, other.hertz);
      sounding += facts.soundingBlocks;
      EXPECT_GT(facts.ownShare, 0.9) << file;
      EXPECT_LT(facts.mostOtherShare, 0.01) << file;
    }
    // About two seconds before the restart and four after it, in half seconds.
    EXPECT_GT(sounding, 6) << output;
  }
}

// How a logger is given a named pulse source: a PCM of type pulse with its
// device in the ALSA configuration, or ALSA's "pulse" with PULSE_SOURCE.
struct NamedSourceCase {
  const char* name;
  bool throughEnvironment;
};

class VanishingSource : public Channels, public ::testing::WithParamInterface<NamedSourceCase> {};

// The named source vanishes mid-recording (its sink unloaded). The sound server
// moves the stream to its default source, which carries another tone: the
// logger says so, records none of it, raises capture-lost after ten seconds,
// and once the source is back records it again and says capture-back.
TEST_P(VanishingSource, IsALostDeviceNeverAnotherSourcesAudio) {
  const NamedSourceCase& c = GetParam();
  const std::string sink = "quillop_fm";
  ASSERT_TRUE(pulse_.AddSink(sink).Ok());
  const std::string config = AlsaConfig({sink});
  auto env = Env(config);
  const fs::path alerts = folder_.parent_path() / "alerts.txt";
  env["RECORD_ALERT_FILE"] = alerts.string();
  env["RECORD_ALERT_MODE"] = "record";
  std::vector<std::string> switches = AutoRecordingSwitches(folder_);
  if (c.throughEnvironment) {
    env["PULSE_SOURCE"] = sink + ".monitor";
    switches.push_back("/in pulse");
  } else {
    switches.push_back("/in " + sink);
  }
  switches.insert(switches.end(), {"/alert", std::string(QUILLOP_TEST_PROGRAM_DIR) + "/record_alert"});
  const std::string pcm = c.throughEnvironment ? "pulse" : sink;
  ASSERT_TRUE(pulse_.PlayTone(440, 30, 0.5, sink).Ok());
  ASSERT_TRUE(pulse_.PlayTone(1000, 30, 0.5).Ok());  // the default source's
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, switches, env, StderrPath()));
  ASSERT_TRUE(FirstRecordingUnderWay(folder_ / "audiolog" / "2024-03-07")) << program.Output();

  ASSERT_TRUE(pulse_.RemoveSink(sink).Ok());
  const std::string moved = "Audio capture from \"" + pcm + "\" failed (the sound server moved its stream from source \"" +
                            sink + ".monitor\" to \"" + PrivatePulse::kSinkName + ".monitor\")";
  ASSERT_TRUE(program.WaitForOutput(moved, 3)) << program.Output();
  const auto alerted = [&](const std::string& event) {
    std::ifstream in(alerts);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(event + "|", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return alerted("capture-lost"); }, 15)) << program.Output();
  ASSERT_TRUE(pulse_.AddSink(sink).Ok());
  ASSERT_TRUE(pulse_.PlayTone(440, 10, 0.5, sink).Ok());
  ASSERT_TRUE(WaitUntil([&] { return alerted("capture-back"); }, 10)) << program.Output();
  std::this_thread::sleep_for(3s);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  int sounding = 0;
  for (const fs::path& file : Recordings(folder_)) {
    const ToneFacts facts = Tones(file, 440, 1000);
    sounding += facts.soundingBlocks;
    EXPECT_LT(facts.mostOtherShare, 0.01) << file << "\n" << program.Output();
  }
  // About two seconds before the source went and three after it came back, in half seconds.
  EXPECT_GT(sounding, 6) << program.Output();
}

INSTANTIATE_TEST_SUITE_P(Named, VanishingSource,
                         ::testing::Values(NamedSourceCase{"InTheAlsaConfiguration", false},
                                           NamedSourceCase{"ThroughPulseSource", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A /in name that can't be opened is told once, in ALSA's own words, as a
// missing default device is: the window stays up waiting for it, and nothing
// is recorded.
TEST_F(Channels, NameThatCannotBeOpenedGivesTheDevicesOwnText) {
  const std::string config = AlsaConfig({});
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  int row = 0;
  for (const char* name : {"quillop_undefined", "hw:CARD=QuillopNoSuchCard,DEV=0"}) {
    SCOPED_TRACE(name);
    snd_pcm_t* pcm = nullptr;
    const int err = snd_pcm_open(&pcm, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    ASSERT_LT(err, 0) << "the name opens on this machine";
    const std::string expected =
        "The audio capture device \"" + std::string(name) + "\" cannot be opened: " + snd_strerror(err);
    const std::string stderrPath = StderrPath() + "." + std::to_string(++row);
    ProgramRun program;
    ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/auto", std::string("/in ") + name, "/log", folder_.string()},
                              Env(config), stderrPath));
    ASSERT_NO_FATAL_FAILURE(ExpectUnopenableDeviceReportedOnce(program, expected, folder_));
  }
  unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace
