// The start-time window as a stretch of real time: local times read as real time
// under zones with summer time, and the automatic schedule through the real
// capture, tick and encoder code while a fake clock goes through summer-time
// changes and NTP steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWaveIn.h"
#include "FakeWindow.h"
#include "LoggerFolder.h"
#include "control/ModeSwitch.h"
#include "control/Settings.h"
#include "control/StartWindow.h"
#include "control/Tick.h"
#include "platform/Seams.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"

namespace {

using conv::LocalDateTime;

// Puts a zone from the zone database in force for its lifetime.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

struct ZoneTime {
  const char* zone;
  LocalDateTime local;
  std::time_t real;
  const char* what;
};

const ZoneTime kZoneTimes[] = {
    {"Europe/Berlin", {2024, 3, 7, 13, 5, 9}, 1709813109, "winter"},
    {"Europe/Berlin", {2024, 3, 31, 1, 59, 59}, 1711846799, "the last second before the jump"},
    {"Europe/Berlin", {2024, 3, 31, 2, 0, 0}, 1711846800, "skipped: the jump"},
    {"Europe/Berlin", {2024, 3, 31, 2, 30, 0}, 1711846800, "skipped: the jump"},
    {"Europe/Berlin", {2024, 3, 31, 3, 0, 0}, 1711846800, "the first second after the jump"},
    {"Europe/Berlin", {2024, 10, 27, 2, 0, 0}, 1729987200, "repeated: first occurrence"},
    {"Europe/Berlin", {2024, 10, 27, 2, 30, 0}, 1729989000, "repeated: first occurrence"},
    {"Europe/Berlin", {2024, 10, 27, 2, 59, 59}, 1729990799, "repeated: first occurrence"},
    {"Europe/Berlin", {2024, 10, 27, 3, 0, 0}, 1729994400, "after the repeated hour"},
    {"America/New_York", {2024, 11, 3, 1, 30, 0}, 1730611800, "repeated: first occurrence"},
    {"America/New_York", {2024, 3, 10, 2, 30, 0}, 1710054000, "skipped: the jump"},
    {"Australia/Sydney", {2024, 4, 7, 2, 30, 0}, 1712417400, "repeated: first occurrence"},
    {"Australia/Sydney", {2024, 10, 6, 2, 30, 0}, 1728144000, "skipped: the jump"},
    {"UTC", {1899, 12, 30, 12, 0, 0}, -2209118400, "a time alone, on day zero"},
};

TEST(RealTimeFromLocal, RepeatedTimesTakeTheFirstOccurrenceSkippedOnesTheJump) {
  for (const ZoneTime& row : kZoneTimes) {
    SCOPED_TRACE(std::string(row.zone) + ", " + row.what + ", " + std::to_string(row.local.hour) + ":" +
                 std::to_string(row.local.minute));
    ZoneScope zone(row.zone);
    EXPECT_EQ(conv::RealTimeFromLocal(conv::ToSerial(row.local)), row.real);
  }
}

// Every second of the days around each change reads back as itself, except the
// second pass of a repeated hour, which reads as its first pass one hour before.
TEST(RealTimeFromLocal, EverySecondAroundTheChangesReadsBack) {
  struct Change {
    const char* zone;
    std::time_t at;
  };
  const Change changes[] = {{"Europe/Berlin", 1711846800},
                            {"Europe/Berlin", 1729990800},
                            {"America/New_York", 1710054000},
                            {"Australia/Sydney", 1712419200}};
  for (const Change& change : changes) {
    SCOPED_TRACE(std::string(change.zone) + " " + std::to_string(change.at));
    ZoneScope zone(change.zone);
    int repeated = 0;
    for (std::time_t real = change.at - 7200; real <= change.at + 7200; ++real) {
      const double local = conv::SerialFromTime(real);
      const std::time_t back = conv::RealTimeFromLocal(local);
      if (back == real) continue;
      ++repeated;
      ASSERT_EQ(back, real - 3600) << real;
      ASSERT_EQ(conv::SerialFromTime(back), local) << real;
    }
    EXPECT_TRUE(repeated == 0 || repeated == 3600) << repeated;
  }
}

// The box keeps the text as typed; the window starts at the instant it names.
TEST(StartTimeBox, TypedLocalTimeOpensTheWindowAtItsRealInstant) {
  ZoneScope zone("Europe/Berlin");
  for (const ZoneTime& row : kZoneTimes) {
    if (std::string(row.zone) != "Europe/Berlin") continue;
    SCOPED_TRACE(row.what);
    ResetRecorderState();
    const double serial = conv::ToSerial(row.local);
    const std::string text = DateTimeToText(serial);
    EXPECT_EQ(ValidateTimeStart(text), text);
    EXPECT_EQ(Record.StartTime, serial);
    EXPECT_EQ(Record.Window.StartInstant, static_cast<double>(row.real));
  }
}

// The load's default is the start-up instant itself.
TEST(StartTimeBox, DefaultIsTheStartUpInstant) {
  ResetRecorderState();
  const std::time_t before = std::time(nullptr);
  ApplyDefaults("/nonexistent-quillop-test", platform::Now());
  EXPECT_GE(Record.Window.StartInstant, static_cast<double>(before));
  EXPECT_LE(Record.Window.StartInstant, static_cast<double>(std::time(nullptr) + 1));
}

constexpr std::int16_t kAuto = 1;

// What happens to the clock between two seconds of the schedule.
struct Event {
  enum Kind { kPass, kChangeOffset, kStep } kind;
  long seconds;
};
Event Pass(long seconds) { return {Event::kPass, seconds}; }
Event ChangeOffset(long seconds) { return {Event::kChangeOffset, seconds}; }
Event Step(long seconds) { return {Event::kStep, seconds}; }

struct Timeline {
  const char* what;
  long utcOffset;
  LocalDateTime clock;                     // the clock when automatic mode starts
  std::optional<LocalDateTime> startTime;  // typed; none keeps the start-up default
  double durationHours;
  int newFileMinutes;
  std::vector<Event> events;
  int secondsWriting;  // clock readings (one per second) at which the encoder was writing
  bool closes;         // writing stopped once, for good
  const char* day;
  std::vector<std::string> files;
};

class StartWindowTimeline : public ::testing::Test, protected LoggerFolder {
 protected:
  void SetUp() override { SetUpLogger("window", clock_.Now()); }
  void TearDown() override { TearDownLogger(&window_); }

