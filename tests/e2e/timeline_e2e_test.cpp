// The journal's timeline through the real program and the private sound server:
// recordings of one stream join to the sample at a split, also the first split
// after a start just before a boundary; a start one second before a boundary
// leaves no empty file; other clients starting to play lose nothing; and a logger
// held up while the sound server keeps its audio journals no loss and keeps every
// sample.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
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

const std::string kAlertProgram = std::string(QUILLOP_TEST_PROGRAM_DIR) + "/record_alert";

// The logger in Auto at 44.1 kHz stereo on a clock that starts on 2024-03-07.
class TimelineEndToEnd : public ProgramEndToEnd {
 protected:
  std::vector<std::string> Switches() const { return {"/auto", "/st", "/br 128", "/dp", "/log", folder_.string()}; }
  fs::path Day() const { return folder_ / "audiolog" / "2024-03-07"; }
  std::string AlertFile() const { return (folder_.parent_path() / "alerts.txt").string(); }

  // Starts the logger with its clock at `clock` ("13:04:57"); `started` is then.
  void Start(const std::string& clock, std::vector<std::string> more = {},
             std::map<std::string, std::string> env = {}) {
    std::vector<std::string> switches = Switches();
    switches.insert(switches.end(), more.begin(), more.end());
    env.merge(ShiftedClockEnv("2024-03-07 " + clock));
    ASSERT_TRUE(program_.Start(QUILLOP_BINARY, switches, env, StderrPath()));
    started_ = std::chrono::steady_clock::now();
  }
  // Ends the logger as the service would (it must still run, and end well);
  // the day's journal.
  std::vector<journal::Event> Stop() {
    EXPECT_TRUE(program_.Running()) << program_.Output();
    program_.Signal(SIGTERM);
    EXPECT_EQ(program_.Wait(20), 0) << program_.Output();
    return JournalEvents(Day().string());
  }
  void SleepUntil(std::chrono::milliseconds after) { std::this_thread::sleep_until(started_ + after); }

  ProgramRun program_;
  std::chrono::steady_clock::time_point started_;
};

// Started 3 s before 13:05:00; three players start one after another.
TEST_F(TimelineEndToEnd, FirstSplitJoinsToTheSampleAndPlayersStartingLoseNothing) {
  ASSERT_NO_FATAL_FAILURE(Start("13:04:57"));
  SleepUntil(1s);
  ASSERT_TRUE(pulse_.PlayTone(800, 3, 0.5).Ok());
  SleepUntil(2500ms);
  ASSERT_TRUE(pulse_.PlayTone(1000, 4, 0.5).Ok());  // a new client of the server
  SleepUntil(5s);
  ASSERT_TRUE(pulse_.PlayTone(1200, 2, 0.5).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(5));
  SleepUntil(8s);
  const std::vector<journal::Event> events = Stop();
  std::vector<const journal::Event*> starts;
  std::vector<const journal::Event*> ends;
  for (const journal::Event& e : events) {
    EXPECT_NE(e.kind, journal::EventKind::Loss) << journal::FormatLine(e);
    if (e.kind == journal::EventKind::Start) starts.push_back(&e);
    if (e.kind == journal::EventKind::End) ends.push_back(&e);
  }
  ASSERT_EQ(starts.size(), 2u) << program_.Output();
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

// Started one second before 13:05:00, with a tone from half a second on: the
// sound server's first block may come after the boundary, and a recording that
// got no audio by the split leaves nothing. Every file holds audio and raised
// file-done, the recordings join to the sample, and the first is dated from its
// first captured sample (the tone sits in it where the clock says).
TEST_F(TimelineEndToEnd, AStartJustBeforeABoundaryLeavesNoEmptyFile) {
  ASSERT_NO_FATAL_FAILURE(Start("13:04:59", {"/alert", kAlertProgram}, {{"RECORD_ALERT_FILE", AlertFile()}}));
  SleepUntil(500ms);
  ASSERT_TRUE(pulse_.PlayTone(1000, 2, 0.5).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(5));
  // The player ends once the server has played its last sample.
  const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  SleepUntil(4500ms);
  const std::vector<journal::Event> events = Stop();

  std::vector<const journal::Event*> starts;
  std::vector<const journal::Event*> ends;
  for (const journal::Event& e : events) {
    if (e.kind == journal::EventKind::Start) starts.push_back(&e);
    if (e.kind == journal::EventKind::End) ends.push_back(&e);
  }
  ASSERT_FALSE(starts.empty()) << program_.Output();
  ASSERT_EQ(ends.size(), starts.size());
  // The files are those the journal tells of, each with audio, each done once.
  std::vector<std::string> files;
  for (const fs::path& file : Recordings(folder_)) files.push_back(file.filename().string());
  std::vector<std::string> journaled;
  for (const journal::Event* start : starts) journaled.push_back(start->file);
  EXPECT_EQ(files, journaled);
  std::vector<std::string> done;
  {
    std::ifstream in(AlertFile());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("file-done|", 0) == 0) done.push_back(fs::path(line.substr(10, line.find('|', 10) - 10)).filename().string());
    }
  }
  EXPECT_EQ(done, journaled);
  for (std::size_t k = 0; k < ends.size(); ++k) {
    EXPECT_GT(ends[k]->frames, kRate / 10) << ends[k]->file;
    const DecodedAudio audio = DecodeMp3((Day() / ends[k]->file).string());
    ASSERT_TRUE(audio.ok) << ends[k]->file;
    EXPECT_NEAR(audio.Seconds(), static_cast<double>(ends[k]->frames) / kRate, 0.06) << ends[k]->file;
    if (k > 0) {
      EXPECT_NEAR(starts[k]->time, ends[k - 1]->time, 1.5e-6) << starts[k]->file;
    }
  }
  // The audio is dated from its first captured sample: the tone ends in the first
  // file where the clock says the player ended (less the server's latency).
  const DecodedAudio first = DecodeMp3((Day() / ends[0]->file).string());
  const std::size_t step = static_cast<std::size_t>(first.sampleRate / 100) * 2;
  std::size_t last = 0;
  for (std::size_t at = 0; at + step <= first.samples.size(); at += step) {
    if (*std::max_element(first.samples.begin() + static_cast<long>(at),
                          first.samples.begin() + static_cast<long>(at + step)) > 2000)
      last = at + step;
  }
  ASSERT_GT(last, 0u) << "no tone in " << ends[0]->file;
  const double toneEnd = starts[0]->time + static_cast<double>(last / 2) / kRate;
  std::tm clock{};
  clock.tm_year = 124, clock.tm_mon = 2, clock.tm_mday = 7, clock.tm_hour = 13, clock.tm_min = 4, clock.tm_sec = 59;
  clock.tm_isdst = -1;
  const double playerEnded = static_cast<double>(std::mktime(&clock)) + played;
  EXPECT_LE(toneEnd, playerEnded + 0.05) << program_.Output();
  EXPECT_GE(toneEnd, playerEnded - 0.6) << program_.Output();
}

