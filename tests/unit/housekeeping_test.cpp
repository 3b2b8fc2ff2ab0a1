// The housekeeping step and pass, driven minute by minute with a fake clock over a
// temporary log folder: which day folder goes when, when the free space is read,
// and what the low-space choice does.
#include <sys/mount.h>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWindow.h"
#include "TempFolder.h"
#include "TestApplication.h"
#include "TmpfsMount.h"
#include "journal/ChainRecord.h"
#include "platform/FileDigest.h"
#include "control/Tick.h"
#include "housekeeping/Housekeeping.h"
#include "platform/Seams.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"
#include "ui/frmMain.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMb = 1048576;

// Free space as a test wants it; counts the queries and notes the clock's minute
// of each, so the passes can be seen from outside.
class FakeDisk final : public platform::DiskSpace {
 public:
  explicit FakeDisk(platform::Clock& clock) : clock_(clock) {}
  std::int64_t AvailableBytes(const std::string& path) override {
    queried.push_back(path);
    minutes.push_back(conv::MinuteOfDay(clock_.Now()));
    return bytes;
  }
  std::int64_t bytes = 10'000 * kMb;
  std::vector<std::string> queried;
  std::vector<int> minutes;

 private:
  platform::Clock& clock_;
};

// One pass given the window's choices, its request applied to the window, as the tick does.
void PassOn(MainWindow& window) { ApplyHousekeeping(HousekeepingPass(HousekeepingChoicesOf(window)), window); }

void WriteFile(const fs::path& path, const std::string& content = "audio") {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

class Housekeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = MakeTempFolder("quillop-housekeeping");
    ASSERT_FALSE(folder.empty());
    root_ = folder;
    log_ = root_ / "audiolog";
    seams_ = std::make_unique<platform::ScopedSeams>(platform::Seams{&clock_, &messages_, nullptr, &disk_});
    Fresh();
  }
  void TearDown() override {
    seams_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    ResetLogicState();
  }

  // A new window and state over an empty log folder.
  void Fresh(bool makeLogFolder = true) {
    std::error_code ignored;
    fs::remove_all(log_, ignored);
    if (makeLogFolder) fs::create_directories(log_);
    ResetLogicState();
    Record.LogFolder = log_.string() + "/";
    Record.OldDays = 30;
    Record.MinFreeMb = 100;
    window_ = FakeWindow{};
    disk_.bytes = 10'000 * kMb;
    disk_.queried.clear();
    disk_.minutes.clear();
    messages_.Clear();
  }

  // Ticks once at the start of each minute from `from` for `minutes` minutes.
  void TickMinutes(const conv::LocalDateTime& from, int minutes) {
    clock_.Set(from);
    for (int i = 0; i < minutes; ++i) {
      HousekeepingTurn(window_);
      clock_.AdvanceSeconds(60);
    }
  }

  std::vector<std::string> LogEntries() const {
    std::vector<std::string> names;
    std::error_code error;
    // The seal chain's record of deleted days is no entry a pass leaves or removes.
    for (const auto& entry : fs::directory_iterator(log_, error))
      if (entry.path().filename() != chain::kFileName) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path log_;
  FakeClock clock_;
  FakeMessages messages_;
  FakeDisk disk_{clock_};
  FakeWindow window_;
  std::unique_ptr<platform::ScopedSeams> seams_;
};

conv::LocalDateTime At(int year, int month, int day, int hour, int minute) {
  return {year, month, day, hour, minute, 0};
}

// One stretch of ticks and what the log folder, the disk and the window show after it.
struct Stretch {
  conv::LocalDateTime from;
  int minutes;
  std::vector<std::string> left;    // entries of the log folder, sorted
  std::size_t queries;              // free-space queries so far
  std::vector<std::int16_t> modes;  // modes selected from code so far
};

