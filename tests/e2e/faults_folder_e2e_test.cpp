// The log folder under faults of its own: a second logger started on a folder
// one is already writing, and the journal's durability beside the recording's.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "FaultsEndToEnd.h"
#include "platform/FolderLock.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using FolderFaults = ProgramEndToEnd;

// A second logger on the folder is refused at once with a line that names the
// folder and the first logger, and exit status 3; the first records on. Killed
// hard, the first leaves no lock behind: the next logger starts.
TEST_F(FolderFaults, ASecondLoggerOnTheFolderIsRefusedUntilTheFirstIsGone) {
  const std::vector<std::string> switches{"/log", folder_.string()};
  ProgramRun first;
  ASSERT_TRUE(first.Start(QUILLOP_BINARY, switches, {}, StderrPath()));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder_ / "audiolog" / platform::FolderLock::kFileName); }, 5))
      << first.Output();
  std::this_thread::sleep_for(500ms);

  ProgramRun second;
  const std::string secondErr = StderrPath() + ".second";
  ASSERT_TRUE(second.Start(QUILLOP_BINARY, {"/auto", "/log", folder_.string()}, {}, secondErr));
  EXPECT_EQ(second.Wait(10), 3) << second.Output();
  const std::string refused = "Another logger is recording into " + (folder_ / "audiolog").string() +
                              " (process " + std::to_string(first.Pid()) + "); this one does not start";
  EXPECT_EQ(LogLines(second.Output(), refused), 1) << second.Output();
  EXPECT_TRUE(ChildrenOf(first.Pid()).empty());
  ASSERT_TRUE(first.Running()) << first.Output();

  first.Signal(SIGKILL);
  first.Wait(10);
  ProgramRun third;
  ASSERT_TRUE(third.Start(QUILLOP_BINARY, switches, {}, StderrPath() + ".third"));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(third.Running()) << third.Output();
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(10), 0) << third.Output();
  EXPECT_EQ(third.Output().find("Another logger"), std::string::npos) << third.Output();
}

// Under strace: the journal of a recording gets its data synced before the
// logger ends, as the recording does (its end line at once).
TEST_F(FolderFaults, TheJournalIsSyncedWithTheRecording) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is missing";
  const fs::path trace = folder_.parent_path() / "syncs.txt";
  std::vector<std::string> arguments{"-f", "-y", "-e", "trace=fdatasync", "-o", trace.string(), QUILLOP_BINARY};
  for (const std::string& s : AutoRecordingSwitches(folder_)) arguments.push_back(s);
  ASSERT_TRUE(pulse_.PlayTone(1000, 10, 0.5).Ok());
  ProgramRun traced;
  ASSERT_TRUE(traced.Start("/usr/bin/strace", arguments, ShiftedClockEnv("2024-03-07 13:01:00"), StderrPath()));
  const fs::path day = folder_ / "audiolog" / "2024-03-07";
  ASSERT_TRUE(FirstRecordingUnderWay(day)) << traced.Output();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(day / "journal.tsv"); }, 5));
  const std::vector<pid_t> logger = ChildrenOf(traced.Pid());
  ASSERT_EQ(logger.size(), 1u);
  kill(logger[0], SIGTERM);
  ASSERT_EQ(traced.Wait(20), 0) << traced.Output();
  std::ifstream in(trace);
  const std::string syncs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string ofJournal = (day / "journal.tsv").string() + ">";  // "= 0" may come on a later line
  EXPECT_NE(syncs.find(ofJournal), std::string::npos) << syncs;
  EXPECT_NE(syncs.find(Recordings(day)[0].string() + ">"), std::string::npos) << syncs;
}

}  // namespace
