// The alerts file: lines written and read back, damaged lines skipped with a note,
// the writer's day folders, header, syncs and torn tails, and the readers the web uses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FileText.h"
#include "FakeFileSync.h"
#include "TempFolder.h"
#include "journal/AlertLog.h"

namespace {

// 2026-12-20T23:59:58+01:00, two seconds before a local midnight.
constexpr double kLateEvening = 1797807598.0;

class AlertLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    folder_ = MakeTempFolder("alertlog");
    ASSERT_FALSE(folder_.empty());
    folder_ += "/";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  static void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // Waits (bounded) for the writer's next outcome, kept in lastOutcome_.
  bool WaitForOutcome(journal::AlertLogWriter& writer) {
    for (int i = 0; i < 1000; ++i) {
      if (auto outcome = writer.TakeLastOutcome()) {
        lastOutcome_ = *outcome;
        return true;
      }
      usleep(5000);
    }
    return false;
  }
  std::string folder_;
  std::string lastOutcome_;
};

journal::Alert MakeAlert(double time, std::string event, std::string text, std::string clears = {},
                         std::string channel = "fm") {
  journal::Alert alert;
  alert.time = time;
  alert.since = time - 600;
  alert.event = std::move(event);
  alert.clears = std::move(clears);
  alert.channel = std::move(channel);
  alert.text = std::move(text);
  return alert;
}

TEST_F(AlertLogTest, EveryAlertReadsBackAsWrittenWithItsTextOnOneLine) {
  struct Case {
    journal::Alert alert;
    std::string text;  // as it reads back
  };
  const std::vector<Case> cases = {
      {MakeAlert(kLateEvening, "capture-lost", "Audio capture lost: no audio for 10 s"),
       "Audio capture lost: no audio for 10 s"},
      {MakeAlert(kLateEvening + 0.25, "capture-back", "Audio capture is back after 10 min", "capture-lost"),
       "Audio capture is back after 10 min"},
      {MakeAlert(kLateEvening, "encoder-failed", "lame said:\tCan't init\noutfile\r", {}, ""),
       "lame said: Can't init outfile "},
      {MakeAlert(1782995100.0, "loudness", "Loudness -17.2 LUFS, target -23 ± 2 LU", {}, "dab_2"),
       "Loudness -17.2 LUFS, target -23 ± 2 LU"},  // summer time; UTF-8 kept
      {MakeAlert(kLateEvening, "started", ""), ""},
  };
  for (const Case& c : cases) {
    const std::string line = journal::FormatAlertLine(c.alert);
    SCOPED_TRACE(line);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto back = journal::ParseAlertLine(line);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->time, c.alert.time, 1e-6);
    EXPECT_NEAR(back->since, c.alert.since, 1e-6);
    EXPECT_EQ(back->event, c.alert.event);
    EXPECT_EQ(back->clears, c.alert.clears);
    EXPECT_EQ(back->channel, c.alert.channel);
    EXPECT_EQ(back->text, c.text);
  }
  EXPECT_EQ(journal::FormatAlertLine(MakeAlert(kLateEvening, "silence", "Silence")),
            "2026-12-20T23:59:58.000000+01:00\tsilence\t2026-12-20T23:49:58.000000+01:00\t\tfm\tSilence");
}

TEST_F(AlertLogTest, DamagedLinesAreSkippedWithANoteAndTheRestIsRead) {
  const std::string good = journal::FormatAlertLine(MakeAlert(kLateEvening, "silence", "Silence"));
  const std::string text = std::string(journal::kAlertsHeader) + "\n" +  // 1
                           good + "\n" +                                  // 2
                           "2026-12-20T25:00:00+01:00\tsilence\t2026-12-20T23:00:00+01:00\t\tfm\tx\n" +  // 3
                           "2026-12-20T23:00:00+01:00\tsilence\t2026-12-20T23:00:00\t\tfm\tx\n" +  // 4 no offset
                           "2026-12-20T23:00:00+01:00\tsil ence\t2026-12-20T23:00:00+01:00\t\tfm\tx\n" +  // 5
                           "2026-12-20T23:00:00+01:00\tsound\t2026-12-20T23:00:00+01:00\tsil/ence\tfm\tx\n" +  // 6
                           "2026-12-20T23:00:00+01:00\tsound\t2026-12-20T23:00:00+01:00\t\t../fm\tx\n" +  // 7
                           "2026-12-20T23:00:00+01:00\tsound\n" +  // 8
                           "\n" +                                                                   // 9
                           good + "\tan added column\r\n" +  // 10: a later writer's extra column, CRLF
                           good.substr(0, good.size() - 3);  // 11: torn, no line end
  const journal::AlertReadResult read = journal::ReadAlertsText(text, "alerts.tsv");
  ASSERT_EQ(read.alerts.size(), 2U);
  EXPECT_EQ(read.alerts[1].text, "Silence");
  const std::vector<std::string> notes = {
      "alerts.tsv line 3 skipped: bad time",     "alerts.tsv line 4 skipped: bad since",
      "alerts.tsv line 5 skipped: bad event",    "alerts.tsv line 6 skipped: bad clears",
      "alerts.tsv line 7 skipped: bad channel",  "alerts.tsv line 8 skipped: too few columns",
      "alerts.tsv line 11 skipped: no line end (a write cut short)"};
  EXPECT_EQ(read.notes, notes);
  EXPECT_FALSE(journal::ReadAlerts(folder_ + "missing.tsv").opened);
}

