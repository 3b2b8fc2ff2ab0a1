// The alert program run by the real logger against the private sound server:
// started, file-done and stopped with their arguments and variables; capture-lost
// for a stopped sound server and capture-back when it returns (and no silence
// meanwhile); silence of a flowing but silent source; and alert programs that
// hang, fail or flood, which leave every file complete; and an alert that stays
// unresolved for an hour of the logger's clock, said again and then resolved.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FaultsEndToEnd.h"
#include "LoudnessSignals.h"
#include "journal/AlertLog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kAlertProgram = std::string(QUILLOP_TEST_PROGRAM_DIR) + "/record_alert";

struct Call {
  std::vector<std::string> fields;  // EVENT, TEXT, then the six variables
  const std::string& Event() const { return fields[0]; }
};

class Alerts : public RecordingEndToEnd {
 protected:
  std::string AlertFile() const { return (folder_.parent_path() / "alerts.txt").string(); }

  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    std::ifstream in(AlertFile());
    std::string line;
    while (std::getline(in, line)) {
      Call call;
      std::stringstream parts(line);
      std::string part;
      while (std::getline(parts, part, '|')) call.fields.push_back(part);
      if (call.fields.size() == 8) calls.push_back(call);
    }
    return calls;
  }

  int Count(const std::string& event) const {
    int n = 0;
    for (const Call& call : Calls()) n += call.Event() == event ? 1 : 0;
    return n;
  }

  bool WaitForEvent(const std::string& event, double seconds) const {
    return WaitUntil([&] { return Count(event) > 0; }, seconds);
  }

  std::map<std::string, std::string> Env(const std::string& mode = "record") const {
    auto env = ShiftedClockEnv("2024-03-07 13:01:00");
    env["RECORD_ALERT_FILE"] = AlertFile();
    env["RECORD_ALERT_MODE"] = mode;
    return env;
  }

  std::vector<std::string> Switches(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> switches = AutoRecordingSwitches(folder_);
    switches.insert(switches.end(), {"/alert", kAlertProgram});
    switches.insert(switches.end(), more.begin(), more.end());
    return switches;
  }
};

TEST_F(Alerts, StartedFileDoneAndStoppedCarryTheirArgumentsAndVariables) {
  ASSERT_TRUE(pulse_.PlayTone(1000, 8, 0.5).Ok());
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, Switches(), Env(), StderrPath()));
  ASSERT_TRUE(FirstRecordingUnderWay(Day())) << program.Output();
  ASSERT_TRUE(WaitForEvent("started", 5)) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  const std::vector<Call> calls = Calls();
  std::vector<std::string> events;
  for (const Call& call : calls) events.push_back(call.Event());
  // The programs run side by side, so the last two may come in either order.
  std::sort(events.begin() + (events.empty() ? 0 : 1), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"started", "file-done", "stopped"})) << program.Output();
  const auto files = Recordings(Day());
  ASSERT_EQ(files.size(), 1u);
  const std::regex iso(R"(2024-03-07T13:0[0-9]:[0-9]{2}[+-][0-9]{2}:[0-9]{2})");
  for (const Call& call : calls) {
    EXPECT_EQ(call.fields[2], call.Event());    // QUILLOP_EVENT
    EXPECT_EQ(call.fields[3], call.fields[1]);  // QUILLOP_TEXT is the text argument
    EXPECT_TRUE(std::regex_match(call.fields[5], iso)) << call.fields[5];
    EXPECT_EQ(call.fields[6], (folder_ / "audiolog").string() + "/");
  }
  for (const Call& call : calls) {
    if (call.Event() != "file-done") continue;
    EXPECT_EQ(call.fields[4], files[0].string());  // QUILLOP_FILE
    EXPECT_NE(call.fields[1].find(files[0].string()), std::string::npos);
  }
  EXPECT_TRUE(CompleteRecording(files[0]));
}

