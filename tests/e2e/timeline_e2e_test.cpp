// The journal's timeline through the real program and the private sound server:
// recordings of one stream join to the sample at a split, also the first split
// after a start just before a boundary; other clients starting to play lose
// nothing; and a logger held up while the sound server keeps its audio journals
// no loss and keeps every sample.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EndToEnd.h"
#include "JournalLines.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kRate = 44100;

class TimelineEndToEnd : public ProgramEndToEnd {
 protected:
  std::vector<std::string> Switches() const { return {"/auto", "/st", "/br 128", "/dp", "/log", folder_.string()}; }
  fs::path Day() const { return folder_ / "audiolog" / "2024-03-07"; }
};

// Started 3 s before 13:05:00; three players start one after another.
TEST_F(TimelineEndToEnd, FirstSplitJoinsToTheSampleAndPlayersStartingLoseNothing) {
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, Switches(), ShiftedClockEnv("2024-03-07 13:04:57"), StderrPath()));
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(started + 1s);
  ASSERT_TRUE(pulse_.PlayTone(800, 3, 0.5).Ok());
  std::this_thread::sleep_until(started + 2500ms);
  ASSERT_TRUE(pulse_.PlayTone(1000, 4, 0.5).Ok());  // a new client of the server
  std::this_thread::sleep_until(started + 5s);
  ASSERT_TRUE(pulse_.PlayTone(1200, 2, 0.5).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(5));
  std::this_thread::sleep_until(started + 8s);
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  const std::vector<journal::Event> events = JournalEvents(Day().string());
  std::vector<const journal::Event*> starts;
  std::vector<const journal::Event*> ends;
  for (const journal::Event& e : events) {
    EXPECT_NE(e.kind, journal::EventKind::Loss) << journal::FormatLine(e);
    if (e.kind == journal::EventKind::Start) starts.push_back(&e);
    if (e.kind == journal::EventKind::End) ends.push_back(&e);
  }
  ASSERT_EQ(starts.size(), 2u) << program.Output();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(starts[1]->file, "13-05-00.mp3");
  // The second recording begins where the first ended: no overlap, no hole.
  EXPECT_NEAR(starts[1]->time, ends[0]->time, 1.5e-6);
  EXPECT_NEAR(starts[1]->time, starts[0]->time + static_cast<double>(ends[0]->frames) / kRate, 0.002);
  // Every file holds the frames its end line gives (none is empty).
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_GT(ends[k]->frames, 0) << ends[k]->file;
    const DecodedAudio audio = DecodeMp3((Day() / ends[k]->file).string());
    ASSERT_TRUE(audio.ok) << ends[k]->file;
    EXPECT_NEAR(audio.Seconds(), static_cast<double>(ends[k]->frames) / kRate, 0.06) << ends[k]->file;
  }
}

// The logger stopped for 3 s (SIGSTOP) while a tone plays: the sound server keeps
// the audio, so the file holds all of it and the journal tells of no loss.
TEST_F(TimelineEndToEnd, AHoldUpWhoseAudioTheServerKeptIsNoLoss) {
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, Switches(), ShiftedClockEnv("2024-03-07 13:01:00"), StderrPath()));
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(started + 1500ms);
  ASSERT_TRUE(pulse_.PlayTone(1000, 10, 0.5).Ok());
  std::this_thread::sleep_until(started + 4s);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(program.Pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(kill(program.Pid(), SIGCONT), 0);
  const double heldSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  ASSERT_TRUE(pulse_.WaitForPlayback(12));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  const std::vector<journal::Event> events = JournalEvents(Day().string());
  ASSERT_EQ(events.size(), 2u) << program.Output();  // a start and an end, no loss
  const DecodedAudio audio = DecodeMp3((Day() / events[0].file).string());
  ASSERT_TRUE(audio.ok);
  // The whole tone is in the file, and the file as long as the journal says.
  EXPECT_NEAR(SoundingSeconds(audio), 10.0, 0.3) << "held " << heldSeconds << " s";
  EXPECT_NEAR(audio.Seconds(), events[1].time - events[0].time, 0.06);
  // What the log says of the hold-up agrees: nothing of note lost.
  const std::regex said("held up for [0-9.]+ s: about ([0-9.]+) s of audio lost");
  const std::string output = program.Output();
  for (std::sregex_iterator at(output.begin(), output.end(), said), end; at != end; ++at)
    EXPECT_LT(std::stod((*at)[1].str()), 0.3) << output;
}

// A channel whose source runs at 48 kHz, captured at 44.1 kHz (the sound server
// resamples): its timestamps jump a period late for seconds at a time while
// something plays, and none of it is a loss; the journal keeps to the wall clock.
TEST_F(TimelineEndToEnd, ASourceOfAnotherRateGivesNoFalseLossAndKeepsTime) {
  ASSERT_TRUE(pulse_.AddSink("quillop_48k", 48000).Ok());
  const fs::path config = folder_.parent_path() / "asound.conf";
  {
    std::ofstream out(config);
    out << "pcm.quillop_48k {\n  type pulse\n  device \"quillop_48k.monitor\"\n}\n";
  }
  auto env = ShiftedClockEnv("2024-03-07 13:01:00");
  env["ALSA_CONFIG_PATH"] = "/usr/share/alsa/alsa.conf:" + config.string();
  std::vector<std::string> switches = Switches();
  switches.insert(switches.end(), {"/in quillop_48k"});
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, switches, env, StderrPath()));
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(started + 1500ms);
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(pulse_.PlayTone(1000, 6, 0.5, "quillop_48k").Ok());
    ASSERT_TRUE(pulse_.WaitForPlayback(10));
  }
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(program.Running()) << program.Output();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  const std::vector<journal::Event> events = JournalEvents(Day().string());
  ASSERT_EQ(events.size(), 2u) << program.Output();  // a start and an end, no loss
  const DecodedAudio audio = DecodeMp3((Day() / events[0].file).string());
  ASSERT_TRUE(audio.ok);
  EXPECT_NEAR(SoundingSeconds(audio), 18.0, 0.5);
  EXPECT_NEAR(events[1].time - events[0].time, audio.Seconds(), 0.06);
  EXPECT_LT(events[1].time - events[0].time, wall);
}

}  // namespace
