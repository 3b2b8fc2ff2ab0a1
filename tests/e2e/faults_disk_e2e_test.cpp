// Disk faults the real program must survive: a log folder that cannot be
// written (a file where the day folder should be, a read-only volume) and a
// log volume that fills up while recording. The logger says which folder and
// why, starts no encoder that can only fail, keeps the files it has, and the
// housekeeping frees room so that recording goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FaultsEndToEnd.h"
#include "TmpfsMount.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An empty read-only tmpfs for the life of the object (root only).
class ReadOnlyVolume {
 public:
  explicit ReadOnlyVolume(const fs::path& where) : where_(where) {
    fs::create_directories(where);
    mounted_ = mount("tmpfs", where.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~ReadOnlyVolume() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  ReadOnlyVolume(const ReadOnlyVolume&) = delete;
  ReadOnlyVolume& operator=(const ReadOnlyVolume&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string error_;
};

struct UnwritableCase {
  const char* name;
  bool readOnlyVolume;  // else a file stands where today's folder should be
};

class UnwritableLogFolder : public ProgramEndToEnd, public ::testing::WithParamInterface<UnwritableCase> {};

// In automatic mode every tick tries again: one box and one log line (with its
// repeat count) naming the folder and the reason, never an encoder, no file.
TEST_P(UnwritableLogFolder, IsReportedByNameAndNoEncoderStarts) {
  const UnwritableCase& c = GetParam();
  fs::path logParent = folder_;
  std::string expected;
  std::unique_ptr<ReadOnlyVolume> volume;
  if (c.readOnlyVolume) {
    logParent = folder_ / "read-only";
    volume = std::make_unique<ReadOnlyVolume>(logParent);
    if (!volume->Mounted()) GTEST_SKIP() << "cannot mount a read-only volume here: " << volume->Error();
    expected = "Can't create folder " + (logParent / "audiolog").string() + ": Read-only file system";
  } else {
    fs::create_directories(folder_ / "audiolog");
    std::ofstream(folder_ / "audiolog" / "2024-03-07") << "not a folder";
    expected = "Can't create folder " + (folder_ / "audiolog" / "2024-03-07").string() + ": Not a directory";
  }
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/auto", "/log", logParent.string()},
                            ShiftedClockEnv("2024-03-07 13:01:00"), StderrPath()));
  ASSERT_TRUE(program.WaitForOutput(expected, 5)) << program.Output();
  int childrenSeen = 0;
  for (int look = 0; look < 30; ++look) {
    childrenSeen += static_cast<int>(ChildrenOf(program.Pid()).size());
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(childrenSeen, 0);
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(10), 0) << program.Output();
  const std::string output = program.Output();
  // Said once, its repeats counted; the loudness figures, which cannot be written
  // there either, say so once, which may come between two of those lines.
  const int figuresNotes = Occurrences(output, "The loudness figures cannot be written");
  EXPECT_LE(figuresNotes, 1) << output;
  EXPECT_GE(LogLines(output, expected), 1) << output;
  EXPECT_LE(LogLines(output, expected), 1 + figuresNotes) << output;
  EXPECT_EQ(Occurrences(output, "lame"), 0) << output;
  EXPECT_TRUE(Recordings(folder_).empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, UnwritableLogFolder,
                         ::testing::Values(UnwritableCase{"FileInPlaceOfTheDayFolder", false},
                                           UnwritableCase{"ReadOnlyVolume", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A day folder with room but not one free inode: lame can be started and ends
// at once ("Can't init outfile"). The log leads with that cause (not with
// lame's libsndfile warning, nor "can't find lame"), and the starts back off
// (at 0, 1, 3 and 7 s) instead of coming ten times a second.
TEST_F(UnwritableLogFolder, ALameThatEndsAtOnceIsToldByItsCauseAndRetriedWithBackOff) {
  const fs::path day = folder_ / "audiolog" / "2024-03-07";
  TmpfsMount volume(day, "size=1m,nr_inodes=1");
  if (!volume.Mounted()) GTEST_SKIP() << "cannot mount a small volume here: " << volume.Error();
  ProgramRun program;
  const auto startedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/auto", "/log", folder_.string()},
                            ShiftedClockEnv("2024-03-07 13:01:00"), StderrPath()));
  ASSERT_TRUE(program.WaitForOutput("The encoder ended at once: lame ended with exit status ", 5)) << program.Output();
  std::this_thread::sleep_for(startedAt + 9500ms - std::chrono::steady_clock::now());
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(10), 0) << program.Output();
  const std::string output = program.Output();
  const int starts = Occurrences(output, "lame ended with exit status 255 writing ");
  EXPECT_GE(starts, 3) << output;
  EXPECT_LE(starts, 5) << output;
  EXPECT_NE(output.find("The encoder ended at once: lame ended with exit status 255: Can't init outfile '" +
                        day.string() + "/13-01-0"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("Can't find lame"), std::string::npos) << output;
}

std::int64_t FreeBytes(const fs::path& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

using DiskFull = ProgramEndToEnd;

// The log folder lies on a 2 MB volume. A first run leaves a complete file of
// today. Yesterday's folder then takes all but about 100 kB, which a second run
// at 128 kbit/s fills within seconds: lame ends, the logger says so and starts
// no encoder while the disk is full. The pass at 13:07:00 (threshold 100 MB)
// deletes yesterday's folder, and recording goes on in a new file.
TEST_F(DiskFull, WritingFailsCleanlyEarlierFilesStayAndHousekeepingFreesRoom) {
  TmpfsMount volume(folder_, "size=2m");
  if (!volume.Mounted()) GTEST_SKIP() << "cannot mount a small volume here: " << volume.Error();
  const fs::path day = folder_ / "audiolog" / "2024-03-07";
  const std::vector<std::string> switches{"/auto", "/st", "/br 128", "/disk 100", "/log", folder_.string()};
  ASSERT_TRUE(pulse_.PlayTone(1000, 30, 0.5).Ok());
  {
    ProgramRun first;
    ASSERT_TRUE(first.Start(QUILLOP_BINARY, switches, ShiftedClockEnv("2024-03-07 13:06:20"), StderrPath()));
    ASSERT_TRUE(FirstRecordingUnderWay(day)) << first.Output();
    first.Signal(SIGTERM);
    ASSERT_EQ(first.Wait(10), 0) << first.Output();
  }
  const auto earlier = Recordings(day);
  ASSERT_EQ(earlier.size(), 1u);
  ASSERT_TRUE(CompleteRecording(earlier[0]));
  const double earlierSeconds = DecodeMp3(earlier[0].string()).Seconds();

  const fs::path yesterday = folder_ / "audiolog" / "2024-03-06";
  fs::create_directories(yesterday);
  const std::int64_t filler = FreeBytes(folder_) - 100 * 1024;
  ASSERT_GT(filler, 0);
  std::ofstream(yesterday / "10-00-00.mp3") << std::string(static_cast<std::size_t>(filler), 'x');
  ASSERT_LT(FreeBytes(folder_), 110 * 1024);

  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, switches, ShiftedClockEnv("2024-03-07 13:06:47"), StderrPath()));
  EXPECT_TRUE(program.WaitForOutput("The encoder has ended: lame ended with exit status ", 12)) << program.Output();
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(yesterday); }, 8)) << program.Output();
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(10), 0) << program.Output();
  const std::string output = program.Output();
  EXPECT_NE(output.find("Error writing mp3 output"), std::string::npos) << output;
  // While the disk was full no encoder was started only to fail.
  EXPECT_EQ(LogLines(output, "Can't write in folder " + day.string() + ": No space left on device"), 1) << output;

  const auto files = Recordings(day);
  ASSERT_EQ(files.size(), 3u) << output;
  EXPECT_EQ(files[0], earlier[0]);
  EXPECT_TRUE(CompleteRecording(files[0]));
  EXPECT_NEAR(DecodeMp3(files[0].string()).Seconds(), earlierSeconds, 0.001);
  // The file the full disk cut short decodes up to where the disk filled.
  EXPECT_EQ(LameInfoFrames(files[1]), -1);
  EXPECT_TRUE(DecodableRecording(files[1], 3.0));
  EXPECT_TRUE(CompleteRecording(files[2]));
  EXPECT_GT(SoundingSeconds(DecodeMp3(files[2].string())), 2.5);
}

}  // namespace
