// Encoder faults the real program must survive: no lame to be found, the
// running lame killed, and a lame that stops reading. After each, capture goes
// on where it can, earlier recordings are intact, and the window still closes
// cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "FaultsEndToEnd.h"
#include "journal/AlertLog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class EncoderFaults : public RecordingEndToEnd {
 protected:
  // Starts the logger in automatic mode and, two seconds into its first
  // recording, halts its lame with SIGSTOP. Halted only once its file holds
  // audio: lame writes through a buffer, and a lame halted before its first
  // flush leaves nothing that decodes.
  void StartAndHaltTheEncoder(ProgramRun& program, pid_t& halted) {
    ASSERT_TRUE(StartRecording(program));
    ASSERT_FALSE(LameChildren(program.Pid()).empty()) << program.Output();
    halted = LameChildren(program.Pid()).back();
    kill(halted, SIGSTOP);
  }
};

// Every file below the log folder that is not a folder, nor its one-logger lock.
std::vector<fs::path> FilesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_directory() && entry.path().filename() != ".quillop.lock") files.push_back(entry.path());
  return files;
}

// The fewest descriptors seen in a few looks: a look may fall inside a tick that
// has a pipe open for a moment.
int SteadyDescriptorCount(pid_t pid) {
  int fewest = 1 << 30;
  for (int look = 0; look < 5; ++look) {
    fewest = std::min(fewest, OpenDescriptorCount(pid));
    std::this_thread::sleep_for(30ms);
  }
  return fewest;
}

// No lame beside the program (the build folder has none) nor on PATH. The
// automatic mode retries for ten seconds, backing off: one box, one line and a
// repeat count in the log, no descriptor or process piling up, no file made.
TEST_F(EncoderFaults, LameMissingIsReportedOnceAndRetriesLeaveNothingBehind) {
  ASSERT_FALSE(fs::exists(fs::path(QUILLOP_BINARY).parent_path() / "lame"));
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/auto", "/log", folder_.string()}, {{"PATH", "/nonexistent-quillop-bin"}},
                            StderrPath()));
  ASSERT_TRUE(program.WaitForOutput("Error starting lame", 5)) << program.Output();
  // The loudness figures and the fingerprints of the line are written from the first
  // seconds of capture on, writing or not (the fingerprints' first frame after some
  // seven seconds): their descriptors are open before the count.
  const auto figuresOpen = [&] {
    int open = 0;
    for (const fs::path& file : FilesBelow(folder_ / "audiolog"))
      if (file.filename() == "loudness.bin" || file.filename() == "fingerprints.bin") ++open;
    return open == 2;
  };
  for (int i = 0; i < 120 && !figuresOpen(); ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(500ms);
  const int descriptorsBefore = SteadyDescriptorCount(program.Pid());

  int childrenSeen = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    childrenSeen += static_cast<int>(ChildrenOf(program.Pid()).size());
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(program.Running()) << program.Output();
  EXPECT_EQ(SteadyDescriptorCount(program.Pid()), descriptorsBefore);
  EXPECT_EQ(childrenSeen, 0);

  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(10), 0) << program.Output();
  const std::string output = program.Output();
  // A few failed starts (after 0, 1, 3 and 7 s: the retries back off), not one
  // a tick: the log says it once and then how often.
  EXPECT_EQ(LogLines(output, "Error starting lame"), 1) << output;
  EXPECT_EQ(Occurrences(output, "not found beside the program or on PATH"), 1) << output;
  const std::string countOpening = "(the line \"Error starting lame\" came ";
  const auto repeat = output.find(countOpening, output.find("Error starting lame"));
  ASSERT_NE(repeat, std::string::npos) << output;
  const int repeats = std::atoi(output.c_str() + repeat + countOpening.size());
  EXPECT_GE(repeats, 2) << output;
  EXPECT_LE(repeats, 4) << output;
  // Nothing half-made: the folders may stand, no recording was begun; the line's
  // loudness and fingerprints are kept while capturing, writing or not.
  std::vector<fs::path> made = FilesBelow(folder_ / "audiolog");
  std::erase_if(made, [](const fs::path& p) { return p.filename() == "loudness.bin" || p.filename() == "fingerprints.bin"; });
  // The alerts file tells it once: retries are one failure until a file is written.
  std::vector<std::string> alerts;
  for (const fs::path& file : made)
    if (file.filename() == journal::kAlertsFileName)
      for (const journal::Alert& alert : journal::ReadAlerts(file.string()).alerts) alerts.push_back(alert.event);
  std::sort(alerts.begin(), alerts.end());
  EXPECT_EQ(alerts, (std::vector<std::string>{"encoder-failed", "started", "stopped"}));
  std::erase_if(made, [](const fs::path& p) { return p.filename() == journal::kAlertsFileName; });
  EXPECT_TRUE(made.empty()) << ::testing::PrintToString(made);
}