struct PassCase {
  const char* what;
  std::vector<std::string> folders;
  std::vector<std::string> files = {};
  std::vector<std::string> linksOut = {};  // links to a folder outside the log folder
  bool logFolderExists = true;
  double oldDays = 30;
  double minFreeMb = 100;
  bool checkOld = true;
  int fullOption = 0;
  std::int64_t freeBytes = 10'000 * kMb;
  std::vector<Stretch> stretches = {};
  bool noted = false;      // a line went to standard error
  std::size_t shown = 0;  // messages for the operator
};

TEST_F(Housekeeping, PassOverTheLogFolder) {
  const std::vector<PassCase> cases = {
      {.what = "log folder missing",
       .folders = {},
       .logFolderExists = false,
       .freeBytes = 0,
       .stretches = {{At(2024, 3, 7, 12, 0), 10, {}, 0, {}}}},
      {.what = "no subfolders on a full disk, Stop Writing: the free space is tested all the same",
       .folders = {},
       .files = {"a.mp3", "2020-01-01"},
       .fullOption = 1,
       .freeBytes = 0,
       .stretches = {{At(2024, 3, 7, 12, 0), 10, {"2020-01-01", "a.mp3"}, 2, {3, 3}}}},
      {.what = "no subfolders on a full disk, Delete Oldest Log Folder: nothing to delete, said once",
       .folders = {},
       .files = {"a.mp3", "2020-01-01"},
       .freeBytes = 0,
       .stretches = {{At(2024, 3, 7, 12, 0), 10, {"2020-01-01", "a.mp3"}, 2, {}}},
       .shown = 1},
      {.what = "oldest folder of today: never removed, whatever the space and OldDays; low space said once",
       .folders = {"2024-03-07"},
       .oldDays = 0,
       .freeBytes = 0,
       .stretches = {{At(2024, 3, 7, 0, 0), 24 * 60, {"2024-03-07"}, 288, {}}},
       .shown = 1},
      {.what = "oldest folder of today with Stop Writing: writing is stopped at each pass",
       .folders = {"2024-03-07"},
       .fullOption = 1,
       .freeBytes = 0,
       .stretches = {{At(2024, 3, 7, 12, 0), 10, {"2024-03-07"}, 2, {3, 3}}}},
      {.what = "oldest folder of today with plenty of space: tested, nothing said",
       .folders = {"2024-03-07"},
       .stretches = {{At(2024, 3, 7, 12, 0), 10, {"2024-03-07"}, 2, {}}}},
      {.what = "OldDays 90: 2024-01-01 stays all of 2024-03-30 and goes at 00:02 on 2024-03-31",
       .folders = {"2024-01-01", "2024-03-01"},
       .oldDays = 90,
       .stretches = {{At(2024, 3, 30, 0, 0), 24 * 60, {"2024-01-01", "2024-03-01"}, 288, {}},
                     {At(2024, 3, 31, 0, 0), 2, {"2024-01-01", "2024-03-01"}, 288, {}},
                     {At(2024, 3, 31, 0, 2), 1, {"2024-03-01"}, 288, {}}}},
      {.what = "two folders older than OldDays go one per pass, five minutes apart",
       .folders = {"2023-01-02", "2023-01-01", "2024-03-06"},
       .stretches = {{At(2024, 3, 7, 12, 0), 3, {"2023-01-02", "2024-03-06"}, 0, {}},
                     {At(2024, 3, 7, 12, 3), 4, {"2023-01-02", "2024-03-06"}, 0, {}},
                     {At(2024, 3, 7, 12, 7), 1, {"2024-03-06"}, 0, {}},
                     {At(2024, 3, 7, 12, 8), 5, {"2024-03-06"}, 1, {}}}},
      {.what = "yesterday's folder qualifies from midnight on",
       .folders = {"2024-03-06"},
       .oldDays = 0.5,
       .stretches = {{At(2024, 3, 6, 23, 50), 10, {"2024-03-06"}, 2, {}}, {At(2024, 3, 7, 0, 0), 3, {}, 2, {}}}},
      {.what = "CheckOld clear: the old folder stays and the free space is still tested",
       .folders = {"2023-01-01"},
       .checkOld = false,
       .stretches = {{At(2024, 3, 7, 12, 0), 10, {"2023-01-01"}, 2, {}}}},
      {.what = "CheckOld clear on a full disk, Delete Oldest Log Folder",
       .folders = {"2023-01-01", "2024-03-01"},
       .checkOld = false,
       .freeBytes = 50 * kMb,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"2024-03-01"}, 1, {}}}},
      {.what = "CheckOld clear on a full disk, Stop Writing",
       .folders = {"2023-01-01", "2024-03-01"},
       .checkOld = false,
       .fullOption = 1,
       .freeBytes = 50 * kMb,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"2023-01-01", "2024-03-01"}, 1, {3}}}},
      {.what = "OldDays below 1: folders older than a day go by age without a free-space test; then today's alone",
       .folders = {"2024-03-05", "2024-03-06", "2024-03-07"},
       .oldDays = 0.25,
       .fullOption = 1,
       .freeBytes = 0,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"2024-03-06", "2024-03-07"}, 0, {}},
                     {At(2024, 3, 7, 12, 3), 10, {"2024-03-07"}, 1, {3}}}},
      {.what = "low space, Delete Oldest Log Folder: one folder per pass, never today's",
       .folders = {"2024-03-01", "2024-03-05", "2024-03-07"},
       .freeBytes = 99 * kMb + kMb / 2,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"2024-03-05", "2024-03-07"}, 1, {}},
                     {At(2024, 3, 7, 12, 3), 5, {"2024-03-07"}, 2, {}},
                     {At(2024, 3, 7, 12, 8), 10, {"2024-03-07"}, 4, {}}},
       .shown = 1},
      {.what = "low space, Stop Writing: Stop Write is selected at each pass, nothing deleted",
       .folders = {"2024-03-01"},
       .fullOption = 1,
       .freeBytes = 50 * kMb,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"2024-03-01"}, 1, {3}},
                     {At(2024, 3, 7, 12, 3), 5, {"2024-03-01"}, 2, {3, 3}}}},
      {.what = "free space exactly at the threshold in MB is enough",
       .folders = {"2024-03-01"},
       .freeBytes = 100 * kMb,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"2024-03-01"}, 1, {}}}},
      {.what = "one byte below the threshold in MB is low",
       .folders = {"2024-03-01"},
       .freeBytes = 100 * kMb - 1,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {}, 1, {}}}},
      {.what = "threshold 0: an empty disk is not below it",
       .folders = {"2024-03-01"},
       .minFreeMb = 0,
       .freeBytes = 0,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"2024-03-01"}, 1, {}}}},
      {.what = "failed free-space query, Delete Oldest Log Folder: nothing deleted",
       .folders = {"2024-03-01"},
       .freeBytes = -1,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"2024-03-01"}, 1, {}}},
       .noted = true},
      {.what = "failed free-space query, Stop Writing: writing goes on",
       .folders = {"2024-03-01"},
       .fullOption = 1,
       .freeBytes = -1,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"2024-03-01"}, 1, {}}},
       .noted = true},
      {.what = "folders that are not day folders are never removed",
       .folders = {"Archive", "0000-foo", "2024-13-01", "1111-11-11x"},
       .oldDays = 0,
       .freeBytes = 0,
       .stretches = {{At(2024, 3, 7, 12, 0), 10, {"0000-foo", "1111-11-11x", "2024-13-01", "Archive"}, 2, {}}},
       .shown = 1},
      {.what = "an operator's Archive beside day folders stays on a full disk",
       .folders = {"Archive", "2024-03-01"},
       .freeBytes = 0,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"Archive"}, 1, {}}, {At(2024, 3, 7, 12, 3), 10, {"Archive"}, 3, {}}},
       .shown = 1},
      {.what = "a link named like an old day folder is left, and so is what it points to",
       .folders = {"2024-03-06"},
       .linksOut = {"2020-01-01"},
       .oldDays = 0.5,
       .freeBytes = 0,
       .stretches = {{At(2024, 3, 7, 12, 2), 1, {"2020-01-01"}, 0, {}},
                     {At(2024, 3, 7, 12, 3), 10, {"2020-01-01"}, 2, {}}},
       .shown = 1},
  };

  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "keep.mp3");
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(c.logFolderExists);
    for (const auto& name : c.folders) {
      fs::create_directories(log_ / name);
      WriteFile(log_ / name / "00-00-00.mp3");
    }
    for (const auto& name : c.files) WriteFile(log_ / name);
    for (const auto& name : c.linksOut) fs::create_directory_symlink(outside, log_ / name);
    Record.OldDays = c.oldDays;
    Record.MinFreeMb = c.minFreeMb;
    window_.checkOld = c.checkOld;
    window_.fullOption = c.fullOption;
    disk_.bytes = c.freeBytes;

    for (const Stretch& s : c.stretches) {
      SCOPED_TRACE(testing::Message() << "after " << s.minutes << " minute(s) from " << s.from.day << " " << s.from.hour
                                      << ":" << s.from.minute);
      TickMinutes(s.from, s.minutes);
      EXPECT_EQ(LogEntries(), s.left);
      EXPECT_EQ(disk_.queried.size(), s.queries);
      EXPECT_EQ(window_.selectedModes, s.modes);
    }
    for (const auto& path : disk_.queried) EXPECT_EQ(path, log_.string());
    EXPECT_EQ(fs::exists(log_), c.logFolderExists);
    EXPECT_TRUE(fs::exists(outside / "keep.mp3"));
    EXPECT_EQ(messages_.shown.size(), c.shown);
    for (const std::string& text : messages_.shown) EXPECT_NE(text.find("Low disk space under "), std::string::npos);
    EXPECT_EQ(!messages_.notes.empty(), c.noted);
  }
}

