// The folder and disk helpers of the housekeeping pass, on real temporary folders:
// which subfolder counts as the oldest day folder, what a tree removal may and may
// not touch, which volume the free space is read from.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileText.h"
#include "TmpfsMount.h"
#include "FakeClock.h"
#include "FakeMessages.h"
#include "TempFolder.h"
#include "storage/FolderHelpers.h"
#include "platform/Seams.h"

namespace fs = std::filesystem;

namespace {

// Answers with a set number and records the paths asked about, so a test can check both how often
// and for which folder the free space was queried.
class FakeDisk final : public platform::DiskSpace {
 public:
  std::int64_t AvailableBytes(const std::string& path) override {
    queried.push_back(path);
    return bytes;
  }
  // More than 4294967295, so a result squeezed into 32 bits on the way would not match.
  std::int64_t bytes = 5'000'000'000;
  std::vector<std::string> queried;
};

// The parent folder must exist: the stream makes none, and a failed open goes unreported here.
void WriteFile(const fs::path& path, const std::string& content = "audio") {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A real temporary folder for each test, plus a message fake that takes effect only in tests that
// install it through ScopedSeams.
class FolderHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = MakeTempFolder("quillop-folders");
    ASSERT_FALSE(folder.empty());
    root_ = folder;
  }
  void TearDown() override {
    std::error_code ignored;
    // Give back the rights a test took away so the clean-up can go everywhere.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      // Both is_directory and permissions follow links; without the link check this would change
      // the rights of a link's target.
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  FakeMessages messages_;
};

// ---------------------------------------------------------------------------
// OldestSubfolder

struct OldestCase {
  const char* what;
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::vector<std::string> linksToOutsideFolder;
  std::vector<std::string> danglingLinks;
  std::string expected;
};

TEST_F(FolderHelpers, OldestSubfolderChoosesTheOldestRealDayFolder) {
  // The cases set sorting against validity. In the third, "0000-foo", "1999-1-01", "2019-01-01
  // old", "2023-02-29" and "2024-04-31" all sort before "2024-05-01", yet none is a real date in
  // the exact form, so "2024-05-01" is the answer.
  const std::vector<OldestCase> cases = {
      {"only files", {}, {"a.mp3", "2020-01-01", "notes.txt"}, {}, {}, ""},
      {"three day folders", {"2024-03-02", "2024-02-28", "2023-12-31"}, {}, {}, {}, "2023-12-31"},
      {"folders that are not day folders never count, whatever they sort as",
       {"Archive", "0000-foo", "2024-13-01", "2023-02-29", "2024-04-31", "1999-1-01", "2019-01-01 old", "2024-05-01",
        "2024-06-01"},
       {},
       {},
       {},
       "2024-05-01"},
      {"only folders that are not day folders", {"Archive", "backup", "2024-13-01"}, {}, {}, {}, ""},
      {"a day-named file is not a folder", {"2024-05-01"}, {"2020-01-01"}, {}, {}, "2024-05-01"},
      {"a link to a folder is not a day folder", {"2024-05-01"}, {}, {"2019-01-01"}, {}, "2024-05-01"},
      {"a dangling link is skipped", {"2024-05-01"}, {}, {}, {"2018-01-01"}, "2024-05-01"},
      {"leap day", {"2024-03-01", "2024-02-29"}, {}, {}, {}, "2024-02-29"},
      {"hidden entries are not listed", {".2017-01-01", "2024-05-01"}, {}, {}, {}, "2024-05-01"},
  };
  for (const OldestCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path log = root_ / "audiolog";
    const fs::path outside = root_ / "outside";
    // The log folder is rebuilt for each case. remove_all deletes links without following them, so
    // `outside` lasts through the loop.
    fs::remove_all(log);
    fs::create_directories(log);
    fs::create_directories(outside);
    for (const auto& name : c.folders) fs::create_directory(log / name);
    for (const auto& name : c.files) WriteFile(log / name);
    for (const auto& name : c.linksToOutsideFolder) fs::create_directory_symlink(outside, log / name);
    for (const auto& name : c.danglingLinks) fs::create_directory_symlink(root_ / "gone", log / name);

    std::string folder = log.string() + "/";
    EXPECT_EQ(OldestSubfolder(folder), c.expected);
    // A text that already ends in a slash must come back unchanged, without a second one.
    EXPECT_EQ(folder, log.string() + "/");
  }
}

// The argument is changed in place: a missing final slash is added whether or not a day folder is
// found.
TEST_F(FolderHelpers, OldestSubfolderAppendsTheFinalSlashToTheCallersText) {
  fs::create_directories(root_ / "audiolog" / "2024-01-05");
  WriteFile(root_ / "onlyfiles-x");
  std::string folder = (root_ / "audiolog").string();
  EXPECT_EQ(OldestSubfolder(folder), "2024-01-05");
  EXPECT_EQ(folder, (root_ / "audiolog").string() + "/");

  fs::create_directories(root_ / "files");
  WriteFile(root_ / "files" / "a.mp3");
  std::string filesOnly = (root_ / "files").string();
  EXPECT_EQ(OldestSubfolder(filesOnly), "");
  EXPECT_EQ(filesOnly, (root_ / "files").string() + "/");
}

TEST_F(FolderHelpers, OldestSubfolderOfAMissingOrEmptyFolderTextIsEmpty) {
  // A missing folder gives the same empty answer as one without day folders; the result alone does
  // not tell them apart.
  std::string missing = (root_ / "nothing-here").string();
  EXPECT_EQ(OldestSubfolder(missing), "");
  // An empty text must not turn into "/" and have the root listed.
  std::string empty;
  EXPECT_EQ(OldestSubfolder(empty), "");
  EXPECT_EQ(empty, "");
}

// The listing and the lookups are separate steps; a name listed but gone by the
// time it is looked at (another process removed it) is skipped, and the folders
// that are still there decide.
TEST_F(FolderHelpers, AnEntryThatVanishedAfterTheListingIsSkipped) {
  const fs::path log = root_ / "audiolog";
  fs::create_directories(log / "2024-05-01");
  fs::create_directories(log / "2024-06-01");
  fs::create_directories(log / "2020-01-01");
  const std::string folder = log.string() + "/";
  // Unsorted, and "2019-07-07" was never made. It is the oldest name but has no folder, so
  // "2020-01-01" wins first, then "2024-05-01" once that is gone, and nothing when the last two
  // are removed.
  const std::vector<std::string> listed = {"2024-06-01", "2020-01-01", "2019-07-07", "2024-05-01"};
  EXPECT_EQ(OldestDayFolderAmong(folder, listed), "2020-01-01");
  fs::remove(log / "2020-01-01");  // vanishes between listing and lookup
  EXPECT_EQ(OldestDayFolderAmong(folder, listed), "2024-05-01");
  fs::remove(log / "2024-05-01");
  fs::remove(log / "2024-06-01");
  EXPECT_EQ(OldestDayFolderAmong(folder, listed), "");
}

// ---------------------------------------------------------------------------
// DayFolderDate

TEST(DayFolderDate, ReadsRealDatesAsMidnightOfThatDay) {
  // Dates are counted in days from 1899-12-30, which is 0. So 2024-01-01 is 45292, and 2024-02-29,
  // 59 days later, is 45351. Earlier days are negative.
  struct Case {
    const char* name;
    double expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"2024-03-02", 45353.0},
      {"2024-01-01", 45292.0},
      {"1899-12-30", 0.0},
      {"1899-12-29", -1.0},
      {"2024-02-29", 45351.0},  // leap year
      {"2000-02-29", 36585.0},  // leap century
      {"2024-04-30", 45412.0},
      {"9999-12-31", 2958465.0},
      {"0100-01-01", -657434.0},
  };
  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Since 0 and -1 are real dates, a bad name can't be told by a special number; the result is
    // an optional, and the next test expects it empty.
    EXPECT_EQ(DayFolderDate(c.name), std::optional<double>(c.expected));
  }
}