// The logger stopped for 3 s (SIGSTOP) while a tone plays: the sound server keeps
// the audio, so the file holds all of it and the journal tells of no loss.
TEST_F(TimelineEndToEnd, AHoldUpWhoseAudioTheServerKeptIsNoLoss) {
  ASSERT_NO_FATAL_FAILURE(Start("13:01:00"));
  SleepUntil(1500ms);
  ASSERT_TRUE(pulse_.PlayTone(1000, 10, 0.5).Ok());
  SleepUntil(4s);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(program_.Pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(kill(program_.Pid(), SIGCONT), 0);
  const double heldSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  ASSERT_TRUE(pulse_.WaitForPlayback(12));
  std::this_thread::sleep_for(1500ms);
  const std::vector<journal::Event> events = Stop();
  ASSERT_EQ(events.size(), 2u) << program_.Output();  // a start and an end, no loss
  const DecodedAudio audio = DecodeMp3((Day() / events[0].file).string());
  ASSERT_TRUE(audio.ok);
  // The whole tone is in the file, and the file as long as the journal says.
  EXPECT_NEAR(SoundingSeconds(audio), 10.0, 0.3) << "held " << heldSeconds << " s";
  EXPECT_NEAR(audio.Seconds(), events[1].time - events[0].time, 0.06);
  // What the log says of the hold-up agrees: nothing of note lost.
  const std::regex said("held up for [0-9.]+ s: about ([0-9.]+) s of audio lost");
  const std::string output = program_.Output();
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
  ASSERT_NO_FATAL_FAILURE(Start("13:01:00", {"/in quillop_48k"},
                                {{"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + config.string()}}));
  SleepUntil(1500ms);
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(pulse_.PlayTone(1000, 6, 0.5, "quillop_48k").Ok());
    ASSERT_TRUE(pulse_.WaitForPlayback(10));
  }
  std::this_thread::sleep_for(1s);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const std::vector<journal::Event> events = Stop();
  ASSERT_EQ(events.size(), 2u) << program_.Output();  // a start and an end, no loss
  const DecodedAudio audio = DecodeMp3((Day() / events[0].file).string());
  ASSERT_TRUE(audio.ok);
  EXPECT_NEAR(SoundingSeconds(audio), 18.0, 0.5);
  EXPECT_NEAR(events[1].time - events[0].time, audio.Seconds(), 0.06);
  EXPECT_LT(events[1].time - events[0].time, wall);
}

}  // namespace