TEST_F(Housekeeping, PassRecordsTheOldestDayFolderAndItsDate) {
  fs::create_directories(log_ / "2024-03-01");
  fs::create_directories(log_ / "Archive");
  Record.LogFolder = log_.string();  // a log folder text without its final "/" gains it
  clock_.Set(At(2024, 3, 7, 12, 2));
  PassOn(window_);
  EXPECT_EQ(Record.LogFolder, log_.string() + "/");
  EXPECT_EQ(Housekeeper.OldestFolder, log_.string() + "/2024-03-01");
  EXPECT_EQ(Housekeeper.OldestDate, 45352.0);

  fs::remove(log_ / "2024-03-01");
  PassOn(window_);
  EXPECT_EQ(Housekeeper.OldestFolder, "");
}

// The pass never switches modes itself: on a full disk it removes the oldest
// day folder or asks its caller to stop writing, as the choices it is given say.
TEST_F(Housekeeping, PassOnAFullDiskActsOnTheChoicesItIsGiven) {
  const struct {
    const char* what;
    HousekeepingChoices choices;
    HousekeepingRequest request;
    bool oldestLeft;
  } cases[] = {
      {"Delete Oldest Log Folder", {.DeleteOldestSelected = true}, HousekeepingRequest::kNothing, false},
      {"Stop Writing", {.StopWritingSelected = true}, HousekeepingRequest::kStopWriting, true},
      {"neither", {}, HousekeepingRequest::kNothing, true},
      {"old folder with CheckOld: removed by age, no low-space action",
       {.CheckOldTicked = true, .StopWritingSelected = true},
       HousekeepingRequest::kNothing,
       false},
  };
  clock_.Set(At(2024, 3, 7, 12, 2));
  disk_.bytes = 10 * kMb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(log_ / "2024-01-01");
    EXPECT_EQ(HousekeepingPass(c.choices), c.request);
    EXPECT_EQ(fs::exists(log_ / "2024-01-01"), c.oldestLeft);
  }
}

