// The encoder process through a deterministic fake encoder (tests/programs/fake_lame):
// the failure table, output names and folders, no leaked descriptors or children,
// the bound on a stalled encoder and the end of a killed one.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileText.h"
#include "EncoderFolder.h"
#include "FakeFileSync.h"
#include "encoder/Encoder.h"
#include "encoder/SyncWorker.h"
#include "platform/Seams.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kFakeLame = std::string(QUILLOP_TEST_PROGRAM_DIR) + "/fake_lame";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares a file with the bytes sent, reporting sizes instead of the bytes themselves.
::testing::AssertionResult HoldsExactly(const std::string& path, const std::string& sent) {
  const std::string got = FileText(path);
  if (got == sent) return ::testing::AssertionSuccess();
  std::size_t first = 0;
  while (first < got.size() && first < sent.size() && got[first] == sent[first]) ++first;
  return ::testing::AssertionFailure() << path << " holds " << got.size() << " bytes, " << sent.size()
                                       << " were sent; first difference at " << first;
}

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Children of this process, zombies included.
int ChildCount() {
  int count = 0;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = FileText(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) ++count;
  }
  return count;
}

// A buffer of 16-bit samples whose content depends on `seed`, so files can be told apart.
std::vector<char> Buffer(std::size_t bytes, int seed) {
  std::vector<char> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    data[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
  return data;
}

class EncoderFakeTest : public ::testing::Test, protected EncoderFolder {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpEncoder("quillop-encoder", kFakeLame));
    Record.BitRate = 8;
    SetFormat(1, 11025);
  }

  void TearDown() override {
    StopWriting();
    for (int pid : stalled_) kill(pid, SIGKILL);
    WaitForEncoders(5000);
    EXPECT_EQ(EncodersRunning(), 0);
    TearDownEncoder(5000);
  }

  // Writes `count` buffers as the pump would, servicing the encoders in between as the tick does.
  std::string WriteBuffers(int count, int seed) {
    std::string sent;
    for (int i = 0; i < count; ++i) {
      const std::vector<char> data = Buffer(static_cast<std::size_t>(Record.BufferBytes), seed + i);
      std::int32_t written = 0;
      EXPECT_NE(EncoderAlive(), kFalse);
      EXPECT_NE(WriteToEncoder(data.data(), Record.BufferBytes, written), 0);
      EXPECT_EQ(written, Record.BufferBytes);
      sent.append(data.data(), data.size());
      ReapEncoders();
      // Far faster than the real 0.1 s, yet enough for the encoder to keep up.
      std::this_thread::sleep_for(2ms);
    }
    return sent;
  }

  std::string DayFolder() const { return Record.LogFolder + "2024-03-07/"; }

  std::vector<int> stalled_;
};

