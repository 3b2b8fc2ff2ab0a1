// The process-wide monitor and runner behind the one-line hooks, and the
// status line and keep-alive for the service manager.
#include "alerts/Alerts.h"

#include <chrono>
#include <cmath>
#include <memory>

#include "alerts/AlertRunner.h"
#include "alerts/LoudnessWatch.h"
#include "journal/AlertLog.h"
#include "loudness/LoudnessSink.h"
#include "platform/Seams.h"
#include "platform/ServiceNotify.h"
#include "state/Conversions.h"
#include "storage/RecordingNames.h"

namespace alerts {

namespace {

// Time left to the alert programs at exit, beside the encoders' own wait.
constexpr std::chrono::milliseconds kExitGrace{5000};
// The status line and the keep-alive at most this often (the tick runs ten times a second).
constexpr auto kServiceInterval = std::chrono::seconds(1);
// The keep-alive vouches for a tick that runs and a capture that delivers. The
// capture layer reopens a failed device by itself about once a second, but the
// window thread can't tell that retrying from a capture thread that hangs: both
// are "no buffers". So a capture without audio for as long as it takes to count
// as lost (or capture off for as long) stops the keep-alive, and systemd
// restarts the logger WatchdogSec later; audio again brings the keep-alive back.
constexpr auto kDeliveryGrace = std::chrono::seconds(static_cast<int>(Monitor::kLostSeconds));
// In a writing mode it vouches for the writer too: a recording wanted and not
// under way for this long (the day folder can't be made or written, lame can't
// start or keeps ending, the disk is full) stops it as well. Automatic starts are
// retried at most every ten seconds, so this leaves three tries or more.
constexpr auto kWriterGrace = std::chrono::seconds(30);
// A recording wanted and not under way for this long shows as failing in the
// status line (a start or a split takes one tick).
constexpr auto kWriterStatusGrace = std::chrono::seconds(2);

struct Reporting {
  std::unique_ptr<journal::AlertLogWriter> alertLog;
  platform::FailureNote alertLogFailure{"The alerts file cannot be written"};
  std::unique_ptr<AlertRunner> runner;
  std::unique_ptr<Monitor> monitor;
  std::string currentFile;
  std::string countDay;
  int todaysCount = 0;
  std::string lastStatus;
  std::string statusNote;
  bool watchingLoudness = false;
  LoudnessWatch loudness;
  double soundDbfs = -40;  // the silence threshold, as the tick last gave it
  std::chrono::steady_clock::time_point lastLoudness{};
  std::chrono::steady_clock::time_point lastService{};
  std::chrono::steady_clock::time_point lastDelivered{};   // last tick that found buffers (or the start)
  std::chrono::steady_clock::time_point lastWriterFine{};  // last tick that wanted no recording or had one
};

Reporting& State() {
  static Reporting reporting;
  return reporting;
}

Monitor* TheMonitor() { return State().monitor.get(); }

std::string DayOf(double serial) { return names::DayFolderName(conv::FromSerial(serial)); }

// alerts.tsv keeps what went wrong and right again; a completed recording is in
// the journal already, and one a few minutes would bury the alerts.
bool KeptInAlertsFile(const Event& event) { return event.name != "file-done"; }

}  // namespace

void Install(const std::string& program, const std::string& logFolder, double silenceMinutes,
             const std::string& channel) {
  Reporting& state = State();
  if (!program.empty()) state.runner = std::make_unique<AlertRunner>(program, logFolder, channel);
  if (!logFolder.empty()) state.alertLog = std::make_unique<journal::AlertLogWriter>(logFolder);
  state.lastDelivered = std::chrono::steady_clock::now();
  state.lastWriterFine = state.lastDelivered;
  AlertRunner* runner = state.runner.get();
  journal::AlertLogWriter* alertLog = state.alertLog.get();
  state.monitor = std::make_unique<Monitor>(
      [runner, alertLog, channel](const Event& event) {
        if (alertLog != nullptr && KeptInAlertsFile(event)) {
          journal::Alert alert{platform::RealNow(), event.name, platform::RealTimeOf(event.since), event.clears,
                               channel, event.text};
          if (!alertLog->Append(std::move(alert)))
            platform::Note("Too many alerts waiting for the alerts file; the " + event.name + " alert is not in it");
        }
        // Without an alert program the log already holds the messages behind each event.
        if (runner == nullptr) return;
        Event named = event;
        if (!channel.empty()) named.text = channel + ": " + event.text;
        platform::Note("Alert " + named.name + ": " + named.text);
        runner->Post(named);
      },
      silenceMinutes);
  state.monitor->DescribeCapture([] { return platform::Current().waveIn->SourceText(); },
                                 [] { return platform::Current().waveIn->TroubleText(); });
}

void WatchLoudness(double target, double tolerance) {
  Reporting& state = State();
  if (!state.monitor) return;
  state.monitor->EnableLoudness(target, tolerance);
  state.watchingLoudness = true;
  loudness::Sink().SetStepWatcher([](const loudness::Step& step) {
    Reporting& reporting = State();
    if (reporting.watchingLoudness) reporting.loudness.Add(step, reporting.soundDbfs);
  });
}

void Shutdown() {
  Reporting& state = State();
  if (state.watchingLoudness) loudness::Sink().SetStepWatcher({});
  state.watchingLoudness = false;
  if (state.monitor) state.monitor->OnStopped(platform::Now());
  platform::NotifyStopping();
  if (state.runner) state.runner->Stop(kExitGrace);
  if (state.alertLog) {
    state.alertLog->Stop();
    state.alertLogFailure.Outcome(state.alertLog->TakeLastOutcome());
  }
  state.monitor.reset();
  state.runner.reset();
  state.alertLog.reset();
}

void OnStarted() {
  if (Monitor* monitor = TheMonitor()) monitor->OnStarted(platform::Now());
  platform::NotifyReady();
}

void OnFileDone(const std::string& path) {
  if (Monitor* monitor = TheMonitor()) monitor->OnFileDone(platform::Now(), path);
}

void OnWritingEnded(const std::string& path) {
  // A recording that waits for its first block has no file yet: the status says so
  // rather than name the one before it.
  Reporting& state = State();
  if (state.currentFile == path) state.currentFile.clear();
}

void OnEncoderFailed(const std::string& text) {
  if (Monitor* monitor = TheMonitor()) monitor->OnEncoderFailed(platform::Now(), text);
}

void OnCantWrite(const std::string& text) {
  if (Monitor* monitor = TheMonitor()) monitor->OnCantWrite(platform::Now(), text);
}

void OnWritingStarted(const std::string& path) {
  Reporting& state = State();
  const double now = platform::Now();
  state.currentFile = path;
  const std::string day = DayOf(now);
  if (day != state.countDay) {
    state.countDay = day;
    state.todaysCount = 0;
  }
  ++state.todaysCount;
  if (Monitor* monitor = TheMonitor()) monitor->OnWritingStarted(now);
}

void OnDiskLow(DiskAction action, const std::string& folder, const std::string& detail) {
  if (Monitor* monitor = TheMonitor()) monitor->OnDiskLow(platform::Now(), action, folder, detail);
}

void OnDiskSpaceOk(const std::string& folder) {
  if (Monitor* monitor = TheMonitor()) monitor->OnDiskSpaceOk(platform::Now(), folder);
}

void OnDiskFull(const std::string& folder) {
  if (Monitor* monitor = TheMonitor()) monitor->OnDiskFull(platform::Now(), folder);
}

void SetStatusNote(const std::string& note) { State().statusNote = note; }

void Observe(bool capturing, bool writing, bool autoMode, bool buffersArrived, double peakRatio, double pauseLevel,
             bool writingWanted) {
  Reporting& state = State();
  const double now = platform::Now();
  if (state.monitor) state.monitor->Observe(now, capturing, buffersArrived, peakRatio, pauseLevel);
  if (pauseLevel > 0) state.soundDbfs = 20 * std::log10(pauseLevel);
  if (state.monitor && state.watchingLoudness) {
    // Once a second: the figure over ten minutes moves slowly, and its gating is the
    // one sum over the window that the tick pays for.
    const auto steady = std::chrono::steady_clock::now();
    if (steady - state.lastLoudness >= kServiceInterval) {
      state.lastLoudness = steady;
      state.monitor->ObserveLoudness(now, state.loudness.Integrated(), state.loudness.SoundSeconds(),
                                     state.loudness.OversInLastMinute(), state.loudness.HighestOverDbtp());
    }
  }
  if (state.alertLog) state.alertLogFailure.Outcome(state.alertLog->TakeLastOutcome());

  if (!platform::ServiceManagerListens()) return;
  const auto steady = std::chrono::steady_clock::now();
  if (capturing && buffersArrived) state.lastDelivered = steady;
  if (!writingWanted || writing) state.lastWriterFine = steady;
  if (steady - state.lastService < kServiceInterval) return;
  state.lastService = steady;
  const bool delivering = steady - state.lastDelivered < kDeliveryGrace;
  if (delivering && steady - state.lastWriterFine < kWriterGrace) platform::NotifyWatchdog();
  if (std::string today = DayOf(now); today != state.countDay) {
    state.countDay = std::move(today);
    state.todaysCount = 0;
  }
  // The lamps as they are: capture that delivers nothing for as long as
  // capture-lost takes is lost, and a recording wanted but not under way is failing.
  const char* capture = !capturing ? "Capture Off" : delivering ? "Capture On" : "Capture Lost";
  const char* write = writing                                               ? "Write On"
                      : steady - state.lastWriterFine >= kWriterStatusGrace ? "Write Failing"
                                                                            : "Write Off";
  std::string status = std::string(capture) + ", " + write + ", " + (autoMode ? "Auto On" : "Auto Off") + "; " +
                       (writing && !state.currentFile.empty() ? "file " + state.currentFile : "no file") + "; " +
                       std::to_string(state.todaysCount) + " file(s) today";
  if (!state.statusNote.empty()) status = state.statusNote + "; " + status;
  if (status != state.lastStatus) {
    platform::NotifyStatus(status);
    state.lastStatus = status;
  }
}

}  // namespace alerts
