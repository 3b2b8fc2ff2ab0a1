// Housekeeping in the real program: under a clock shifted to just before minute 7
// of the hour, the pass removes a day folder older than the age limit and keeps
// yesterday's, and on a nearly full volume it takes the chosen low-space action
// and raises disk-low, also when today's folder is the only one.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EndToEnd.h"
#include "TmpfsMount.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void MakeDayFolder(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "10-00-00.mp3") << "an old recording";
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

using HousekeepingEndToEnd = ProgramEndToEnd;

TEST_F(HousekeepingEndToEnd, PassRemovesTheFolderOlderThanTheLimitAndKeepsYesterdays) {
  const fs::path logFolder = folder_ / "audiolog";
  MakeDayFolder(logFolder / "2023-01-01");
  MakeDayFolder(logFolder / "2024-03-06");
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/old 30", "/log", folder_.string()},
                            ShiftedClockEnv("2024-03-07 13:06:57"), StderrPath()));

  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(logFolder / "2023-01-01"); }, 12s)) << program.Output();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(fs::exists(logFolder / "2024-03-06" / "10-00-00.mp3"));
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20), 0) << program.Output();
}

struct LowSpaceCase {
  const char* name;
  std::vector<std::string> switches;
  bool yesterday;        // a folder of yesterday is there to delete
  bool folderRemoved;    // "Delete Oldest Log Folder"
  bool writingStopped;   // "Stop Writing"
  const char* action;    // in the disk-low alert's text
};

class LowSpaceEndToEnd : public ProgramEndToEnd, public ::testing::WithParamInterface<LowSpaceCase> {};

// The log folder lies on a 4 MB volume and the threshold is 100 MB, so the pass at
// 13:07 finds the disk short of space and acts on yesterday's folder, or says that
// there is nothing but today's to delete.
TEST_P(LowSpaceEndToEnd, ChosenActionHappensOnANearlyFullVolume) {
  const LowSpaceCase& c = GetParam();
  TmpfsMount volume(folder_, "size=4m");
  if (!volume.Mounted()) GTEST_SKIP() << "cannot mount a small volume here: " << volume.Error();
  const fs::path logFolder = folder_ / "audiolog";
  if (c.yesterday) MakeDayFolder(logFolder / "2024-03-06");
  const std::string alerts = (folder_.parent_path() / "alerts.txt").string();
  // /dp: the private sound server plays nothing, and a pause on silence would end the file.
  std::vector<std::string> arguments{"/auto", "/dp", "/disk 100", "/log", folder_.string(), "/alert",
                                     std::string(QUILLOP_TEST_PROGRAM_DIR) + "/record_alert"};
  arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
  auto env = ShiftedClockEnv("2024-03-07 13:06:50");
  env["RECORD_ALERT_FILE"] = alerts;
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, arguments, env, StderrPath()));

  // Recording runs from the start; the pass comes at 13:07:00, ten seconds in, so
  // a slow start-up on a busy machine (several seconds before the first audio,
  // with the four cases at once) still records before it. The run goes on ten
  // seconds after it.
  std::this_thread::sleep_for(20s);
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  EXPECT_EQ(c.yesterday && !fs::exists(logFolder / "2024-03-06"), c.folderRemoved);
  std::ifstream alertLines(alerts);
  std::string line;
  int diskLow = 0;
  while (std::getline(alertLines, line)) {
    if (line.rfind("disk-low|", 0) != 0) continue;
    ++diskLow;
    EXPECT_NE(line.find(std::string("action ") + c.action), std::string::npos) << line;
  }
  EXPECT_EQ(diskLow, 1) << program.Output();
  const auto files = Recordings(logFolder / "2024-03-07");
  ASSERT_EQ(files.size(), 1u) << program.Output();
  const StreamFacts facts = ProbeMp3(files[0].string());
  ASSERT_TRUE(facts.ok) << files[0];
  if (c.writingStopped) {
    EXPECT_LT(facts.durationSeconds, 11.5) << "writing went on after the low-space action";
    EXPECT_GT(facts.durationSeconds, 1.0);
  } else {
    EXPECT_GT(facts.durationSeconds, 12.0) << "writing stopped although it was not to stop";
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, LowSpaceEndToEnd,
                         ::testing::Values(LowSpaceCase{"DeleteOldest", {}, true, true, false, "folder-deleted"},
                                           LowSpaceCase{"StopWriting", {"/sf"}, true, false, true, "writing-stopped"},
                                           LowSpaceCase{"TodayOnlyDeleteOldest", {}, false, false, false,
                                                        "nothing-to-delete"},
                                           LowSpaceCase{"TodayOnlyStopWriting", {"/sf"}, false, false, true,
                                                        "writing-stopped"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