TEST_F(EncoderFakeTest, StartsTheEncoderOnTheNamedFileAndDeliversEveryByte) {
  struct stat stdinBefore {};
  ASSERT_EQ(fstat(0, &stdinBefore), 0);
  ASSERT_EQ(StartEncoder(), kTrue);
  // The logger's own standard input is left alone.
  struct stat stdinAfter {};
  ASSERT_EQ(fstat(0, &stdinAfter), 0);
  EXPECT_EQ(stdinAfter.st_ino, stdinBefore.st_ino);
  EXPECT_EQ(stdinAfter.st_dev, stdinBefore.st_dev);
  EXPECT_EQ(Record.Writing, kTrue);
  EXPECT_GT(Record.ReadPipe, 2);
  EXPECT_GT(Record.WritePipe, 2);
  const std::string output = DayFolder() + "13-05-09.mp3";
  EXPECT_EQ(LastOutputPath(), output);
  const std::string sent = WriteBuffers(30, 1);
  StopWriting();
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_EQ(Record.ReadPipe, 0);
  EXPECT_EQ(Record.WritePipe, 0);
  WaitForEncoders(5000);
  EXPECT_EQ(EncodersRunning(), 0);
  EXPECT_TRUE(HoldsExactly(output, sent));
  EXPECT_EQ(Lines(FileText(output + ".args")), EncoderArguments({2024, 3, 7, 13, 5, 9}, 1, 11025, 8, output));
  // The encoder holds only its standard descriptors: no pipe end of ours leaked into it.
  EXPECT_EQ(Lines(FileText(output + ".fds")), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(messages_.notes.empty());
}

TEST_F(EncoderFakeTest, FailureTable) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    const char* message;  // nullptr: no message at all
  };
  rlimit savedLimit{};
  getrlimit(RLIMIT_NOFILE, &savedLimit);
  const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const std::string emptyDir = root_ + "/empty";
  fs::create_directory(emptyDir);
  const std::vector<Case> cases = {
      {"capture off", [] { Record.Capturing = kFalse; }, [] { Record.Capturing = kTrue; }, nullptr},
      {"no such program", [] { SetEncoderProgram("/nonexistent/lame"); }, [] { SetEncoderProgram(kFakeLame); },
       "Error starting lame"},
      {"no lame beside the program or on PATH",
       [&] {
         SetEncoderProgram("");
         setenv("PATH", emptyDir.c_str(), 1);
       },
       [&] {
         setenv("PATH", savedPath.c_str(), 1);
         SetEncoderProgram(kFakeLame);
       },
       "Error starting lame"},
      {"encoder ends at once", [] { setenv("FAKE_LAME_MODE", "exit", 1); },
       [] { setenv("FAKE_LAME_MODE", "normal", 1); },
       "The encoder ended at once: lame ended with exit status 3: fake lame: refusing to start"},
      {"no descriptors left for the pipe",
       [] {
         // Room for one more descriptor only: the pipe needs two.
         const int lowestFree = dup(0);
         close(lowestFree);
         rlimit tight{};
         getrlimit(RLIMIT_NOFILE, &tight);
         tight.rlim_cur = static_cast<rlim_t>(lowestFree + 1);
         setrlimit(RLIMIT_NOFILE, &tight);
       },
       [&] { setrlimit(RLIMIT_NOFILE, &savedLimit); }, "CreatePipe failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.Clear();
    fs::remove_all(Record.LogFolder);
    const int descriptors = OpenDescriptorCount();
    const int children = ChildCount();
    c.arrange();
    RetryEncoderAtOnce();  // each case a first start
    const Flag result = StartEncoder();
    c.undo();
    EXPECT_EQ(result, kFalse);
    EXPECT_EQ(Record.Writing, kFalse);
    EXPECT_EQ(Record.ReadPipe, 0);
    EXPECT_EQ(Record.WritePipe, 0);
    EXPECT_EQ(EncoderAlive(), kFalse);
    EXPECT_EQ(EncodersRunning(), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ChildCount(), children);
    if (c.message == nullptr) {
      EXPECT_TRUE(messages_.shown.empty());
      EXPECT_FALSE(fs::exists(Record.LogFolder));  // not even a folder
    } else {
      EXPECT_EQ(messages_.shown, std::vector<std::string>{c.message});
    }
  }
}

TEST_F(EncoderFakeTest, AnEncoderThatEndsAtOnceIsReportedWithWhatItSaid) {
  setenv("FAKE_LAME_MODE", "exit", 1);
  EXPECT_EQ(StartEncoder(), kFalse);
  EXPECT_EQ(messages_.shown, std::vector<std::string>{
                                 "The encoder ended at once: lame ended with exit status 3: fake lame: refusing to start"});
  ASSERT_EQ(messages_.notes.size(), 1u);
  EXPECT_NE(messages_.notes[0].find("exit status 3"), std::string::npos) << messages_.notes[0];
  EXPECT_NE(messages_.notes[0].find("refusing to start"), std::string::npos) << messages_.notes[0];
}

