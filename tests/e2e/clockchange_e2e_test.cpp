// The real program through changes of the wall clock: summer time beginning and
// ending in zones of both hemispheres, and a running clock set back and forward.
// Each run starts a few seconds before the change, writes without pausing on
// silence while a tone plays across it, and is read back: no audio is missing
// and a window given with /dur lasts its length of real time.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EndToEnd.h"
#include "SteppedClock.h"

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

namespace {

// Late enough that the program writes before the tone begins, on a busy machine too.
constexpr double kToneStart = 2.5;

struct ClockRun {
  const char* name;
  const char* zone;
  std::time_t startUtc;
  std::vector<std::string> switches;
  std::vector<std::pair<double, long>> steps;  // seconds after the start, and the step of the clock
  double toneSeconds;                          // from kToneStart; longer than a /dur window
  double runSeconds;                           // the program's window is closed this long after the start
  double windowSeconds;                        // the real length of the /dur window; 0 when it outlasts the run
  const char* day;
  std::vector<std::string> files;  // one pattern per file, in any order
};

void PrintTo(const ClockRun& run, std::ostream* out) { *out << run.name; }

class ClockChanges : public ProgramEndToEnd, public ::testing::WithParamInterface<ClockRun> {};

TEST_P(ClockChanges, NoAudioIsMissingAndTheWindowKeepsItsRealLength) {
  const ClockRun& run = GetParam();
  SteppedClock clock(folder_.parent_path() / "faketime.rc", run.startUtc);
  std::vector<std::string> arguments{"/auto", "/dp", "/log", folder_.string()};
  arguments.insert(arguments.end(), run.switches.begin(), run.switches.end());
  ProgramRun program;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, arguments, clock.Env(run.zone), StderrPath()));

  std::this_thread::sleep_until(started + Seconds(kToneStart));
  ASSERT_TRUE(pulse_.PlayTone(1000, run.toneSeconds, 0.5).Ok());
  for (const auto& [at, seconds] : run.steps) {
    std::this_thread::sleep_until(started + Seconds(at));
    clock.Step(seconds);
  }
  ASSERT_TRUE(pulse_.WaitForPlayback(run.toneSeconds + 10));
  std::this_thread::sleep_until(started + Seconds(run.runSeconds));
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  const auto files = Recordings(folder_ / "audiolog");
  ASSERT_EQ(files.size(), run.files.size()) << program.Output();
  for (const std::string& pattern : run.files) {
    int matches = 0;
    for (const auto& file : files) {
      if (file.parent_path().filename() == run.day && std::regex_match(file.filename().string(), std::regex(pattern)))
        ++matches;
    }
    EXPECT_EQ(matches, 1) << pattern;
  }
  double sounding = 0;
  double recorded = 0;
  for (const auto& file : files) {
    const DecodedAudio audio = DecodeMp3(file.string());
    ASSERT_TRUE(audio.ok) << file;
    sounding += SoundingSeconds(audio);
    recorded += audio.Seconds();
  }
  if (run.windowSeconds == 0) {
    // All of the tone is there across the change.
    EXPECT_NEAR(sounding, run.toneSeconds, 0.35);
    EXPECT_LT(recorded, run.runSeconds);
  } else {
    // The tone outlasts the window, so it is there from its start to the window's
    // end, /dur of real time after the start-up second: that second is the one the
    // run started in or, on a slow start, the next.
    EXPECT_GT(sounding, run.windowSeconds - kToneStart - 0.6);
    EXPECT_LT(sounding, run.windowSeconds - kToneStart + 1.4);
    EXPECT_LT(recorded, run.windowSeconds + 1);
  }
}

// Every run starts at hh:mm:52, 8 s before the change or the first step.
// clang-format off
const ClockRun kRuns[] = {
    // 03:00 summer time becomes 02:00 winter time; the 02:00 boundary comes again.
    {"BerlinAutumn", "Europe/Berlin", 1729990792, {}, {}, 8, 12, 0, "2024-10-27",
     {"02-59-5[2-5]\\.mp3", "02-00-00\\.mp3"}},
    {"SydneyAutumn", "Australia/Sydney", 1712419192, {}, {}, 8, 12, 0, "2024-04-07",
     {"02-59-5[2-5]\\.mp3", "02-00-00\\.mp3"}},
    // 02:00 winter time becomes 03:00 summer time inside a window of 14.4 s.
    {"BerlinSpringDur", "Europe/Berlin", 1711846792, {"/dur 0.004"}, {}, 15, 18, 14.4, "2024-03-31",
     {"01-59-5[2-5]\\.mp3", "03-00-00\\.mp3"}},
    {"NewYorkSpringDur", "America/New_York", 1710053992, {"/dur 0.004"}, {}, 15, 18, 14.4, "2024-03-10",
     {"01-59-5[2-5]\\.mp3", "03-00-00\\.mp3"}},
    // Started in the second pass of the repeated hour: the window opens at start-up.
    {"BerlinRepeatedHourDur", "Europe/Berlin", 1729992592, {"/dur 0.004"}, {}, 15, 18, 14.4, "2024-10-27",
     {"02-29-5[2-5]\\.mp3", "02-30-00\\.mp3"}},
    // Set back 30 s at 4 s (13:04:56 to 13:04:26), forward 60 s at 9 s (to 13:05:31):
    // the window of 18 s still ends after 18 s.
    {"NewYorkStepBackAndForward", "America/New_York", 1709834692, {"/dur 0.005"}, {{4, -30}, {9, 60}}, 17, 21, 18,
     "2024-03-07", {"13-04-5[2-5]\\.mp3", "13-05-3[1-4]\\.mp3"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Zones, ClockChanges, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