// "Older than one day" is strict: at midnight itself yesterday's folder is exactly
// one day old and stays; a second later it qualifies.
TEST_F(Housekeeping, PassTakesYesterdaysFolderOnlyAfterMidnight) {
  fs::create_directories(log_ / "2024-03-06");
  Record.OldDays = 0.5;
  clock_.Set(conv::LocalDateTime{2024, 3, 7, 0, 0, 0});
  PassOn(window_);
  EXPECT_TRUE(fs::exists(log_ / "2024-03-06"));
  clock_.Set(conv::LocalDateTime{2024, 3, 7, 0, 0, 1});
  PassOn(window_);
  EXPECT_FALSE(fs::exists(log_ / "2024-03-06"));
}

// The step runs the pass at the first tick of the minutes 2, 7, ..., 57 and at
// no other tick, here with three ticks a minute for two hours.
TEST_F(Housekeeping, StepRunsThePassOnceInEachMinuteTwoOfFive) {
  fs::create_directories(log_ / "2024-03-01");  // old enough for a free-space test at every pass
  clock_.Set(At(2024, 3, 7, 10, 0));
  for (int tick = 0; tick < 2 * 60 * 3; ++tick) {
    HousekeepingTurn(window_);
    EXPECT_EQ(Housekeeper.ThisMinute, conv::MinuteOfHour(clock_.Now()));
    EXPECT_EQ(Housekeeper.LastMinute, Housekeeper.ThisMinute);
    clock_.AdvanceSeconds(20);
  }
  std::vector<int> expected;
  for (int minute = 10 * 60 + 2; minute < 12 * 60; minute += 5) expected.push_back(minute);
  EXPECT_EQ(disk_.minutes, expected);
  EXPECT_EQ(fs::exists(log_ / "2024-03-01"), true);
}