TEST_F(EncoderFakeTest, AlreadyWritingGoesOnWithTheSameEncoder) {
  ASSERT_EQ(StartEncoder(), kTrue);
  const int pid = CurrentEncoderPid();
  clock_.AdvanceSeconds(5);
  EXPECT_EQ(StartEncoder(), kTrue);
  EXPECT_EQ(CurrentEncoderPid(), pid);
  EXPECT_EQ(EncodersRunning(), 1);
  EXPECT_EQ(LastOutputPath(), DayFolder() + "13-05-09.mp3");
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(EncoderFakeTest, KilledEncoderIsFoundDeadAndReaped) {
  ASSERT_EQ(StartEncoder(), kTrue);
  WriteBuffers(5, 1);
  const int pid = CurrentEncoderPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (EncoderAlive() != kFalse && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(EncoderAlive(), kFalse);
  // Reaped: no zombie is left behind, and the pid is no child of ours any more.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::int32_t written = 0;
  const std::vector<char> data = Buffer(static_cast<std::size_t>(Record.BufferBytes), 0);
  EXPECT_EQ(WriteToEncoder(data.data(), Record.BufferBytes, written), 0);
  ASSERT_EQ(messages_.notes.size(), 1u);
  EXPECT_NE(messages_.notes[0].find("lame was killed by signal 9 (Killed) writing "), std::string::npos)
      << messages_.notes[0];
  StopWriting();
  EXPECT_EQ(Record.ReadPipe, 0);
}

TEST_F(EncoderFakeTest, SameSecondStartsGetTheirOwnIntactFiles) {
  ASSERT_EQ(StartEncoder(), kTrue);
  const std::string first = WriteBuffers(10, 1);
  StopWriting();
  ASSERT_EQ(StartEncoder(), kTrue);  // the clock has not moved
  const std::string second = WriteBuffers(10, 50);
  StopWriting();
  // The second start sees a name that an encoder is still writing (the file appears only at its end).
  setenv("FAKE_LAME_MODE", "late", 1);
  setenv("FAKE_LAME_DELAY_MS", "400", 1);
  clock_.AdvanceSeconds(1);
  ASSERT_EQ(StartEncoder(), kTrue);
  const std::string third = WriteBuffers(5, 100);
  StopWriting();
  ASSERT_EQ(StartEncoder(), kTrue);
  const std::string fourth = WriteBuffers(5, 150);
  StopWriting();
  WaitForEncoders(5000);

  const std::string day = DayFolder();
  EXPECT_TRUE(HoldsExactly(day + "13-05-09.mp3", first));
  EXPECT_TRUE(HoldsExactly(day + "13-05-09-1.mp3", second));
  EXPECT_TRUE(HoldsExactly(day + "13-05-10.mp3", third));
  EXPECT_TRUE(HoldsExactly(day + "13-05-10-1.mp3", fourth));
  // The tags keep the clock's texts.
  EXPECT_EQ(Lines(FileText(day + "13-05-09-1.mp3.args"))[13], "Time:_13-05-09");
  EXPECT_EQ(Lines(FileText(day + "13-05-10-1.mp3.args"))[13], "Time:_13-05-10");
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(EncoderFakeTest, ExistingDayFolderIsReusedAndAnExistingFileKept) {
  fs::create_directories(DayFolder());
  std::ofstream(DayFolder() + "13-05-09.mp3") << "an older recording";
  std::ofstream(DayFolder() + "keep.txt") << "kept";
  ASSERT_EQ(StartEncoder(), kTrue);
  EXPECT_EQ(LastOutputPath(), DayFolder() + "13-05-09-1.mp3");
  const std::string sent = WriteBuffers(3, 7);
  StopWriting();
  WaitForEncoders(5000);
  EXPECT_EQ(FileText(DayFolder() + "13-05-09.mp3"), "an older recording");
  EXPECT_TRUE(HoldsExactly(DayFolder() + "13-05-09-1.mp3", sent));
  EXPECT_EQ(FileText(DayFolder() + "keep.txt"), "kept");
}

TEST_F(EncoderFakeTest, FolderThatCannotBeCreatedIsNamedAndNothingStarts) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string folder;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"file in place of the log folder", [this] { std::ofstream(root_ + "/audiolog") << "x"; }, root_ + "/audiolog",
       "Not a directory"},
      {"file in place of the day folder",
       [this] {
         fs::create_directory(root_ + "/audiolog");
         std::ofstream(root_ + "/audiolog/2024-03-07") << "x";
       },
       root_ + "/audiolog/2024-03-07", "Not a directory"},
      {"parent of the log folder missing", [this] { Record.LogFolder = root_ + "/gone/audiolog/"; },
       root_ + "/gone/audiolog", "No such file or directory"},
  };
  if (geteuid() != 0) {
    cases.push_back({"no permission",
                     [this] {
                       fs::create_directory(root_ + "/audiolog");
                       fs::permissions(root_ + "/audiolog", fs::perms::owner_read | fs::perms::owner_exec);
                     },
                     root_ + "/audiolog/2024-03-07", "Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.Clear();
    std::error_code ignored;
    fs::permissions(root_ + "/audiolog", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_ + "/audiolog", ignored);
    Record.LogFolder = root_ + "/audiolog/";
    c.arrange();
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(StartEncoder(), kFalse);
    EXPECT_EQ(Record.Writing, kFalse);
    EXPECT_EQ(Record.ReadPipe, 0);
    EXPECT_EQ(Record.WritePipe, 0);
    EXPECT_EQ(EncodersRunning(), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0], "Can't create folder " + c.folder + ": " + c.reason);
  }
}

TEST_F(EncoderFakeTest, HundredStartStopCyclesLeakNothing) {
  SetStartupCheckMilliseconds(5);
  const int descriptors = OpenDescriptorCount();
  const int children = ChildCount();
  std::vector<std::pair<std::string, std::string>> files;
  for (int cycle = 0; cycle < 100; ++cycle) {
    // Every third cycle starts in the same second as the one before.
    if (cycle % 3 != 0) clock_.AdvanceSeconds(1);
    ASSERT_EQ(StartEncoder(), kTrue) << cycle;
    const std::string path = LastOutputPath();
    files.emplace_back(path, WriteBuffers(3, cycle));
    StopWriting();
    ReapEncoders();
  }
  WaitForEncoders(10000);
  EXPECT_EQ(EncodersRunning(), 0);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(ChildCount(), children);
  for (const auto& [path, sent] : files) EXPECT_TRUE(HoldsExactly(path, sent)) << path;
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(messages_.notes.empty());
}

// The tick looks at the encoders at once while input waits to be fed, otherwise
// once a second: an encoder that has completed its file is reaped within about
// a second of its end, and its file holds every byte.
TEST_F(EncoderFakeTest, TickServiceReapsAFinishedEncoderWithinASecond) {
  clock_.AdvanceSeconds(1);
  ASSERT_EQ(StartEncoder(), kTrue);
  const std::string path = LastOutputPath();
  const std::string sent = WriteBuffers(3, 7);
  ReapEncoders();
  StopWriting();
  const auto stopped = std::chrono::steady_clock::now();
  double reapedAfter = -1;
  while (std::chrono::steady_clock::now() - stopped < 3s) {
    ServiceEncodersWhenDue();
    if (EncodersRunning() == 0) {
      reapedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(reapedAfter, 0) << "not reaped within 3 s";
  EXPECT_LT(reapedAfter, 1.3);
  EXPECT_TRUE(HoldsExactly(path, sent));
  EXPECT_TRUE(messages_.shown.empty());
}

// Writes buffers into an encoder that takes nothing; gives the number of the
// write that failed (0 if none did) and checks that no write blocked.
int WritesUntilFailure(int limit) {
  const std::vector<char> data = Buffer(static_cast<std::size_t>(Record.BufferBytes), 3);
  for (int i = 1; i <= limit; ++i) {
    std::int32_t written = 0;
    const auto before = std::chrono::steady_clock::now();
    const std::int32_t ok = WriteToEncoder(data.data(), Record.BufferBytes, written);
    ReapEncoders();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms) << "write " << i << " blocked";
    if (ok == 0) return i;
  }
  return 0;
}

TEST_F(EncoderFakeTest, EncoderThatStopsReadingFailsAWriteAfterTwoSecondsOfAudio) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    SetFormat(channels, channels == 1 ? 11025 : 44100);
    setenv("FAKE_LAME_MODE", "stall", 1);
    clock_.AdvanceSeconds(1);
    ASSERT_EQ(StartEncoder(), kTrue);
    stalled_.push_back(CurrentEncoderPid());
    const int failedAt = WritesUntilFailure(40);
    // Two seconds are 20 buffers: the 21st would exceed them.
    EXPECT_EQ(failedAt, 21);
    StopWriting();
  }
}