// With the sound server gone the device delivers nothing: capture-lost after ten
// seconds, never silence (the silence alert is set shorter than that), and
// capture-back with the gap once the server is there again.
TEST_F(Alerts, StoppedSoundServerIsCaptureLostNeverSilenceAndBackWhenItReturns) {
  ASSERT_TRUE(pulse_.PlayTone(1000, 6, 0.5).Ok());
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, Switches({"/silence 0.1"}), Env(), StderrPath()));
  ASSERT_TRUE(FirstRecordingUnderWay(Day())) << program.Output();
  pulse_.Stop();
  ASSERT_TRUE(WaitForEvent("capture-lost", 25)) << program.Output();
  EXPECT_EQ(Count("silence"), 0) << program.Output();
  const platform::Result restarted = pulse_.Restart();
  ASSERT_TRUE(restarted.Ok()) << restarted.text;
  ASSERT_TRUE(pulse_.PlayTone(1000, 10, 0.5).Ok());
  ASSERT_TRUE(WaitForEvent("capture-back", 20)) << program.Output();
  EXPECT_EQ(Count("silence"), 0) << program.Output();
  for (const Call& call : Calls()) {
    if (call.Event() == "capture-back") {
      EXPECT_NE(call.fields[1].find("after "), std::string::npos) << call.fields[1];
    }
  }
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  // The day folder's alerts file holds the same story, the clearing line naming
  // what it clears and when that began; completed recordings are the journal's.
  const journal::AlertReadResult read = journal::ReadAlerts((Day() / journal::kAlertsFileName).string());
  EXPECT_TRUE(read.notes.empty());
  std::vector<std::string> events;
  const journal::Alert* lost = nullptr;
  const journal::Alert* back = nullptr;
  for (const journal::Alert& alert : read.alerts) {
    events.push_back(alert.event);
    if (alert.event == "capture-lost") lost = &alert;
    if (alert.event == "capture-back") back = &alert;
  }
  EXPECT_EQ(events, (std::vector<std::string>{"started", "capture-lost", "capture-back", "stopped"}));
  ASSERT_TRUE(lost != nullptr && back != nullptr);
  EXPECT_EQ(back->clears, "capture-lost");
  EXPECT_EQ(back->since, lost->since);
  EXPECT_GE(lost->time - lost->since, 10);
  EXPECT_LT(lost->since, lost->time);
}

// A loud line with a clipping beat, logged as channel "fm" against -23 LUFS: the
// true-peak alert once more than ten overs came in a minute, the loudness alert once
// a minute of sound is measured, both naming the channel in the alerts file and to
// the alert program; the recording's tags carry the station's own album text.
TEST_F(Alerts, OffTargetLoudnessAndTruePeakOversNameTheChannel) {
  std::vector<signals::Segment> beat;  // about -6.4 LUFS in stereo, a peak of -0.5 dBFS every second
  for (int i = 0; i < 80; ++i) beat.insert(beat.end(), {{0.2, -0.5}, {0.8, -12}});
  const fs::path signal = folder_.parent_path() / "beat.wav";
  signals::WriteWav(signal.string(), signals::Tones(beat, 44100, 2), 44100, 2);
  const std::string album = "Radio Z\xC3\xBCrich 99,9 / fm";
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, Switches({"/lufs -23 /ch fm /dp", "/album", album}), Env(), StderrPath()));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(pulse_.Play(signal.string()).Ok());
  ASSERT_TRUE(WaitForEvent("true-peak", 40)) << program.Output();
  EXPECT_EQ(Count("loudness"), 0) << "judged before a minute of sound";
  ASSERT_TRUE(WaitForEvent("loudness", 70)) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  for (const Call& call : Calls()) {
    EXPECT_EQ(call.fields[7], "fm");  // QUILLOP_CHANNEL
    EXPECT_EQ(call.fields[1].rfind("fm: ", 0), 0U) << call.fields[1];
    if (call.Event() == "loudness") {
      const std::regex text(
          R"(fm: Loudness -[5-7]\.[0-9] LUFS over the last 1 min( [0-9]+ s)? of sound: 1[5-8]\.[0-9] LU above the target -23\.0 LUFS .*)");
      EXPECT_TRUE(std::regex_match(call.fields[1], text)) << call.fields[1];
    }
  }
  std::vector<std::string> events;
  for (const journal::Alert& alert : journal::ReadAlerts((Day() / journal::kAlertsFileName).string()).alerts) {
    EXPECT_EQ(alert.channel, "fm");
    EXPECT_EQ(alert.text.find("fm: "), std::string::npos) << "the channel has its own column";
    events.push_back(alert.event);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"started", "true-peak", "loudness", "stopped"}));

  const auto files = Recordings(Day());
  ASSERT_FALSE(files.empty());
  std::ifstream in(files[0], std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_NE(head.find("TALB"), std::string::npos);
  EXPECT_NE(head.find("Radio Z\xFCrich 99,9 / fm"), std::string::npos) << "the album text, in Latin-1";

  // A clip cut from the recording carries the station's texts on.
  const std::string name = files[0].filename().string();  // HH-NN-SS.mp3
  const int start = std::stoi(name.substr(0, 2)) * 3600 + std::stoi(name.substr(3, 2)) * 60 + std::stoi(name.substr(6, 2));
  const auto clock = [](int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "2024-03-07 %02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return std::string(text);
  };
  const fs::path clipPath = folder_.parent_path() / "clip.mp3";
  ProgramRun clip;
  ASSERT_TRUE(clip.Start(QUILLOP_CLIP_BINARY,
                         {"--log", folder_.string(), clock(start + 3), clock(start + 8), clipPath.string()}, {},
                         (folder_.parent_path() / "clip.txt").string()));
  ASSERT_EQ(clip.Wait(30), 0) << clip.Output();
  std::ifstream clipIn(clipPath, std::ios::binary);
  std::string clipHead(1024, '\0');
  clipIn.read(clipHead.data(), static_cast<std::streamsize>(clipHead.size()));
  EXPECT_NE(clipHead.find("Radio Z\xFCrich 99,9 / fm"), std::string::npos) << "the clip's album text";
  EXPECT_NE(clipHead.find("https://www.radio-velmora.example"), std::string::npos) << "the default comment";
}