TEST(DayFolderDate, RejectsImpossibleDatesAndOtherNames) {
  // Two kinds of refusal. Some have the right form but no such day: 1900 is no leap year although
  // 2000 is, and the year 99 lies just below the earliest accepted year, 100. Others have the
  // wrong form, such as "+024-03-02" and "2024-+3-02", which a number parser that accepts signs
  // would let through.
  const std::vector<std::string> names = {
      "2023-02-29",  "1900-02-29", "2024-02-30", "2024-04-31", "2024-13-01", "2024-00-10",  "2024-01-00", "2024-01-32",
      "0000-01-01",  "0099-12-31", "0000-foo",   "Archive",    "",           "2024-3-02",   "2024-03-2",  "2024-03-02x",
      " 2024-03-02", "2024/03/02", "2024-03-0a", "+024-03-02", "2024-+3-02", "2024-03-02/",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DayFolderDate(name), std::nullopt);
  }
}

// ---------------------------------------------------------------------------
// PairToDouble

TEST(PairToDouble, ReadsBothHalvesAsUnsigned) {
  struct Case {
    std::int32_t low;
    std::int32_t high;
    double expected;
  };
  // The value is high times 2^32 plus low, each half read as unsigned. {123, 2} gives 2 *
  // 4294967296 + 123 = 8589934715, and a low half of -1 counts as 4294967295. Sign extension of
  // either half would break the rows with negative numbers.
  const std::vector<Case> cases = {
      {0, 0, 0.0},
      {1, 0, 1.0},
      {-1, 0, 4294967295.0},
      {0, 1, 4294967296.0},
      {INT32_MIN, 0, 2147483648.0},
      {0, INT32_MIN, 9223372036854775808.0},
      {123, 2, 8589934715.0},
      {-1, 2097151, 9007199254740991.0},    // 2^53 - 1, the last exact odd count
      {-1, -1, std::ldexp(1.0, 64)},        // 2^64 - 1 rounds to 2^64
      {-2048, -1, 18446744073709549568.0},  // 2^64 - 2048, exactly representable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ", " << c.high);
    EXPECT_EQ(PairToDouble(c.low, c.high), c.expected);
  }
  // The same rounding as converting the whole 64-bit number at once: both give 2^64.
  EXPECT_EQ(PairToDouble(-1, -1), static_cast<double>(UINT64_MAX));
}