TEST_F(EncoderFakeTest, VanishedReaderOfQueuedInputDoesNotKillTheLogger) {
  setenv("FAKE_LAME_MODE", "stall", 1);
  ASSERT_EQ(StartEncoder(), kTrue);
  const int pid = CurrentEncoderPid();
  stalled_.push_back(pid);
  EXPECT_EQ(WritesUntilFailure(10), 0);  // the pipe is full, the rest queued
  StopWriting();                         // our read end is gone; the queue waits for the encoder
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  ReapEncoders();  // feeding the queue now meets a pipe without reader
  EXPECT_EQ(EncodersRunning(), 0);
  ASSERT_EQ(messages_.notes.size(), 1u);
  EXPECT_NE(messages_.notes[0].find("not delivered"), std::string::npos) << messages_.notes[0];
}

TEST_F(EncoderFakeTest, ChattyEncoderIsDrainedAndSilentOnSuccess) {
  setenv("FAKE_LAME_MODE", "chatty", 1);
  SetFormat(2, 44100);
  ASSERT_EQ(StartEncoder(), kTrue);
  const std::string sent = WriteBuffers(80, 9);  // far more progress text than a pipe holds
  StopWriting();
  WaitForEncoders(5000);
  EXPECT_TRUE(HoldsExactly(LastOutputPath(), sent));
  EXPECT_TRUE(messages_.notes.empty());
}