// A source that flows but carries nothing above the threshold: silence after the
// set time (six seconds here), and sound when a tone plays again.
TEST_F(Alerts, SilentButFlowingSourceGivesSilenceThenSound) {
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, Switches({"/silence 0.1", "/dp"}), Env(), StderrPath()));
  ASSERT_TRUE(WaitForEvent("silence", 20)) << program.Output();
  EXPECT_EQ(Count("capture-lost"), 0) << program.Output();
  ASSERT_TRUE(pulse_.PlayTone(1000, 5, 0.5).Ok());
  ASSERT_TRUE(WaitForEvent("sound", 10)) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();
}

// The logger's clock read from a file that the test rewrites: set to start at
// 2024-03-07 13:01:00, and moved on by an hour in one step while it runs.
class ShiftedClock {
 public:
  explicit ShiftedClock(std::string path) : path_(std::move(path)) {
    std::tm start{};
    start.tm_year = 2024 - 1900;
    start.tm_mon = 2;
    start.tm_mday = 7;
    start.tm_hour = 13;
    start.tm_min = 1;
    start.tm_isdst = -1;
    offset_ = static_cast<long>(std::mktime(&start) - std::time(nullptr));
    Write();
  }
  void Advance(long seconds) {
    offset_ += seconds;
    Write();
  }
  std::map<std::string, std::string> Env() const {
    return {{"LD_PRELOAD", FakeTimeLibrary()},
            {"FAKETIME", ""},
            {"FAKETIME_TIMESTAMP_FILE", path_},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
            {"FAKETIME_NO_CACHE", "1"}};
  }

 private:
  void Write() const {
    const std::string temporary = path_ + ".new";
    std::ofstream(temporary) << (offset_ >= 0 ? "+" : "") << offset_ << "\n";
    fs::rename(temporary, path_);
  }
  std::string path_;
  long offset_ = 0;
};

