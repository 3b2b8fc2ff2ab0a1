// The alert event logic driven through timelines of observations with a fake
// clock (the time is passed in): which events come, when, and with what since.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "alerts/Monitor.h"
#include "state/Conversions.h"

namespace {

using alerts::DiskAction;
using alerts::Event;
using alerts::Monitor;

const double kStart = conv::ToSerial({2024, 3, 7, 13, 0, 0});

double At(double seconds) { return kStart + seconds / 86400.0; }
long SecondsOf(double serial) { return std::lround((serial - kStart) * 86400.0); }

// One span of ticks, one a second, all alike; or one report at a moment.
struct Step {
  double from = 0;
  double to = 0;  // inclusive; equal to `from` for a single tick or report
  std::function<void(Monitor&, double)> act;
};

Step Ticks(double from, double to, bool capturing, bool arrived, double peak) {
  return {from, to, [=](Monitor& m, double now) { m.Observe(now, capturing, arrived, peak, 0.01); }};
}
Step Sound(double from, double to) { return Ticks(from, to, true, true, 0.5); }
Step Quiet(double from, double to) { return Ticks(from, to, true, true, 0.001); }
Step Dead(double from, double to) { return Ticks(from, to, true, false, 0); }
Step Report(double at, std::function<void(Monitor&, double)> act) { return {at, at, std::move(act)}; }

struct Case {
  const char* name;
  double silenceMinutes;
  std::vector<Step> steps;
  // "event@seconds since=seconds" for every event, in order.
  std::vector<std::string> expected;
};

std::vector<std::string> Play(const Case& c, std::vector<Event>* all = nullptr) {
  std::vector<std::string> seen;
  double now = 0;
  Monitor monitor(
      [&](const Event& e) {
        seen.push_back(e.name + "@" + std::to_string(SecondsOf(now)) + " since=" + std::to_string(SecondsOf(e.since)));
        if (all != nullptr) all->push_back(e);
      },
      c.silenceMinutes);
  for (const Step& step : c.steps) {
    for (double s = step.from; s <= step.to; s += 1) {
      now = At(s);
      step.act(monitor, now);
    }
  }
  return seen;
}

TEST(AlertMonitor, Timelines) {
  const std::vector<Case> cases = {
      {"capture lost after ten seconds without buffers, back with the gap",
       5,
       {Sound(0, 20), Dead(21, 40), Sound(41, 50)},
       {"capture-lost@30 since=20", "capture-back@41 since=20"}},
      {"a short gap is no loss", 5, {Sound(0, 20), Dead(21, 29), Sound(30, 40)}, {}},
      {"lost capture said again every hour until it is back",
       5,
       {Sound(0, 10), Dead(11, 7300), Sound(7301, 7302)},
       {"capture-lost@20 since=10", "capture-lost@3620 since=10", "capture-lost@7220 since=10",
        "capture-back@7301 since=10"}},
      {"silence after the set minutes of quiet but flowing audio, sound when it returns",
       2,
       {Sound(0, 10), Quiet(11, 200), Sound(201, 205)},
       {"silence@130 since=10", "sound@201 since=10"}},
      {"a dead device is lost capture, never silence, and the gap does not count as silence",
       2,
       {Sound(0, 10), Dead(11, 400), Quiet(401, 500), Quiet(501, 521)},
       {"capture-lost@20 since=10", "capture-back@401 since=10", "silence@521 since=401"}},
      {"silence off with 0", 0, {Sound(0, 1), Quiet(2, 4000)}, {}},
      {"nothing expected while capture is off", 1, {Ticks(0, 500, false, false, 0)}, {}},
      {"capture turned off ends a standing alert without a back event",
       5,
       {Sound(0, 5), Dead(6, 20), Ticks(21, 30, false, false, 0), Sound(31, 35)},
       {"capture-lost@15 since=5"}},
      {"an encoder failing on every tick is one alert, resolved by the next file",
       5,
       {Report(0, [](Monitor& m, double t) { m.OnEncoderFailed(t, "lame ended with exit status 1"); }),
        Report(1, [](Monitor& m, double t) { m.OnEncoderFailed(t, "again"); }), Sound(2, 3),
        Report(4, [](Monitor& m, double t) { m.OnWritingStarted(t); }),
        Report(5, [](Monitor& m, double t) { m.OnWritingStarted(t); })},
       {"encoder-failed@0 since=0", "writing-back@4 since=0"}},
      {"a folder that can't be written is an encoder failure, one alert until writing is back",
       5,
       {Report(0, [](Monitor& m, double t) { m.OnCantWrite(t, "Can't write in folder /logs/2024-03-07: x"); }),
        Report(1, [](Monitor& m, double t) { m.OnCantWrite(t, "Can't write in folder /logs/2024-03-07: x"); }),
        Report(2, [](Monitor& m, double t) { m.OnEncoderFailed(t, "lame ended with exit status 1"); }),
        Report(9, [](Monitor& m, double t) { m.OnWritingStarted(t); })},
       {"encoder-failed@0 since=0", "writing-back@9 since=0"}},
      {"a full disk takes the place of the encoder failure it causes; said again hourly",
       5,
       {Report(0, [](Monitor& m, double t) { m.OnEncoderFailed(t, "x"); }),
        Report(1, [](Monitor& m, double t) { m.OnDiskFull(t, "/logs/2024-03-07"); }),
        Report(2, [](Monitor& m, double t) { m.OnDiskFull(t, "/logs/2024-03-07"); }), Sound(3, 3602),
        Report(3700, [](Monitor& m, double t) { m.OnWritingStarted(t); })},
       {"encoder-failed@0 since=0", "disk-full@1 since=1", "disk-full@3601 since=1", "writing-back@3700 since=1"}},
      {"low disk: each deletion is said; stopped writing stands until writing is back",
       5,
       {Report(0, [](Monitor& m, double t) { m.OnDiskLow(t, DiskAction::FolderDeleted, "/logs/2024-01-01"); }),
        Report(300, [](Monitor& m, double t) { m.OnDiskLow(t, DiskAction::FolderDeleted, "/logs/2024-01-02"); }),
        Report(600, [](Monitor& m, double t) { m.OnDiskLow(t, DiskAction::WritingStopped, "/logs/"); }),
        Report(700, [](Monitor& m, double t) { m.OnWritingStarted(t); })},
       {"disk-low@0 since=0", "disk-low@300 since=300", "disk-low@600 since=600", "writing-back@700 since=600"}},
      {"low disk with nothing to delete: one alert for every pass, said again hourly, disk-ok when space is back",
       5,
       {Report(0, [](Monitor& m, double t) { m.OnDiskLow(t, DiskAction::NothingToDelete, "/logs/", "2 MB free"); }),
        Report(300, [](Monitor& m, double t) { m.OnDiskLow(t, DiskAction::NothingToDelete, "/logs/", "2 MB free"); }),
        Sound(301, 3700),
        Report(3800, [](Monitor& m, double t) { m.OnDiskLow(t, DiskAction::DeleteFailed, "/logs/", "2 MB free"); }),
        Report(4000, [](Monitor& m, double t) { m.OnDiskSpaceOk(t, "/logs/"); }),
        Report(4300, [](Monitor& m, double t) { m.OnDiskSpaceOk(t, "/logs/"); })},
       {"disk-low@0 since=0", "disk-low@3600 since=0", "disk-low@3800 since=3800", "disk-ok@4000 since=3800"}},
      {"started, file-done and stopped pass straight through",
       5,
       {Report(0, [](Monitor& m, double t) { m.OnStarted(t); }),
        Report(5, [](Monitor& m, double t) { m.OnFileDone(t, "/logs/a.mp3"); }),
        Report(9, [](Monitor& m, double t) { m.OnStopped(t); })},
       {"started@0 since=0", "file-done@5 since=5", "stopped@9 since=9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Play(c), c.expected) << c.name;
}

// The texts a person reads name what happened, the gap and the file.
TEST(AlertMonitor, TextsNameTheGapTheActionAndTheFile) {
  std::vector<Event> events;
  Play({"",
        5,
        {Sound(0, 10), Dead(11, 100), Sound(101, 101),
         Report(102, [](Monitor& m, double t) { m.OnDiskLow(t, DiskAction::FolderDeleted, "/logs/2024-01-01"); }),
         Report(103, [](Monitor& m, double t) { m.OnFileDone(t, "/logs/2024-03-07/13-00-00.mp3"); })},
        {}},
       &events);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].text, "Audio capture is back after 1 min 31 s");
  EXPECT_NE(events[2].text.find("folder-deleted"), std::string::npos) << events[2].text;
  EXPECT_EQ(events[2].file, "/logs/2024-01-01");
  EXPECT_EQ(events[3].file, "/logs/2024-03-07/13-00-00.mp3");
  for (const Event& e : events) EXPECT_EQ(e.text.find('\n'), std::string::npos);
}

}  // namespace
