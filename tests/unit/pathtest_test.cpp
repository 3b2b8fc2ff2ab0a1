// The path test on a real temporary folder, and its fatal path through the message seam.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FakeMessages.h"
#include "TempFolder.h"
#include "storage/PathTest.h"
#include "platform/Seams.h"

namespace {

namespace fs = std::filesystem;

class PathTestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = MakeTempFolder("quillop-pathtest");
    ASSERT_FALSE(folder.empty());
    root_ = folder + "/";
    fs::create_directory(root_ + "folder");
    std::ofstream(root_ + "file.mp3") << "x";
    fs::create_directory(root_ + "a*");
    fs::create_directory(root_ + "ab");
    fs::create_symlink("loop2", root_ + "loop1");
    fs::create_symlink("loop1", root_ + "loop2");
    fs::create_symlink("folder", root_ + "link-to-folder");
    fs::create_symlink("nothing-here", root_ + "dangling");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_ + "locked", fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }

  std::string root_;
  FakeMessages messages_;
  platform::ScopedSeams seams_{{nullptr, &messages_, nullptr, nullptr}};
};

TEST_F(PathTestFolder, LiteralLookupsWithoutMessages) {
  struct Case {
    std::string path;
    Flag expected;
  };
  const Case cases[] = {
      {"", kFalse},
      {root_ + "folder", kTrue},
      {root_ + "folder/", kTrue},
      {root_ + "folder//", kTrue},
      {root_ + "file.mp3", kTrue},
      {root_ + "file.mp3/", kFalse},  // a final "/" asks for a folder
      {root_ + "missing", kFalse},
      {root_ + "missing/", kFalse},
      {root_ + "file.mp3/inner", kFalse},  // a component that is not a folder
      {root_ + "a*", kTrue},               // wildcard characters are plain characters
      {root_ + "a?", kFalse},              // and never match "ab"
      {root_ + "a[b]", kFalse},
      {root_ + "*", kFalse},
      {root_ + "loop1", kFalse},  // too many links
      {root_ + "link-to-folder/", kTrue},
      {root_ + "dangling", kFalse},  // a link to nothing names no file or folder
      {root_ + std::string(300, 'n'), kFalse},
      {root_ + std::string(5000, 'n'), kFalse},
      {root_ + std::string("folder\0/../missing", 18), kFalse},  // never a shorter path
      {root_ + "folder" + std::string(1, '\0'), kFalse},
      {"/", kTrue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size() > 200 ? std::to_string(c.path.size()) + " characters" : c.path);
    EXPECT_EQ(PathExists(c.path), c.expected);
  }
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(messages_.fatal.empty());
}

TEST_F(PathTestFolder, FolderBit) {
  EXPECT_TRUE(IsFolder(root_ + "folder"));
  EXPECT_TRUE(IsFolder(root_ + "folder/"));
  EXPECT_TRUE(IsFolder(root_ + "link-to-folder"));
  EXPECT_FALSE(IsFolder(root_ + "file.mp3"));
  EXPECT_FALSE(IsFolder(root_ + "missing"));
  EXPECT_FALSE(IsFolder(root_ + "loop1"));
  EXPECT_FALSE(IsFolder(""));
}

// No permission to look inside a folder is an ordinary "not there". Root passes every
// permission check, so as root the lookup is made from a child that has given up its
// rights.
TEST_F(PathTestFolder, NoPermissionIsFalseWithoutMessage) {
  fs::create_directory(root_ + "locked");
  fs::create_directory(root_ + "locked/inner");
  fs::permissions(root_ + "locked", fs::perms::none);
  const std::string path = root_ + "locked/inner";
  if (geteuid() != 0) {
    errno = 0;
    EXPECT_EQ(PathExists(path), kFalse);
    EXPECT_TRUE(messages_.fatal.empty());
    return;
  }
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    struct stat info {};
    const bool denied = ::stat(path.c_str(), &info) != 0 && errno == EACCES;
    try {
      _exit(denied && PathExists(path) == kFalse && messages_.fatal.empty() ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong answer or no EACCES, 2: fatal path taken, 3: could not drop rights";
}

int FailWith(int error) {
  errno = error;
  return -1;
}
int LookupOverflows(const char*, struct stat*) { return FailWith(EOVERFLOW); }
int LookupOutOfMemory(const char*, struct stat*) { return FailWith(ENOMEM); }
int LookupNotReady(const char*, struct stat*) { return FailWith(ENOMEDIUM); }
int LookupStale(const char*, struct stat*) { return FailWith(ESTALE); }

// Restores the real lookup when the test ends.
struct LookupReplaced {
  explicit LookupReplaced(PathLookup lookup) : previous(SetPathLookupForTesting(lookup)) {}
  ~LookupReplaced() { SetPathLookupForTesting(previous); }
  LookupReplaced(const LookupReplaced&) = delete;
  LookupReplaced& operator=(const LookupReplaced&) = delete;
  PathLookup previous;
};

TEST_F(PathTestFolder, UnexpectedFailureTakesTheFatalPath) {
  struct Case {
    PathLookup lookup;
    int error;
  };
  const Case cases[] = {{&LookupOverflows, EOVERFLOW}, {&LookupOutOfMemory, ENOMEM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    messages_.Clear();
    const LookupReplaced replaced(c.lookup);
    EXPECT_THROW(PathExists(root_ + "folder"), FatalMessage);
    ASSERT_EQ(messages_.fatal.size(), 1U);
    EXPECT_EQ(messages_.fatal[0], "Error Number: " + std::to_string(c.error) + "\r\n" + std::strerror(c.error));
    EXPECT_TRUE(messages_.shown.empty());
  }
  // The empty text is answered before any lookup.
  const LookupReplaced replaced(&LookupOverflows);
  EXPECT_EQ(PathExists(""), kFalse);
}

TEST_F(PathTestFolder, DeviceNotReadyIsFalseWithoutMessage) {
  for (const PathLookup lookup : {&LookupNotReady, &LookupStale}) {
    const LookupReplaced replaced(lookup);
    EXPECT_EQ(PathExists(root_ + "folder"), kFalse);
  }
  EXPECT_TRUE(messages_.fatal.empty());
}

// The real fatal sink shows its text and ends the process with a non-zero status.
TEST(PathTestFatal, EndsTheProgramNonZero) {
  EXPECT_EXIT(
      {
        platform::LogOnlySink sink;
        const platform::ScopedSeams seams({nullptr, &sink, nullptr, nullptr});
        SetPathLookupForTesting(&LookupOverflows);
        PathExists("/tmp");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "Error Number: " + std::to_string(EOVERFLOW));
}

}  // namespace