// An alert that stays unresolved is said again an hour later, with how long it
// has lasted and the same start, and its resolving event counts the whole hour.
// The clock is moved on by an hour in one step (a sped-up clock would also
// speed up the ten seconds of lost capture against the real-time audio).
TEST_F(Alerts, UnresolvedAlertIsRepeatedAfterAnHourAndResolvedOnce) {
  struct Row {
    const char* raised;
    const char* resolved;
    bool stopServer;  // else a flowing, silent source
  };
  for (const Row& row : {Row{"silence", "sound", false}, Row{"capture-lost", "capture-back", true}}) {
    SCOPED_TRACE(row.raised);
    fs::remove(AlertFile());
    ShiftedClock clock((folder_.parent_path() / "faketime.rc").string());
    auto env = clock.Env();
    env["RECORD_ALERT_FILE"] = AlertFile();
    env["RECORD_ALERT_MODE"] = "record";
    if (row.stopServer) {
      ASSERT_TRUE(pulse_.PlayTone(1000, 6, 0.5).Ok());
    }
    ProgramRun program;
    ASSERT_TRUE(
        program.Start(QUILLOP_BINARY, Switches({row.stopServer ? "/silence 0" : "/silence 0.1"}), env, StderrPath()));
    ASSERT_TRUE(WaitForEvent("started", 8)) << program.Output();
    if (row.stopServer) {
      ASSERT_TRUE(FirstRecordingUnderWay(Day())) << program.Output();
      pulse_.Stop();
    }
    ASSERT_TRUE(WaitForEvent(row.raised, 25)) << program.Output();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Count(row.raised), 1) << "not again within the hour";
    clock.Advance(3600);
    ASSERT_TRUE(WaitUntil([&] { return Count(row.raised) == 2; }, 10)) << program.Output();
    if (row.stopServer) {
      const platform::Result started = pulse_.Start();
      ASSERT_TRUE(started.Ok()) << started.text;
    }
    ASSERT_TRUE(pulse_.PlayTone(1000, 6, 0.5).Ok());
    ASSERT_TRUE(WaitForEvent(row.resolved, 15)) << program.Output();
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(20), 0) << program.Output();

    std::vector<Call> raised;
    std::vector<Call> resolved;
    for (const Call& call : Calls()) {
      if (call.Event() == row.raised) raised.push_back(call);
      if (call.Event() == row.resolved) resolved.push_back(call);
    }
    ASSERT_EQ(raised.size(), 2u) << program.Output();
    ASSERT_EQ(resolved.size(), 1u) << program.Output();
    EXPECT_EQ(raised[0].fields[1].find("(still"), std::string::npos) << raised[0].fields[1];
    EXPECT_NE(raised[1].fields[1].find("(still, for 1 h 0 min)"), std::string::npos) << raised[1].fields[1];
    EXPECT_EQ(raised[1].fields[5], raised[0].fields[5]) << "the same start (QUILLOP_SINCE)";
    EXPECT_EQ(resolved[0].fields[5], raised[0].fields[5]);
    EXPECT_NE(resolved[0].fields[1].find("after 1 h 0 min"), std::string::npos) << resolved[0].fields[1];
    EXPECT_EQ(raised[0].fields[5].rfind("2024-03-07T13:0", 0), 0u) << raised[0].fields[5];
  }
}

// Alert programs that misbehave change nothing about recording: the audio of a
// split and of the last file is whole, the logger closes within its bounds, and
// the log says what happened (bounded for a flood).
TEST_F(Alerts, HangingFailingOrFloodingProgramsLeaveEveryFileComplete) {
  struct Row {
    const char* mode;
    const char* logged;
  };
  for (const Row& row : {Row{"hang", "killed"}, Row{"fail", "ended with exit status 3"},
                         Row{"flood", "the rest of its output is not logged"}}) {
    SCOPED_TRACE(row.mode);
    fs::remove_all(folder_ / "audiolog");
    fs::remove(AlertFile());
    ASSERT_TRUE(pulse_.PlayTone(1000, 10, 0.5).Ok());
    ProgramRun program;
    ASSERT_TRUE(program.Start(QUILLOP_BINARY, Switches(), Env(row.mode), StderrPath()));
    ASSERT_TRUE(FirstRecordingUnderWay(Day())) << program.Output();
    std::this_thread::sleep_for(3s);
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(25), 0) << program.Output();
    const std::string output = program.Output();
    EXPECT_NE(output.find(row.logged), std::string::npos) << output;
    EXPECT_GE(Count("started"), 1);
    const auto files = Recordings(Day());
    ASSERT_EQ(files.size(), 1u) << output;
    EXPECT_TRUE(CompleteRecording(files[0]));
    EXPECT_GT(SoundingSeconds(DecodeMp3(files[0].string())), 4.0) << output;
  }
}

// An alert program that cannot start is said once, however many events follow.
TEST_F(Alerts, ProgramThatCannotStartIsNotedOnce) {
  ASSERT_TRUE(pulse_.PlayTone(1000, 6, 0.5).Ok());
  ProgramRun program;
  std::vector<std::string> switches = AutoRecordingSwitches(folder_);
  switches.insert(switches.end(), {"/alert", (folder_ / "no-such-program").string()});
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, switches, Env(), StderrPath()));
  ASSERT_TRUE(FirstRecordingUnderWay(Day())) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();
  EXPECT_EQ(Occurrences(program.Output(), "The alert program can't be started"), 1) << program.Output();
}

}  // namespace