// Capture stopped after a tick at minute 7 and came back an hour later in minute 7:
// that minute's pass is skipped; the next one runs as usual.
TEST_F(Housekeeping, StepSkipsThePassInTheMinuteOfTheLastTick) {
  fs::create_directories(log_ / "2024-03-01");
  clock_.Set(At(2024, 3, 7, 10, 7));
  HousekeepingTurn(window_);
  ASSERT_EQ(disk_.queried.size(), 1u);
  ASSERT_EQ(Housekeeper.LastMinute, 7);

  clock_.Set(At(2024, 3, 7, 11, 7));
  HousekeepingTurn(window_);
  EXPECT_EQ(disk_.queried.size(), 1u);
  EXPECT_EQ(Housekeeper.ThisMinute, 7);
  EXPECT_EQ(Housekeeper.LastMinute, 7);

  TickMinutes(At(2024, 3, 7, 11, 8), 5);
  EXPECT_EQ(disk_.minutes, (std::vector<int>{10 * 60 + 7, 11 * 60 + 12}));
}

TEST_F(Housekeeping, StepKeepsTheMinuteWhenTheLogFolderIsMissing) {
  Fresh(false);
  clock_.Set(At(2024, 3, 7, 12, 2));
  HousekeepingTurn(window_);
  EXPECT_EQ(Housekeeper.LastMinute, 2);
  EXPECT_TRUE(disk_.queried.empty());

  // The folder appears within the same minute: that minute has had its turn.
  fs::create_directories(log_ / "2024-03-01");
  clock_.AdvanceSeconds(30);
  HousekeepingTurn(window_);
  EXPECT_TRUE(disk_.queried.empty());
  TickMinutes(At(2024, 3, 7, 12, 3), 5);
  EXPECT_EQ(disk_.queried.size(), 1u);
  EXPECT_TRUE(messages_.shown.empty());
}

