// /metrics counts the alerts of today's alerts.tsv by event, for every channel,
// with the channel's label; a damaged line and other days' alerts are not counted.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempFolder.h"
#include "WebRun.h"
#include "journal/AlertLog.h"
#include "storage/RecordingNames.h"

namespace {

namespace fs = std::filesystem;

// The name depends on the process's time zone, so the test sets TZ before it first gets here.
std::string DayOf(std::time_t t) {
  return names::DayFolderName(conv::FromSerial(conv::SerialFromTime(t)));
}

// Writes one day's alerts file under logFolder. The header goes out on each call and the file is
// opened for appending, so call it once per day and folder. The tail is written as it stands and
// must bring its own newline.
void WriteAlerts(const fs::path& logFolder, std::time_t at, const std::vector<std::string>& events,
                 const std::string& tail = {}) {
  const fs::path day = logFolder / DayOf(at);
  fs::create_directories(day);
  std::ofstream out(day / journal::kAlertsFileName, std::ios::app);
  out << journal::kAlertsHeader << "\n";
  for (const std::string& event : events) {
    journal::Alert alert;
    alert.time = static_cast<double>(at);
    alert.since = alert.time - 60;
    alert.event = event;
    // The channel is the folder above the log folder: root/fm/audiolog gives "fm".
    alert.channel = logFolder.parent_path().filename().string();
    alert.text = "x";
    out << journal::FormatAlertLine(alert) << "\n";
  }
  out << tail;
}

TEST(WebAlerts, MetricsCountTodaysAlertsByEventPerChannel) {
  setenv("TZ", "Europe/Berlin", 1);  // the server's zone (WebRun), so both see the same day
  tzset();
  const fs::path root = MakeTempFolder("quillop-web-alerts");
  ASSERT_FALSE(root.empty());
  const std::time_t now = std::time(nullptr);
  const fs::path fm = root / "fm" / "audiolog", dab = root / "dab" / "audiolog";
  // The damaged tail also names capture-lost, so counting it would give 3 where 2 is expected.
  WriteAlerts(fm, now, {"capture-lost", "capture-back", "capture-lost", "loudness"},
              "2026-01-01T00:00:00+01:00\tcapture-lost\tbad\t\tfm\tdamaged\n");
  WriteAlerts(fm, now - 3 * 86400, {"silence", "silence"});  // another day
  // This channel has a log folder but no alerts file, and must yield no alert series at all.
  fs::create_directories(dab);
  WebRun web;
  ASSERT_TRUE(web.Start({"--channels", root.string()}, (root / "web.err").string()));
  const RawResponse metrics = Get(web.Port(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  // The folder's closing quote is left off because this is only the start of a label set, matched
  // as a prefix.
  const std::string fmLabels = "channel=\"fm\",folder=\"" + fm.string();
  // Only the first element spells out std::pair; the list's type is deduced from it.
  for (const auto& [event, count] : {std::pair{"capture-lost", 2}, {"capture-back", 1}, {"loudness", 1}}) {
    const std::string prefix = "quillop_alerts_today{" + fmLabels;
    // The closing newline makes the count match whole: "} 1\n" does not match a count of 12.
    const std::string suffix = ",event=\"" + std::string(event) + "\"} " + std::to_string(count) + "\n";
    const std::size_t at = metrics.body.find(prefix);
    ASSERT_NE(at, std::string::npos) << metrics.body;
    EXPECT_NE(metrics.body.find(suffix, at), std::string::npos) << suffix << metrics.body;
  }
  EXPECT_EQ(metrics.body.find("event=\"silence\""), std::string::npos) << metrics.body;
  EXPECT_EQ(metrics.body.find("quillop_alerts_today{channel=\"dab\""), std::string::npos) << metrics.body;
  EXPECT_NE(metrics.body.find("# TYPE quillop_alerts_today gauge"), std::string::npos);
  // The server is stopped and waited for before the folder it reads is removed.
  web.Program().Signal(SIGTERM);
  web.Program().Wait(10);
  fs::remove_all(root);
}

}  // namespace
