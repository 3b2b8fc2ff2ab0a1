// Capture faults the real program must survive: no capture device at all, the
// whole logger or its window thread alone held up for three seconds, and the
// sound server restarted mid-recording. Recording goes on by itself where it can, standard error says
// what was lost, and the window still closes cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "FaultsEndToEnd.h"
#include "HoldThread.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using CaptureFaults = ProgramEndToEnd;
using RecordingFaults = RecordingEndToEnd;

// The largest "about N s" amount in the lines of the log that contain `marker`.
double AmountIn(const std::string& output, const std::string& marker) {
  static const std::regex amount("about ([0-9]+(\\.[0-9]+)?) s");
  double largest = -1;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(marker) == std::string::npos) continue;
    for (std::sregex_iterator at(line.begin(), line.end(), amount), end; at != end; ++at)
      largest = std::max(largest, std::stod((*at)[1].str()));
  }
  return largest;
}

// No sound server reachable and no sound card under that name: ALSA's default
// device cannot be opened. The window comes up waiting for it, says why once,
// and closes cleanly.
TEST_F(CaptureFaults, NoCaptureDeviceIsReportedAndTheWindowStaysUp) {
  ProgramRun program;
  ASSERT_TRUE(
      program.Start(QUILLOP_BINARY, {"/auto", "/log", folder_.string()},
                    {{"PULSE_SERVER", "unix:" + (folder_ / "no-server").string()}, {"ALSA_CARD", "QuillopNoSuchCard"}},
                    StderrPath()));
  ASSERT_NO_FATAL_FAILURE(
      ExpectUnopenableDeviceReportedOnce(program, "The audio capture device \"default\" cannot be opened: ", folder_));
}

// The alert events recorded by the test's alert program, in order.
std::vector<std::string> AlertEvents(const fs::path& file) {
  std::vector<std::string> events;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) events.push_back(line.substr(0, line.find('|')));
  return events;
}

// Started before its sound server: the device can't be opened (ALSA's default
// does not reach a server that isn't there), which is said once. It is tried
// again every second: capture-lost after ten seconds, and once the server is
// up the logger records by itself and says capture-back.
TEST_F(CaptureFaults, ADeviceMissingAtStartUpIsTriedAgainAlertedAndRecordedOnceItComes) {
  pulse_.Stop();
  const fs::path alerts = folder_.parent_path() / "alerts.txt";
  auto env = ShiftedClockEnv("2024-03-07 13:01:00");
  env["RECORD_ALERT_FILE"] = alerts.string();
  env["RECORD_ALERT_MODE"] = "record";
  std::vector<std::string> switches = AutoRecordingSwitches(folder_);
  switches.insert(switches.end(), {"/alert", std::string(QUILLOP_TEST_PROGRAM_DIR) + "/record_alert"});
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, switches, env, StderrPath()));
  ASSERT_TRUE(program.WaitForOutput("The audio capture device \"default\" cannot be opened: ", 5)) << program.Output();
  const auto has = [&](const std::string& event) {
    const auto events = AlertEvents(alerts);
    return std::find(events.begin(), events.end(), event) != events.end();
  };
  ASSERT_TRUE(WaitUntil([&] { return has("capture-lost"); }, 15)) << program.Output();
  const platform::Result started = pulse_.Start();
  ASSERT_TRUE(started.Ok()) << started.text;
  ASSERT_TRUE(pulse_.PlayTone(1000, 10, 0.5).Ok());
  ASSERT_TRUE(WaitUntil([&] { return has("capture-back"); }, 10)) << program.Output();
  std::this_thread::sleep_for(3s);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(10), 0) << program.Output();
  const std::string output = program.Output();
  EXPECT_EQ(Occurrences(output, "cannot be opened: "), 1) << output;
  EXPECT_NE(output.find("Audio capture from \"default\" is back after about "), std::string::npos) << output;
  double sounding = 0;
  for (const auto& file : Recordings(folder_ / "audiolog")) sounding += SoundingSeconds(DecodeMp3(file.string()));
  EXPECT_GT(sounding, 2.0) << output;
}

// One hold-up of three seconds, of the whole logger or of one of its threads.
struct HoldUpCase {
  const char* name;
  bool windowThreadOnly;  // else SIGSTOP holds the whole process
  const char* reported;   // what the log must say about the wait
  const char* notReported;
  double mostLost;  // seconds of audio the report may count as lost
};