  // Each row starts from a fresh logger, device, window and clock; the tick runs
  // twice per clock second.
  void Run(const Timeline& row) {
    TearDownLogger(&window_);
    device_ = FakeWaveIn();
    window_ = FakeWindow();
    window_.RateClass = 1;
    clock_ = FakeClock(conv::ToSerial(row.clock), row.utcOffset);
    SetUpLogger("window", clock_.Now());
    if (row.startTime) SetStartTime(conv::ToSerial(*row.startTime));
    Record.DurationHours = row.durationHours;
    Record.NewFileMinutes = row.newFileMinutes;
    Record.PauseOnSilence = kFalse;
    ModeClick(kAuto, window_);
    ASSERT_NE(Record.AutoMode, kFalse);

    int writing = 0;
    int stops = 0;
    bool wasWriting = false;
    auto second = [&] {
      // A buffer of audio from the device before each tick: a recording begins with it.
      for (int tick = 0; tick < 2; ++tick) {
        if (device_.recording) device_.CompleteNextFilled(1000);
        TimerTick(window_);
        KeepPaceWithTheEncoder();
      }
      const bool now = Record.Writing != kFalse;
      writing += now ? 1 : 0;
      stops += wasWriting && !now ? 1 : 0;
      wasWriting = now;
    };
    second();
    for (const Event& event : row.events) {
      switch (event.kind) {
        case Event::kPass:
          for (long s = 0; s < event.seconds; ++s) {
            clock_.AdvanceSeconds(1);
            second();
          }
          break;
        case Event::kChangeOffset:
          clock_.ChangeUtcOffset(event.seconds);
          break;
        case Event::kStep:
          clock_.StepClock(event.seconds);
          break;
      }
    }
    EXPECT_EQ(writing, row.secondsWriting);
    EXPECT_EQ(stops, row.closes ? 1 : 0);
    EXPECT_FALSE(row.closes && wasWriting) << "writing again after the window closed";
    EXPECT_EQ(Recordings(row.day), row.files);
  }

