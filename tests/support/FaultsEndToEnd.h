// Pieces shared by the fault tests of the real program: waiting for a state,
// the lame processes of the logger, counting what the log said, and telling a
// complete recording (its encoder ended normally) from a cut-off one.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileText.h"
#include "EndToEnd.h"

// Polls a condition every 50 ms for at most `seconds`.
inline bool WaitUntil(const std::function<bool()>& condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// Switches that start the logger recording at once in the automatic mode, at
// 128 kbit/s, into `folder`.
inline std::vector<std::string> AutoRecordingSwitches(const std::filesystem::path& folder) {
  return {"/auto", "/st", "/br 128", "/log", folder.string()};
}

// Waits at most eight seconds for the day's first recording to pass 30 kB:
// about two seconds recorded at 128 kbit/s.
inline bool FirstRecordingUnderWay(const std::filesystem::path& day) {
  return WaitUntil([&] { return !Recordings(day).empty() && std::filesystem::file_size(Recordings(day)[0]) > 30000; },
                   8);
}

// The fault tests that begin with a recording under way: the logger started in
// the automatic mode under a clock set to 2024-03-07 13:01:00, its first file
// holding about two seconds.
class RecordingEndToEnd : public ProgramEndToEnd {
 protected:
  ::testing::AssertionResult StartRecording(ProgramRun& program) {
    if (!program.Start(QUILLOP_BINARY, AutoRecordingSwitches(folder_), ShiftedClockEnv("2024-03-07 13:01:00"),
                       StderrPath()))
      return ::testing::AssertionFailure() << "quillop did not start";
    if (!FirstRecordingUnderWay(Day())) return ::testing::AssertionFailure() << program.Output();
    return ::testing::AssertionSuccess();
  }

  std::filesystem::path Day() const { return folder_ / "audiolog" / "2024-03-07"; }
};

inline std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The encoders the logger has running (or stopped), oldest first.
inline std::vector<pid_t> LameChildren(pid_t logger) {
  std::vector<pid_t> lames;
  for (pid_t child : ChildrenOf(logger))
    if (ProcessName(child) == "lame") lames.push_back(child);
  return lames;
}

// True while a process exists and has not ended (a zombie counts as ended).
inline bool ProcessAlive(pid_t pid) {
  const std::string text = FileText("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  if (text.empty() || close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// Lines of the logger's standard error whose text (after the timestamp) is exactly `message`.
inline int LogLines(const std::string& output, const std::string& message) {
  std::istringstream lines(output);
  std::string line;
  int count = 0;
  const std::string tail = "quillop: " + message;
  while (std::getline(lines, line))
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) ++count;
  return count;
}

inline int Occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// A logger started on a capture device that cannot be opened: it says so with
// `expected` once, that it tries again every second, keeps its window up while
// it tries (saying nothing more), and closes cleanly. Call as ASSERT_NO_FATAL_FAILURE(...).
inline void ExpectUnopenableDeviceReportedOnce(ProgramRun& program, const std::string& expected,
                                               const std::filesystem::path& folder) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(program.WaitForOutput(expected, 5)) << program.Output();
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(10), 0) << program.Output();
  const std::string output = program.Output();
  EXPECT_EQ(Occurrences(output, expected), 1) << output;
  EXPECT_EQ(Occurrences(output, "; trying again every second"), 1) << output;
  // Nothing was recorded from a device that never opened.
  for (const auto& file : Recordings(folder)) EXPECT_EQ(SoundingSeconds(DecodeMp3(file.string())), 0) << file;
}

// The frame count lame writes into the Info (or Xing) frame when it completes a
// file; -1 when there is none, as in a file whose encoder was cut off.
inline long LameInfoFrames(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  if (data.size() >= 10 && data.compare(0, 3, "ID3") == 0) {
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(data[i])); };
    start = 10 + ((byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9));
  }
  if (start >= data.size()) return -1;
  const std::string frame = data.substr(start, 200);
  for (const char* tag : {"Info", "Xing"}) {
    const auto at = frame.find(tag);
    if (at == std::string::npos || at + 12 > frame.size()) continue;
    const auto byte = [&](std::size_t i) { return static_cast<long>(static_cast<unsigned char>(frame[i])); };
    if ((byte(at + 7) & 1) == 0) return -1;
    return (byte(at + 8) << 24) | (byte(at + 9) << 16) | (byte(at + 10) << 8) | byte(at + 11);
  }
  return -1;
}

// A complete recording: its encoder wrote the closing frame count, the file
// decodes, and the decoded length is what the count and ffprobe say.
inline ::testing::AssertionResult CompleteRecording(const std::filesystem::path& path) {
  const long frames = LameInfoFrames(path);
  if (frames <= 0) return ::testing::AssertionFailure() << path << " has no closing frame count (cut off)";
  const DecodedAudio audio = DecodeMp3(path.string());
  if (!audio.ok) return ::testing::AssertionFailure() << path << " does not decode";
  const StreamFacts facts = ProbeMp3(path.string());
  if (!facts.ok) return ::testing::AssertionFailure() << path << " cannot be probed";
  const double perFrame = audio.sampleRate >= 32000 ? 1152.0 : 576.0;
  const double counted = static_cast<double>(frames) * perFrame / audio.sampleRate;
  // lame counts its delay and padding frames too: up to about two frames more.
  if (counted - audio.Seconds() < -0.01 || counted - audio.Seconds() > 0.15)
    return ::testing::AssertionFailure() << path << " decodes to " << audio.Seconds() << " s, its frames say "
                                         << counted << " s";
  if (std::abs(facts.durationSeconds - audio.Seconds()) > 0.15)
    return ::testing::AssertionFailure() << path << " decodes to " << audio.Seconds() << " s, ffprobe says "
                                         << facts.durationSeconds << " s";
  return ::testing::AssertionSuccess();
}

// A recording that was cut off still decodes up to where it stops.
inline ::testing::AssertionResult DecodableRecording(const std::filesystem::path& path, double atLeastSeconds) {
  const DecodedAudio audio = DecodeMp3(path.string());
  if (!audio.ok) return ::testing::AssertionFailure() << path << " does not decode";
  if (audio.Seconds() < atLeastSeconds)
    return ::testing::AssertionFailure() << path << " decodes to only " << audio.Seconds() << " s";
  return ::testing::AssertionSuccess();
}