class HoldUps : public RecordingEndToEnd, public ::testing::WithParamInterface<HoldUpCase> {};

// Held up whole (SIGSTOP), capture recovers by itself and a line says how much
// audio was lost: the sound server keeps what it can, so the amount is measured,
// not assumed. Held up in the window's thread alone (a modal system dialog, a slow
// disk under the tick), the capture thread runs on, the ring and the device's own
// buffer keep the audio meanwhile, and nothing that could be kept is missing.
// Either way the backlog reaches the encoder without a failed write and the
// recording goes on in the same file with only the reported loss missing.
TEST_P(HoldUps, AreRecoveredAndReportedInTheSameFile) {
  const HoldUpCase& hold = GetParam();
  ASSERT_TRUE(pulse_.PlayTone(1000, 16, 0.5).Ok());
  ProgramRun program;
  ASSERT_TRUE(StartRecording(program));
  const auto from = std::chrono::steady_clock::now();
  if (hold.windowThreadOnly) {
    const ::testing::AssertionResult held = HoldThread(program.Pid(), 3000ms);
    if (!held) GTEST_SKIP() << "cannot hold one thread of the logger here: " << held.message();
  } else {
    program.Signal(SIGSTOP);
    std::this_thread::sleep_for(3s);
    program.Signal(SIGCONT);
  }
  EXPECT_TRUE(program.WaitForOutput("of audio lost", 3)) << program.Output();
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  ASSERT_EQ(program.Wait(10), 0) << program.Output();
  const std::string output = program.Output();

  EXPECT_NE(output.find(hold.reported), std::string::npos) << output;
  if (hold.notReported != nullptr) {
    EXPECT_EQ(output.find(hold.notReported), std::string::npos) << output;
  }
  const double lost = AmountIn(output, "of audio lost");
  EXPECT_GE(lost, 0.0) << output;
  EXPECT_LT(lost, hold.mostLost) << output;
  EXPECT_EQ(Occurrences(output, "WriteFile failed"), 0) << output;
  const auto files = Recordings(Day());
  ASSERT_EQ(files.size(), 1u) << output;
  EXPECT_TRUE(CompleteRecording(files[0]));
  const double sounding = SoundingSeconds(DecodeMp3(files[0].string()));
  EXPECT_NEAR(sounding, 1.9 + recorded - lost, 1.2) << output;
}

INSTANTIATE_TEST_SUITE_P(ThreeSeconds, HoldUps,
                         ::testing::Values(HoldUpCase{"WholeLogger", false, "was held up for 3.", nullptr, 3.6},
                                           HoldUpCase{"WindowThreadAlone", true, "had no free buffer for ",
                                                      "was held up", 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The private sound server is stopped and started again three seconds into a
// recording. Capture comes back by itself within a few seconds, the gap is on
// standard error, and the same encoder goes on writing the same file.
TEST_F(RecordingFaults, SoundServerRestartIsBridgedAndWritingGoesOn) {
  ASSERT_TRUE(pulse_.PlayTone(1000, 10, 0.5).Ok());
  ProgramRun program;
  ASSERT_TRUE(StartRecording(program));
  const auto lames = LameChildren(program.Pid());
  ASSERT_EQ(lames.size(), 1u);

  const platform::Result restarted = pulse_.Restart();
  ASSERT_TRUE(restarted.Ok()) << restarted.text;
  ASSERT_TRUE(pulse_.PlayTone(1000, 12, 0.5).Ok());
  ASSERT_TRUE(program.WaitForOutput("is back after about", 8)) << program.Output();
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(program.Running()) << program.Output();
  EXPECT_EQ(LameChildren(program.Pid()), lames);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(10), 0) << program.Output();
  const std::string output = program.Output();

  EXPECT_NE(output.find("Audio capture from \"default\" failed"), std::string::npos) << output;
  const double gap = AmountIn(output, "is back after about");
  EXPECT_GT(gap, 0.0) << output;
  EXPECT_LT(gap, 6.0) << output;
  const auto files = Recordings(Day());
  ASSERT_EQ(files.size(), 1u) << output;
  EXPECT_TRUE(CompleteRecording(files[0]));
  // About two seconds of tone before the restart and a few after it.
  EXPECT_GT(SoundingSeconds(DecodeMp3(files[0].string())), 4.0) << output;
}

}  // namespace