  FakeClock clock_;
  FakeMessages messages_;
  FakeWaveIn device_;
  platform::ScopedSeams seams_{{&clock_, &messages_, &device_, nullptr}};
  FakeWindow window_;
};

std::vector<std::string> Mp3s(std::initializer_list<const char*> stems) {
  std::vector<std::string> names;
  for (const char* stem : stems) names.push_back(std::string(stem) + ".mp3");
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StartWindowTimeline, ClockChangesNeitherStopNorStretchTheWindow) {
  const Timeline rows[] = {
      {"autumn change, started in the hour before",
       7200,
       {2024, 10, 27, 2, 58, 30},
       std::nullopt,
       kForeverHours,
       5,
       {Pass(89), ChangeOffset(-3600), Pass(601)},
       1 + 89 + 601,
       false,
       "2024-10-27",
       Mp3s({"02-58-30", "02-00-00", "02-05-00", "02-10-00"})},
      {"autumn change: the repeated boundaries split again and keep every file",
       7200,
       {2024, 10, 27, 1, 58, 30},
       std::nullopt,
       kForeverHours,
       30,
       {Pass(3689), ChangeOffset(-3600), Pass(1801)},
       1 + 3689 + 1801,
       false,
       "2024-10-27",
       Mp3s({"01-58-30", "02-00-00", "02-30-00", "02-00-00-1", "02-30-00-1"})},
      {"spring change, one hour from 01:58:30 lasts one hour",
       3600,
       {2024, 3, 31, 1, 58, 30},
       std::nullopt,
       1,
       5,
       {Pass(89), ChangeOffset(3600), Pass(3600)},
       3601,
       true,
       "2024-03-31",
       Mp3s({"01-58-30", "03-00-00", "03-05-00", "03-10-00", "03-15-00", "03-20-00", "03-25-00", "03-30-00", "03-35-00",
             "03-40-00", "03-45-00", "03-50-00", "03-55-00"})},
      {"NTP step back across the start time",
       0,
       {2024, 3, 7, 9, 59, 50},
       LocalDateTime{2024, 3, 7, 10, 0, 0},
       1,
       30,
       {Pass(20), Step(-60), Pass(3600)},
       11 + 3590,
       true,
       "2024-03-07",
       Mp3s({"10-00-00", "10-00-00-1", "10-30-00"})},
      {"step forward beyond the end: the end comes after an hour of real time",
       0,
       {2024, 3, 7, 9, 59, 50},
       LocalDateTime{2024, 3, 7, 10, 0, 0},
       1,
       30,
       {Pass(1810), Step(7200), Pass(1860)},
       1801 + 1800,
       true,
       "2024-03-07",
       Mp3s({"10-00-00", "10-30-00", "13-00-00"})},
      {"step back after the window closed does not open it again",
       0,
       {2024, 3, 7, 9, 59, 50},
       LocalDateTime{2024, 3, 7, 10, 0, 0},
       0.5,
       30,
       {Pass(1820), Step(-60), Pass(120)},
       1801,
       true,
       "2024-03-07",
       Mp3s({"10-00-00", "10-30-00"})},
      {"step back before the window opened only delays it",
       0,
       {2024, 3, 7, 9, 59, 30},
       LocalDateTime{2024, 3, 7, 10, 0, 0},
       0.01,
       30,
       {Pass(20), Step(-60), Pass(120)},
       37,
       true,
       "2024-03-07",
       Mp3s({"10-00-00"})},
  };
  for (const Timeline& row : rows) {
    SCOPED_TRACE(row.what);
    Run(row);
  }
}

}  // namespace