TEST_F(EncoderFakeTest, EncoderFailingAtTheEndGivesOneLine) {
  setenv("FAKE_LAME_MODE", "fail", 1);
  ASSERT_EQ(StartEncoder(), kTrue);
  WriteBuffers(5, 2);
  StopWriting();
  WaitForEncoders(5000);
  ASSERT_EQ(messages_.notes.size(), 1u);
  EXPECT_NE(messages_.notes[0].find("exit status 2"), std::string::npos) << messages_.notes[0];
  EXPECT_NE(messages_.notes[0].find("something went wrong"), std::string::npos) << messages_.notes[0];
  EXPECT_NE(messages_.notes[0].find("13-05-09.mp3"), std::string::npos) << messages_.notes[0];
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(EncoderFakeTest, ExitWaitClosesTheInputAndIsBounded) {
  ASSERT_EQ(StartEncoder(), kTrue);
  const std::string sent = WriteBuffers(4, 4);
  WaitForEncoders(5000);  // writing was still on
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_EQ(Record.WritePipe, 0);
  EXPECT_TRUE(HoldsExactly(DayFolder() + "13-05-09.mp3", sent));

  setenv("FAKE_LAME_MODE", "hang", 1);
  clock_.AdvanceSeconds(1);
  ASSERT_EQ(StartEncoder(), kTrue);
  stalled_.push_back(CurrentEncoderPid());
  StopWriting();
  const auto before = std::chrono::steady_clock::now();
  WaitForEncoders(300);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 1s);
  EXPECT_EQ(EncodersRunning(), 1);  // left running, never killed
  ASSERT_EQ(messages_.notes.size(), 1u);
  EXPECT_NE(messages_.notes[0].find("still completing"), std::string::npos);
}