// A day folder that can't be removed (a file system is mounted inside it) stays
// the oldest; the disk may be filling all the same, so the free-space test runs.
TEST_F(Housekeeping, AnOldFolderThatCannotBeRemovedStillLetsTheLowSpaceActionRun) {
  fs::create_directories(log_ / "2023-01-01");
  fs::create_directories(log_ / "2024-03-01");
  TmpfsMount stuck(log_ / "2023-01-01" / "mnt", "size=64k");
  if (!stuck.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << stuck.Error();
  disk_.bytes = 10 * kMb;

  window_.fullOption = 1;
  TickMinutes(At(2024, 3, 7, 12, 2), 1);
  EXPECT_TRUE(fs::exists(log_ / "2023-01-01" / "mnt"));
  EXPECT_EQ(disk_.queried.size(), 1u);
  EXPECT_EQ(window_.selectedModes, (std::vector<std::int16_t>{3}));

  // Delete Oldest Log Folder can't free anything here, and no newer folder goes instead.
  window_.fullOption = 0;
  messages_.Clear();
  TickMinutes(At(2024, 3, 7, 12, 7), 1);
  EXPECT_TRUE(fs::exists(log_ / "2024-03-01"));
  EXPECT_EQ(disk_.queried.size(), 2u);
  EXPECT_EQ(window_.selectedModes.size(), 1u);
  // The removal's own note, and a message for the operator: low space stays.
  EXPECT_EQ(messages_.notes.size(), 1u);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_NE(messages_.shown[0].find("10 MB free, below the threshold of 100 MB"), std::string::npos)
      << messages_.shown[0];
  EXPECT_NE(messages_.shown[0].find("2023-01-01 could not be removed"), std::string::npos) << messages_.shown[0];
}

// Only today's folder on a volume short of space: no folder may go, so the
// operator is told, once while the shortage lasts and again when it comes back.
TEST_F(Housekeeping, LowSpaceWithNothingToDeleteIsSaidOnceWhileItLasts) {
  fs::create_directories(log_ / "2024-03-07");
  disk_.bytes = 2'306'867;  // 2.2 MB
  TickMinutes(At(2024, 3, 7, 12, 0), 20);
  EXPECT_EQ(disk_.queried.size(), 4u);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0], "Low disk space under " + log_.string() +
                                    "/ (2.2 MB free, below the threshold of 100 MB), and no day folder older than "
                                    "today is left to delete");

  disk_.bytes = 10'000 * kMb;
  TickMinutes(At(2024, 3, 7, 12, 20), 5);
  EXPECT_EQ(messages_.shown.size(), 1u);
  disk_.bytes = 50 * kMb;
  TickMinutes(At(2024, 3, 7, 12, 25), 10);
  EXPECT_EQ(messages_.shown.size(), 2u);
  EXPECT_TRUE(fs::exists(log_ / "2024-03-07"));
  EXPECT_TRUE(window_.selectedModes.empty());
}

// Through the real window: the pass reads CheckOld and optFull themselves, the
// caption "Stop Writing" selects Stop Write (automatic mode off), and "Delete
// Oldest Log Folder" removes the oldest day folder.
TEST_F(Housekeeping, TheWindowsOwnControlsChooseTheAction) {
  TestApplication("housekeeping_test");
  // The device is open already, so Stop Write keeps capture running and only stops writing.
  Record.Capturing = kTrue;
  Record.AutoMode = kTrue;
  frmMain window;
  ASSERT_EQ(window.optFull[0]->text().toStdString(), "Delete Oldest Log Folder");
  ASSERT_EQ(window.optFull[1]->text().toStdString(), "Stop Writing");
  fs::create_directories(log_ / "2023-01-01");
  fs::create_directories(log_ / "2024-03-01");
  disk_.bytes = 10 * kMb;
  clock_.Set(At(2024, 3, 7, 12, 2));

  window.SetByCode(window.CheckOld, false);
  window.SetByCode(window.optFull[1]);
  PassOn(window);
  EXPECT_TRUE(window.optMode[3]->isChecked());
  EXPECT_EQ(Record.AutoMode, kFalse);
  EXPECT_EQ(Record.Capturing, kTrue);
  EXPECT_TRUE(fs::exists(log_ / "2023-01-01"));

  window.SetByCode(window.optFull[0]);
  PassOn(window);
  EXPECT_FALSE(fs::exists(log_ / "2023-01-01"));
  EXPECT_TRUE(fs::exists(log_ / "2024-03-01"));

  // With plenty of space only the age matters, and only while CheckOld is ticked.
  disk_.bytes = 10'000 * kMb;
  fs::create_directories(log_ / "2022-01-01");
  PassOn(window);
  EXPECT_TRUE(fs::exists(log_ / "2022-01-01"));
  window.SetByCode(window.CheckOld, true);
  PassOn(window);
  EXPECT_FALSE(fs::exists(log_ / "2022-01-01"));
  EXPECT_TRUE(fs::exists(log_ / "2024-03-01"));
  EXPECT_TRUE(messages_.shown.empty());
  Record.Capturing = kFalse;
}