// ---------------------------------------------------------------------------
// DeleteFolderTree

TEST_F(FolderHelpers, DeleteFolderTreeRemovesTheTreeButNothingALinkPointsTo) {
  platform::ScopedSeams seams({.messages = &messages_});
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "inner");
  WriteFile(outside / "keep.mp3", "outside audio");
  WriteFile(outside / "inner" / "deep.mp3", "outside deep");

  const fs::path day = root_ / "audiolog" / "2024-01-01";
  fs::create_directories(day / "sub" / "deeper");
  WriteFile(day / "00-00-00.mp3");
  WriteFile(day / "sub" / "deeper" / "x.mp3");
  WriteFile(day / "readonly.mp3");
  fs::permissions(day / "readonly.mp3", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directories(day / "rofolder");
  WriteFile(day / "rofolder" / "locked.mp3");
  // Taken away after the file inside was written, since a user without root's rights could not
  // create it afterwards. Removing a file needs the write right on its folder, not on the file
  // itself.
  fs::permissions(day / "rofolder", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directory_symlink(outside, day / "link-to-outside");
  fs::create_directory_symlink(outside, day / "sub" / "deeper" / "nested-link");
  fs::create_symlink(outside / "keep.mp3", day / "link-to-file");
  fs::create_symlink(root_ / "gone", day / "dangling");

  EXPECT_TRUE(DeleteFolderTree(day.string()));

  // symlink_status does not follow links, so a leftover link, even a dangling one, would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(day)));
  EXPECT_TRUE(fs::exists(root_ / "audiolog"));
  EXPECT_EQ(FileText(outside / "keep.mp3"), "outside audio");
  EXPECT_EQ(FileText(outside / "inner" / "deep.mp3"), "outside deep");
  EXPECT_TRUE(messages_.notes.empty());
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(FolderHelpers, DeleteFolderTreeOfALinkRemovesOnlyTheLink) {
  platform::ScopedSeams seams({.messages = &messages_});
  fs::create_directories(root_ / "outside");
  WriteFile(root_ / "outside" / "keep.mp3");
  fs::create_directories(root_ / "audiolog");
  fs::create_directory_symlink(root_ / "outside", root_ / "audiolog" / "2024-01-01");

  // The final slash is the hard part: the system resolves a link's path with a slash to the folder
  // behind it, so the removal must act on the link's own name.
  EXPECT_TRUE(DeleteFolderTree((root_ / "audiolog" / "2024-01-01").string() + "/"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "audiolog" / "2024-01-01")));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep.mp3"));
}

TEST_F(FolderHelpers, DeleteFolderTreeOfNothingIsQuietAndTheEmptyTextIsRefused) {
  platform::ScopedSeams seams({.messages = &messages_});
  // Nothing there counts as success, because the wanted state is already reached. An empty text is
  // refused with a note and false instead.
  EXPECT_TRUE(DeleteFolderTree((root_ / "missing").string()));
  EXPECT_TRUE(messages_.notes.empty());
  EXPECT_FALSE(DeleteFolderTree(""));
  EXPECT_EQ(messages_.notes.size(), 1u);
  EXPECT_TRUE(messages_.shown.empty());
}

// A folder that can't be removed (here: a file system mounted inside the day
// folder, which the removal must not enter) is reported once on standard error,
// everything else of the tree goes, and the caller learns that something is left.
TEST_F(FolderHelpers, DeleteFolderTreeNotesAFailureOnceAndLeavesOtherFileSystemsAlone) {
  platform::ScopedSeams seams({.messages = &messages_});
  const fs::path day = root_ / "audiolog" / "2024-01-01";
  fs::create_directories(day / "a");
  WriteFile(day / "a" / "1.mp3");
  WriteFile(day / "2.mp3");
  TmpfsMount mounted(day / "mnt", "size=64k");
  if (!mounted.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mounted.Error();
  WriteFile(day / "mnt" / "other-volume.txt", "keep");

  // The mount point can't go, and so the day folder around it can't either. That still makes one
  // note, which names the day folder, while "a" and "2.mp3" beside the mount are removed.
  EXPECT_FALSE(DeleteFolderTree(day.string()));

  EXPECT_EQ(FileText(day / "mnt" / "other-volume.txt"), "keep");
  EXPECT_FALSE(fs::exists(day / "a"));
  EXPECT_FALSE(fs::exists(day / "2.mp3"));
  ASSERT_EQ(messages_.notes.size(), 1u);
  EXPECT_NE(messages_.notes[0].find(day.string()), std::string::npos) << messages_.notes[0];
  EXPECT_TRUE(messages_.shown.empty());
}

// Without root's privileges a read-only folder can't be emptied until its owner's
// rights are added back; the removal does that for folders it may change.
TEST_F(FolderHelpers, DeleteFolderTreeRemovesReadOnlyFoldersAsTheirOwner) {
  const fs::path owned = root_ / "owned";
  const fs::path day = owned / "2024-01-01";
  fs::create_directories(day / "ro" / "inner");
  WriteFile(day / "ro" / "inner" / "x.mp3");
  WriteFile(day / "ro" / "y.mp3");
  fs::create_directories(day / "closed");
  WriteFile(day / "closed" / "z.mp3");
  fs::permissions(day / "ro" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(day / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Without any rights the folder can't even be listed, so here read and search rights are needed
  // as well as the write right. The rights are taken after the files are written.
  fs::permissions(day / "closed", fs::perms::none);

  // Root is not held back by permission bits, so run as root this would pass without any rights
  // being added. In that case the removal runs as another user.
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    // Hand the tree to "nobody" and remove it as that user in a child process.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    for (const auto& entry : fs::recursive_directory_iterator(owned)) {
      ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    // The iterator lists what is inside `owned` but not `owned` itself, and removing the day
    // folder needs the write right there.
    ASSERT_EQ(lchown(owned.c_str(), 65534, 65534), 0);
  }
  // The change of user can't be taken back, so it happens in a child and the test process keeps
  // its rights for the clean-up.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group first: once setuid has given up root, setgid would be refused. Status 3 keeps a
    // failed change of user apart from a failed removal, which is 1.
    if (asRoot && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    // _exit skips the exit handlers and buffers copied from the test process, which would
    // otherwise run or be written twice.
    _exit(DeleteFolderTree(day.string()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(day)));
  EXPECT_TRUE(fs::exists(owned));
}

// ---------------------------------------------------------------------------
// FreeDiskBytes

TEST_F(FolderHelpers, FreeDiskBytesAsksAboutTheNearestExistingFolderOfTheLogFolder) {
  FakeDisk disk;
  platform::ScopedSeams seams({.disk = &disk});
  fs::create_directories(root_ / "log" / "audiolog");
  WriteFile(root_ / "plainfile");
  struct Case {
    std::string logFolder;
    std::string queried;
  };
  // The path is climbed until a folder exists. "missing/deeper/audiolog" goes up three steps to
  // the root folder; "plainfile" exists but is no folder, so it is passed over too. Final slashes
  // are dropped, except that "/" stays itself.
  const std::vector<Case> cases = {
      {(root_ / "log" / "audiolog").string() + "/", (root_ / "log" / "audiolog").string()},
      {(root_ / "log" / "audiolog").string(), (root_ / "log" / "audiolog").string()},
      {(root_ / "missing" / "deeper" / "audiolog").string() + "/", root_.string()},
      {(root_ / "log" / "new" / "audiolog").string() + "//", (root_ / "log").string()},
      {(root_ / "plainfile" / "audiolog").string() + "/", root_.string()},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logFolder);
    disk.queried.clear();
    EXPECT_EQ(FreeDiskBytes(c.logFolder), 5'000'000'000.0);
    // One query for each call: the climb itself must not ask the disk about folders that are
    // missing.
    ASSERT_EQ(disk.queried.size(), 1u);
    EXPECT_EQ(disk.queried[0], c.queried);
  }
  // A failed query comes through as -1 and a full disk as 0, so a caller can tell them apart.
  disk.bytes = -1;
  EXPECT_EQ(FreeDiskBytes(root_.string() + "/"), -1.0);
  disk.bytes = 0;
  EXPECT_EQ(FreeDiskBytes(root_.string() + "/"), 0.0);
}

// No fake disk is installed here, so the number comes from a real file system small enough to tell
// from the one around it.
TEST_F(FolderHelpers, FreeDiskBytesReadsTheLogFoldersOwnVolume) {
  TmpfsMount volume(root_ / "volume", "size=2m");
  if (!volume.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.Error();
  const std::string logFolder = (root_ / "volume" / "audiolog").string() + "/";  // not made yet

  const double before = FreeDiskBytes(logFolder);
  struct statvfs info {};
  ASSERT_EQ(statvfs((root_ / "volume").c_str(), &info), 0);
  // Exact equality holds because nothing is written to the volume between the two readings.
  EXPECT_EQ(before, static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize));
  EXPECT_GT(before, 1.5 * 1048576);
  EXPECT_LE(before, 2.0 * 1048576);

  fs::create_directories(root_ / "volume" / "audiolog" / "2024-01-01");
  WriteFile(root_ / "volume" / "audiolog" / "2024-01-01" / "a.mp3", std::string(1048576, 'x'));
  const double after = FreeDiskBytes(logFolder);
  // The numbers are whole bytes, so this asks for a drop of at least the 1048576 written; the next
  // line allows up to 64 KiB more for the folders and rounding to blocks.
  EXPECT_LT(after, before - 1048576 + 1);
  EXPECT_GT(after, before - 1048576 - 65536);
}

}  // namespace