// Under a clock at 13:04:57 the first file is split off complete at 13:05:00
// (the sound server gives its first audio a second or two after the start);
// the lame of the second is killed three seconds into it. The logger says so,
// the next tick starts a third file, and closing leaves it complete.
TEST_F(EncoderFaults, KilledLameStopsThatFileAndTheNextTickStartsANewOne) {
  ASSERT_TRUE(pulse_.PlayTone(1000, 14, 0.5).Ok());
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, AutoRecordingSwitches(folder_), ShiftedClockEnv("2024-03-07 13:04:57"),
                            StderrPath()));
  const fs::path day = folder_ / "audiolog" / "2024-03-07";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(day / "13-05-00.mp3"); }, 8)) << program.Output();
  std::this_thread::sleep_for(3s);
  const auto lames = LameChildren(program.Pid());
  ASSERT_FALSE(lames.empty()) << program.Output();
  const pid_t killed = lames.back();
  kill(killed, SIGKILL);

  ASSERT_TRUE(program.WaitForOutput("The encoder has ended: lame was killed by signal 9 (Killed)", 2))
      << program.Output();
  EXPECT_EQ(program.Output().find("Can't find lame"), std::string::npos) << program.Output();
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto now = LameChildren(program.Pid());
        return !now.empty() && now.back() != killed;
      },
      2))
      << program.Output();
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(15), 0) << program.Output();
  EXPECT_TRUE(ChildrenOf(program.Pid()).empty());

  const auto files = Recordings(folder_ / "audiolog");
  ASSERT_EQ(files.size(), 3u) << program.Output();
  EXPECT_EQ(files[1].filename(), "13-05-00.mp3");
  EXPECT_TRUE(CompleteRecording(files[0]));
  EXPECT_GT(SoundingSeconds(DecodeMp3(files[0].string())), 0.5);
  // The killed encoder's file is cut off where lame last wrote, and decodes up to there.
  EXPECT_EQ(LameInfoFrames(files[1]), -1);
  EXPECT_TRUE(DecodableRecording(files[1], 0.5));
  EXPECT_TRUE(CompleteRecording(files[2]));
  EXPECT_GT(SoundingSeconds(DecodeMp3(files[2].string())), 2.0);
}

// A lame halted with SIGSTOP takes no more input: the write fails within about
// two seconds, the automatic mode goes on in a new file, and SIGTERM is handled
// at once. Let go again, the halted lame completes its file with what it got.
TEST_F(EncoderFaults, EncoderThatStopsReadingFailsTheWriteWithinTwoSeconds) {
  ASSERT_TRUE(pulse_.PlayTone(1000, 14, 0.5).Ok());
  ProgramRun program;
  pid_t halted = 0;
  ASSERT_NO_FATAL_FAILURE(StartAndHaltTheEncoder(program, halted));
  const auto haltedAt = std::chrono::steady_clock::now();

  ASSERT_TRUE(program.WaitForOutput("WriteFile failed", 4)) << program.Output();
  const double failedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - haltedAt).count();
  EXPECT_LT(failedAfter, 3.0);
  EXPECT_GT(failedAfter, 1.0);
  // Capture goes on: a new encoder on a new file.
  EXPECT_TRUE(WaitUntil([&] { return LameChildren(program.Pid()).size() == 2; }, 2)) << program.Output();
  std::this_thread::sleep_for(2s);

  const auto closing = std::chrono::steady_clock::now();
  program.Signal(SIGTERM);
  EXPECT_TRUE(program.WaitForOutput("stop signal received", 1)) << program.Output();
  kill(halted, SIGCONT);
  const int status = program.Wait(12);
  if (status != 0) kill(halted, SIGKILL);
  ASSERT_EQ(status, 0) << program.Output();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count(), 8.0);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(halted); }, 5));

  const auto files = Recordings(folder_ / "audiolog");
  ASSERT_EQ(files.size(), 2u) << program.Output();
  EXPECT_TRUE(CompleteRecording(files[0]));
  EXPECT_GT(SoundingSeconds(DecodeMp3(files[0].string())), 1.5);
  EXPECT_TRUE(CompleteRecording(files[1]));
  EXPECT_GT(SoundingSeconds(DecodeMp3(files[1].string())), 1.5);
}

// A lame that stays halted to the end: closing waits for it no longer than the
// exit's bound (about ten seconds), says which file it leaves unfinished, and
// ends with status 0; the file written after it is complete.
TEST_F(EncoderFaults, HaltedEncoderHoldsUpTheExitOnlyForItsBound) {
  ASSERT_TRUE(pulse_.PlayTone(1000, 12, 0.5).Ok());
  ProgramRun program;
  pid_t halted = 0;
  ASSERT_NO_FATAL_FAILURE(StartAndHaltTheEncoder(program, halted));
  ASSERT_TRUE(program.WaitForOutput("WriteFile failed", 4)) << program.Output();
  std::this_thread::sleep_for(2s);

  const auto closing = std::chrono::steady_clock::now();
  program.Signal(SIGTERM);
  const int status = program.Wait(15);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
  // Once the logger is gone, the halted lame's process group is orphaned and
  // the kernel ends it; make sure of it either way.
  kill(halted, SIGCONT);
  if (!WaitUntil([&] { return !ProcessAlive(halted); }, 3)) kill(halted, SIGKILL);
  ASSERT_EQ(status, 0) << program.Output();
  EXPECT_GT(took, 8.0);
  EXPECT_LT(took, 13.0);
  const std::string output = program.Output();
  EXPECT_NE(output.find("1 encoder(s) still completing at exit: "), std::string::npos) << output;

  const auto files = Recordings(folder_ / "audiolog");
  ASSERT_EQ(files.size(), 2u) << output;
  EXPECT_NE(output.find("still completing at exit: " + files[0].string()), std::string::npos) << output;
  // The halted lame ended by a signal: what it had written decodes.
  EXPECT_TRUE(DecodableRecording(files[0], 0.1));
  EXPECT_TRUE(CompleteRecording(files[1]));
}

}  // namespace