TEST_F(AlertLogTest, TheWriterAppendsToTheDayFolderOfEachAlertAndSyncsEveryLine) {
  FakeFileSync sync;
  const std::string today = folder_ + "2026-12-20/alerts.tsv";
  const std::string tomorrow = folder_ + "2026-12-21/alerts.tsv";
  {
    journal::AlertLogWriter writer(folder_, sync);
    EXPECT_TRUE(writer.Append(MakeAlert(kLateEvening, "capture-lost", "Audio capture lost")));
    EXPECT_TRUE(writer.Append(MakeAlert(kLateEvening + 3, "capture-back", "Audio capture is back", "capture-lost")));
    writer.Stop();
    EXPECT_EQ(writer.TakeLastOutcome(), std::string());
    EXPECT_FALSE(writer.Append(MakeAlert(kLateEvening + 4, "stopped", "late")));
  }
  // A later run on the same day appends; the file's torn last line stays a line of its own.
  std::ofstream(tomorrow, std::ios::app) << "2026-12-21T00:00:02.0000";
  {
    journal::AlertLogWriter writer(folder_, sync);
    EXPECT_TRUE(writer.Append(MakeAlert(kLateEvening + 5, "started", "Quillop started")));
    writer.Stop();
  }
  const journal::AlertReadResult first = journal::ReadAlerts(today);
  ASSERT_EQ(first.alerts.size(), 1U);
  EXPECT_EQ(first.alerts[0].event, "capture-lost");
  EXPECT_TRUE(FileText(today).starts_with(std::string(journal::kAlertsHeader) + "\n"));
  const journal::AlertReadResult second = journal::ReadAlerts(tomorrow);
  ASSERT_EQ(second.alerts.size(), 2U) << FileText(tomorrow);
  EXPECT_EQ(second.alerts[0].clears, "capture-lost");
  EXPECT_EQ(second.alerts[1].event, "started");
  EXPECT_EQ(second.notes.size(), 1U);  // the torn line
  EXPECT_EQ(sync.FileSyncs(today), 1);
  EXPECT_EQ(sync.FileSyncs(tomorrow), 2);
  // Each new file's name is synced with its folder, once.
  const std::vector<std::string> folders = {folder_ + "2026-12-20", folder_ + "2026-12-21"};
  EXPECT_EQ(sync.Folders(), folders);
}

TEST_F(AlertLogTest, AFolderThatCantBeWrittenCostsTheLineAndTheNextOneTriesAgain) {
  FakeFileSync sync;
  // A log folder that is a file: no day folder can be made in it, even by root.
  WriteAll(folder_ + "log", "");
  journal::AlertLogWriter writer(folder_ + "log/", sync);
  writer.Append(MakeAlert(kLateEvening, "disk-full", "Disk full"));
  ASSERT_TRUE(WaitForOutcome(writer));
  EXPECT_NE(lastOutcome_.find("cannot create " + folder_ + "log/2026-12-20: Not a directory"), std::string::npos)
      << lastOutcome_;
  std::filesystem::remove(folder_ + "log");
  std::filesystem::create_directory(folder_ + "log");
  writer.Append(MakeAlert(kLateEvening + 1, "disk-full", "Disk full"));
  ASSERT_TRUE(WaitForOutcome(writer));
  EXPECT_EQ(lastOutcome_, "");
  writer.Stop();
  EXPECT_EQ(journal::ReadAlerts(folder_ + "log/2026-12-20/alerts.tsv").alerts.size(), 1U);
}

TEST_F(AlertLogTest, TheReadersFindTheAlertsOfAStretchAcrossDaysAndTheLastOne) {
  FakeFileSync sync;
  {
    journal::AlertLogWriter writer(folder_, sync);
    for (const double t : {kLateEvening - 86400 * 3, kLateEvening - 60, kLateEvening + 1, kLateEvening + 3600})
      writer.Append(MakeAlert(t, "silence", "Silence"));
    writer.Stop();
  }
  const auto times = [](const std::vector<journal::Alert>& alerts) {
    std::vector<double> out;
    for (const auto& alert : alerts) out.push_back(alert.time);
    return out;
  };
  EXPECT_EQ(times(journal::ReadAlertsBetween(folder_, kLateEvening - 120, kLateEvening + 7200)),
            (std::vector<double>{kLateEvening - 60, kLateEvening + 1, kLateEvening + 3600}));
  EXPECT_EQ(times(journal::ReadAlertsBetween(folder_, kLateEvening, kLateEvening + 3600)),
            (std::vector<double>{kLateEvening + 1}));
  EXPECT_TRUE(journal::ReadAlertsBetween(folder_, kLateEvening, kLateEvening).empty());

  const auto last = journal::LastAlert(folder_, kLateEvening + 3600);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->time, kLateEvening + 1);
  const auto older = journal::LastAlert(folder_, kLateEvening - 3600);  // three days back
  ASSERT_TRUE(older);
  EXPECT_EQ(older->time, kLateEvening - 86400 * 3);
  EXPECT_FALSE(journal::LastAlert(folder_, kLateEvening - 3600, 2));
}

}  // namespace
