// The days list's totals (recorded, lost, paused, off) from a small journal
// fixture around the spring clock change: the day of 23 hours, a recording that
// runs past midnight from the day before's folder, a loss on each side of
// midnight, a pause on silence and the logger off. The recordings' files are
// empty: ended journal lines place them without reading a byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "journal/Journal.h"
#include "web/FolderCatalog.h"
#include "web/LogFolder.h"

namespace {

using journal::Event;
using journal::EventKind;

bool WriteDay(const std::string& folder, const std::vector<Event>& events) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder + "/journal.tsv");
  out << journal::kHeader << "\n";
  for (const Event& event : events) {
    out << journal::FormatLine(event) << "\n";
    if (event.kind == EventKind::Start) std::ofstream(folder + "/" + event.file);
  }
  return static_cast<bool>(out);
}

Event Start(const std::string& file, double time, const std::string& reason) {
  return {EventKind::Start, file, time, 0, 8000, 1, 32, 0, 0, 0, reason};
}
// A loss of `seconds` after `fileSeconds` of the file's audio.
Event Loss(const std::string& file, double time, double fileSeconds, double seconds) {
  return {EventKind::Loss, file, time, 0, 0, 0, 0, 0, std::llround(fileSeconds * 8000), std::llround(seconds * 8000),
          "overrun"};
}
Event End(const std::string& file, double time, double audioSeconds, const std::string& reason) {
  return {EventKind::End, file, time, 0, 0, 0, 0, std::llround(audioSeconds * 8000), 0, 0, reason};
}

class DaySummaries : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_.Set("TZ", "Europe/Berlin");
    tzset();
    root_ = MakeTempFolder("quillop-days");
    // 2024-03-30 23:30:00 +01:00 for an hour of clock time, 4 s lost at 00:15,
    // ended on silence at 00:30 the next day.
    const double half = 1711837800;
    ASSERT_TRUE(WriteDay(root_ + "/2024-03-30", {Start("23-30-00.mp3", half, "start"),
                                                 Loss("23-30-00.mp3", half + 2700, 2700, 4),
                                                 End("23-30-00.mp3", half + 3600, 3596, "silence")}));
    // 2024-03-31: sound again at 00:40 +01:00 until 03:10 +02:00 (5400 s, 2 s lost
    // after the change); the logger off until 04:00 +02:00, then on for an hour.
    const double fortyPast = 1711842000, four = 1711850400;
    ASSERT_TRUE(WriteDay(root_ + "/2024-03-31",
                         {Start("00-40-00.mp3", fortyPast, "sound"), Loss("00-40-00.mp3", fortyPast + 5000, 5000, 2),
                          End("00-40-00.mp3", fortyPast + 5400, 5398, "stop"), Start("04-00-00.mp3", four, "start"),
                          End("04-00-00.mp3", four + 3600, 3600, "stop")}));
    ASSERT_TRUE(folder_.Open(root_).Ok());
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    zone_.Restore();
    tzset();
  }
  ScopedEnvironment zone_;
  std::string root_;
  web::LogFolder folder_;
};