TEST_F(EncoderFakeTest, StartAfterAForgottenPipeStillClosesTheEarlierInput) {
  ASSERT_EQ(StartEncoder(), kTrue);
  const std::string firstPath = LastOutputPath();
  const std::string first = WriteBuffers(3, 11);
  Record.Writing = kFalse;  // as if something had cleared the flag without stopping
  Record.WritePipe = 0;
  clock_.AdvanceSeconds(1);
  ASSERT_EQ(StartEncoder(), kTrue);
  const std::string second = WriteBuffers(3, 12);
  StopWriting();
  WaitForEncoders(5000);
  EXPECT_EQ(EncodersRunning(), 0);
  EXPECT_TRUE(HoldsExactly(firstPath, first));
  EXPECT_TRUE(HoldsExactly(LastOutputPath(), second));
}

TEST_F(EncoderFakeTest, FoundOnPathWhenNotBesideTheProgram) {
  const std::string bin = root_ + "/bin";
  fs::create_directory(bin);
  fs::create_symlink(kFakeLame, bin + "/lame");
  const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  SetEncoderProgram("");
  const Flag started = StartEncoder();
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(started, kTrue);
  StopWriting();
  WaitForEncoders(5000);
  EXPECT_TRUE(fs::exists(LastOutputPath() + ".args"));
}

TEST_F(EncoderFakeTest, RealLameStoppedBySigstopFailsAWriteWithinTwoSeconds) {
  SetEncoderProgram("");  // the real lame (beside the program or on PATH)
  SetFormat(2, 44100);
  Record.BitRate = 128;
  ASSERT_EQ(StartEncoder(), kTrue) << (messages_.shown.empty() ? "" : messages_.shown[0]);
  const int pid = CurrentEncoderPid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const int failedAt = WritesUntilFailure(40);
  EXPECT_GE(failedAt, 1);
  EXPECT_LE(failedAt, 21);
  StopWriting();
  kill(pid, SIGCONT);
  WaitForEncoders(5000);
  EXPECT_EQ(EncodersRunning(), 0);
  EXPECT_TRUE(messages_.notes.empty()) << messages_.notes[0];
}

TEST_F(EncoderFakeTest, EveryReapedEncoderLeavesAFinishedRecording) {
  struct Case {
    const char* mode;
    bool killAfterWriting;
    bool endedNormally;
    const char* exitText;
  };
  const Case cases[] = {
      {"normal", false, true, "exit status 0"},
      {"fail", false, false, "exit status 2: fake lame: something went wrong at the end"},
      {"normal", true, false, "signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    setenv("FAKE_LAME_MODE", c.mode, 1);
    clock_.AdvanceSeconds(1);
    ASSERT_EQ(StartEncoder(), kTrue);
    const std::string output = LastOutputPath();
    const std::string sent = WriteBuffers(5, 4);
    if (c.killAfterWriting) kill(CurrentEncoderPid(), SIGKILL);
    StopWriting();
    WaitForEncoders(5000);
    const std::vector<FinishedRecording> finished = TakeFinishedRecordings();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outputPath, output);
    EXPECT_EQ(finished[0].endedNormally, c.endedNormally);
    EXPECT_EQ(finished[0].exitText, c.exitText);
    EXPECT_EQ(finished[0].bytesFed, sent.size());
    EXPECT_EQ(finished[0].bytesDropped, 0u);
  }
  EXPECT_TRUE(TakeFinishedRecordings().empty());  // taken once
}

TEST_F(EncoderFakeTest, InputThatNeverReachesTheEncoderIsCountedAsDropped) {
  setenv("FAKE_LAME_MODE", "stall", 1);
  ASSERT_EQ(StartEncoder(), kTrue);
  const int pid = CurrentEncoderPid();
  const int failedAt = WritesUntilFailure(40);
  ASSERT_GT(failedAt, 0);
  StopWriting();       // the queued input waits to be fed on ...
  kill(pid, SIGKILL);  // ... until the reader has gone
  WaitForEncoders(5000);
  const std::vector<FinishedRecording> finished = TakeFinishedRecordings();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_FALSE(finished[0].endedNormally);
  EXPECT_GT(finished[0].bytesDropped, 0u);
  // Every byte offered either reached the pipe or is counted as dropped.
  EXPECT_EQ(finished[0].bytesFed + finished[0].bytesDropped,
            static_cast<std::uint64_t>(failedAt) * static_cast<std::uint64_t>(Record.BufferBytes));
}