// The real free-space query on a small volume that holds the log folder (the
// program's own disk is nowhere near full).
TEST_F(Housekeeping, LowSpaceOnARealSmallVolume) {
  seams_.reset();
  seams_ = std::make_unique<platform::ScopedSeams>(platform::Seams{&clock_, &messages_, nullptr, nullptr});
  const fs::path volume = root_ / "volume";
  TmpfsMount mounted(volume, "size=2m");
  if (!mounted.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mounted.Error();
  const fs::path log = volume / "audiolog";
  Record.LogFolder = log.string() + "/";
  Record.MinFreeMb = 1;

  for (int option : {1, 0}) {
    SCOPED_TRACE(option);
    fs::create_directories(log / "2024-03-01");
    fs::create_directories(log / "2024-03-05");
    WriteFile(log / "2024-03-01" / "00-00-00.mp3", std::string(std::size_t{1200} * 1024, 'x'));
    WriteFile(log / "2024-03-05" / "00-00-00.mp3", "small");
    window_ = FakeWindow{};
    ResetModuleStatics();
    window_.fullOption = option;

    TickMinutes(At(2024, 3, 7, 12, 0), 10);

    if (option == 1) {
      EXPECT_TRUE(fs::exists(log / "2024-03-01"));
      EXPECT_EQ(window_.selectedModes, (std::vector<std::int16_t>{3, 3}));
    } else {
      EXPECT_FALSE(fs::exists(log / "2024-03-01"));
      EXPECT_TRUE(fs::exists(log / "2024-03-05"));
      EXPECT_TRUE(window_.selectedModes.empty());
    }
  }
  EXPECT_TRUE(messages_.shown.empty());
}

}  // namespace

// Every day folder housekeeping deletes leaves a line in the seal chain's record
// (chain.tsv, beside the day folders), with the SHA-256 of its manifest when it was
// sealed, so quillop-verify tells a deleted day from a removed one.
TEST_F(Housekeeping, ADeletedDayLeavesALineInTheChainRecord) {
  const struct {
    const char* what;
    bool sealed;
    HousekeepingChoices choices;
    double freeBytes;
    const char* reason;
  } cases[] = {
      {"sealed, older than the age limit", true, {.CheckOldTicked = true}, 1000 * kMb, "old"},
      {"unsealed, older than the age limit", false, {.CheckOldTicked = true}, 1000 * kMb, "old"},
      {"sealed, deleted for space", true, {.DeleteOldestSelected = true}, 10 * kMb, "low-space"},
  };
  clock_.Set(At(2024, 3, 7, 12, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log_ / chain::kFileName);
    fs::create_directories(log_ / "2023-11-01");
    const std::string manifest = std::string(64, '0') + "  10-00-00.mp3\n";
    if (c.sealed) std::ofstream(log_ / "2023-11-01" / chain::kManifestName) << manifest;
    disk_.bytes = c.freeBytes;
    HousekeepingPass(c.choices);
    ASSERT_FALSE(fs::exists(log_ / "2023-11-01"));
    const std::vector<chain::Line> lines = chain::Read(log_.string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, chain::Line::Kind::kDeleted);
    EXPECT_EQ(lines[0].day, "2023-11-01");
    EXPECT_EQ(lines[0].manifestSha256, c.sealed ? platform::Sha256Hex(manifest) : "");
    EXPECT_EQ(lines[0].reason, c.reason);
    EXPECT_EQ(lines[0].time.rfind("2024-03-07T12:02:00", 0), 0u) << lines[0].time;
  }
}