TEST_F(DaySummaries, EachDayIsSplitIntoRecordedLostPausedAndOffByItsOwnClock) {
  web::FolderCatalog catalog(folder_);
  const std::vector<web::DaySummary> days = catalog.Days();
  struct Expected {
    std::string day;
    double recorded, lost, paused, off;
    int losses;
    double hours;
  };
  const std::vector<Expected> expected = {
      // 00:00-00:30 the recording from the day before (4 s of it lost), a 10 min
      // pause, 5400 s (2 s lost), 50 min off, an hour, then off to midnight.
      {"2024-03-31", 1796 + 5398 + 3600, 6, 600, 3000 + 19 * 3600, 2, 23},
      // Off until 23:30, then recorded to midnight: its loss falls on the next day.
      {"2024-03-30", 1800, 0, 0, 23.5 * 3600, 0, 24},
  };
  ASSERT_EQ(days.size(), expected.size());
  for (std::size_t i = 0; i < days.size(); ++i) {
    const web::DaySummary& got = days[i];
    SCOPED_TRACE(expected[i].day);
    EXPECT_EQ(got.day, expected[i].day);
    EXPECT_NEAR(got.secondsRecorded, expected[i].recorded, 0.001);
    EXPECT_NEAR(got.secondsLost, expected[i].lost, 0.001);
    EXPECT_NEAR(got.secondsPaused, expected[i].paused, 0.001);
    EXPECT_NEAR(got.secondsOff, expected[i].off, 0.001);
    EXPECT_EQ(got.losses, expected[i].losses);
    EXPECT_NEAR(got.secondsRecorded + got.secondsLost + got.secondsPaused + got.secondsOff, expected[i].hours * 3600,
                0.001);

    // The day's page sums its stretches to the same totals.
    const std::optional<web::DayTimeline> timeline = catalog.Timeline(got.day);
    ASSERT_TRUE(timeline);
    EXPECT_DOUBLE_EQ(timeline->secondsRecorded, got.secondsRecorded);
    EXPECT_DOUBLE_EQ(timeline->secondsLost, got.secondsLost);
    EXPECT_DOUBLE_EQ(timeline->secondsPaused, got.secondsPaused);
    EXPECT_DOUBLE_EQ(timeline->secondsOff, got.secondsOff);
    EXPECT_EQ(timeline->losses, got.losses);
  }
}

TEST_F(DaySummaries, ARecordingPastMidnightIsPlayedFromTheFolderItIsIn) {
  web::FolderCatalog catalog(folder_);
  const std::optional<web::DayTimeline> day = catalog.Timeline("2024-03-31");
  ASSERT_TRUE(day);
  ASSERT_GE(day->stretches.size(), 3u);
  const web::Stretch& first = day->stretches[0];
  EXPECT_EQ(first.kind, web::StretchKind::Recorded);
  EXPECT_EQ(first.folder, "2024-03-30");
  EXPECT_EQ(first.file, "23-30-00.mp3");
  EXPECT_EQ(first.fileOffsetMs, 1800000);  // midnight is 30 min into the file
  EXPECT_EQ(day->stretches[1].kind, web::StretchKind::Loss);
  EXPECT_EQ(day->stretches[2].fileOffsetMs, 2700000);  // the audio after the loss
  for (const web::Stretch& s : day->stretches) {
    if (s.file == "04-00-00.mp3") {
      EXPECT_EQ(s.folder, "2024-03-31");
    }
  }
}

// Totals and timelines kept between requests follow a journal that changes:
// the day before's too, whose last recording runs into the next day.
TEST_F(DaySummaries, KeptTotalsFollowAChangedJournal) {
  web::FolderCatalog kept(folder_);
  const std::vector<web::DaySummary> before = kept.Days();
  ASSERT_TRUE(kept.Timeline("2024-03-31"));
  // The recording of 2024-03-30 now ends at 00:10 +01:00 with no loss.
  const double half = 1711837800;
  ASSERT_TRUE(WriteDay(root_ + "/2024-03-30", {Start("23-30-00.mp3", half, "start"),
                                               End("23-30-00.mp3", half + 2400, 2400, "stop")}));
  const std::vector<web::DaySummary> after = kept.Days();
  web::FolderCatalog fresh(folder_);
  const std::vector<web::DaySummary> truth = fresh.Days();
  ASSERT_EQ(after.size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    SCOPED_TRACE(truth[i].day);
    EXPECT_DOUBLE_EQ(after[i].secondsRecorded, truth[i].secondsRecorded);
    EXPECT_DOUBLE_EQ(after[i].secondsLost, truth[i].secondsLost);
    EXPECT_DOUBLE_EQ(after[i].secondsOff, truth[i].secondsOff);
    EXPECT_EQ(after[i].losses, truth[i].losses);
    EXPECT_DOUBLE_EQ(kept.Timeline(truth[i].day)->secondsRecorded, fresh.Timeline(truth[i].day)->secondsRecorded);
  }
  EXPECT_NE(after[0].secondsRecorded, before[0].secondsRecorded) << "2024-03-31 lost 20 minutes of the day before's";
}

}  // namespace