TEST_F(EncoderFakeTest, OnlyTheLatestFinishedRecordingsAreKept) {
  setenv("FAKE_LAME_MODE", "exit", 1);
  for (int i = 0; i < 70; ++i) {
    clock_.Set(conv::LocalDateTime{2024, 3, 7, 13, i / 60, i % 60});
    RetryEncoderAtOnce();               // each a start of its own, not a retry
    EXPECT_EQ(StartEncoder(), kFalse);  // it ends at once: reaped by the start itself
  }
  const std::vector<FinishedRecording> finished = TakeFinishedRecordings();
  ASSERT_EQ(finished.size(), 64u);
  EXPECT_EQ(finished.front().outputPath, DayFolder() + "13-00-06.mp3");  // the oldest six dropped
  EXPECT_EQ(finished.back().outputPath, DayFolder() + "13-01-09.mp3");
  EXPECT_EQ(finished.back().exitText, "exit status 3: fake lame: refusing to start");
}

TEST_F(EncoderFakeTest, TheWrittenFileIsSyncedWhileWritingAndOnceMoreAfterTheEncoderEnds) {
  FakeFileSync sync;
  SetFileSyncForTesting(&sync, std::chrono::milliseconds(20));
  setenv("FAKE_LAME_MODE", "late", 1);  // the file appears only after the input has ended
  setenv("FAKE_LAME_DELAY_MS", "200", 1);
  sync.SetMissing(DayFolder() + "13-05-09.mp3");
  ASSERT_EQ(StartEncoder(), kTrue);
  const std::string output = LastOutputPath();
  const std::string sent = WriteBuffers(5, 5);
  EXPECT_TRUE(sync.WaitForFileSyncs(output, 2));  // followed while it is written
  EXPECT_TRUE(sync.Folders().empty());            // no folder sync before the file is there
  sync.SetMissing("");
  StopWriting();
  WaitForEncoders(5000);
  // After lame has ended: the complete file and, once, its folder.
  const int syncs = sync.FileSyncs(output);
  EXPECT_GE(syncs, 3);
  EXPECT_EQ(sync.Folders(), std::vector<std::string>{DayFolder().substr(0, DayFolder().size() - 1)});
  EXPECT_TRUE(HoldsExactly(output, sent));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sync.FileSyncs(output), syncs);  // the thread has ended with the exit wait
  SetFileSyncForTesting(nullptr, SyncWorker::kDefaultInterval);
}

// A lame that ends at once is started again only after 1, 2, 4, 8 and then
// every 10 s; in between a start fails without a word or a process; one that
// runs ends the back-off, and a chosen mode tries at once.
TEST_F(EncoderFakeTest, ALameThatEndsAtOnceIsRetriedWithABoundedBackOff) {
  setenv("FAKE_LAME_MODE", "exit", 1);
  std::vector<int> tried;
  for (int second = 0; second <= 40; ++second) {
    clock_.Set(conv::LocalDateTime{2024, 3, 7, 13, 10, second});
    const std::size_t before = messages_.shown.size();
    EXPECT_EQ(StartEncoder(), kFalse);
    StopWriting();
    if (messages_.shown.size() > before) tried.push_back(second);
    EXPECT_EQ(EncodersRunning(), 0);
  }
  EXPECT_EQ(tried, (std::vector<int>{0, 1, 3, 7, 15, 25, 35}));
  setenv("FAKE_LAME_MODE", "normal", 1);
  clock_.Set(conv::LocalDateTime{2024, 3, 7, 13, 10, 41});
  EXPECT_EQ(StartEncoder(), kFalse);  // still waiting: the next try is at 45
  RetryEncoderAtOnce();
  EXPECT_EQ(StartEncoder(), kTrue);
  StopWriting();
  WaitForEncoders(5000);
}

}  // namespace
