// The logger's reports to the outside world, reached from the rest of the code
// through these one-line calls: alert events for the operator's program (see
// Monitor and AlertRunner) and the service manager's ready, status and watchdog
// messages. Called from the window thread only; each call returns at once.
// Until Install, the alert calls do nothing.
#pragma once

#include <string>

#include "alerts/Monitor.h"

namespace alerts {

// Starts the alert runner for `program` (empty: no alert program), the writer of
// the day folders' alerts.tsv under `logFolder` and the event logic; silenceMinutes
// 0 turns the silence alert off. `channel` names the logger's channel (may be
// empty) in every alert: before its text, as QUILLOP_CHANNEL and in alerts.tsv.
void Install(const std::string& program, const std::string& logFolder, double silenceMinutes,
             const std::string& channel = {});
// Turns on the loudness alerts (after Install): the loudness meter's steps feed
// them from now on, against target (LUFS) +- tolerance (LU).
void WatchLoudness(double target, double tolerance);
// Sends "stopped", gives the alert programs a few seconds and ends the runner.
void Shutdown();

void OnStarted();
void OnFileDone(const std::string& path);
void OnEncoderFailed(const std::string& text);
void OnCantWrite(const std::string& text);
void OnWritingStarted(const std::string& path);
// The recording of that path is over, done or failed.
void OnWritingEnded(const std::string& path);
void OnDiskLow(DiskAction action, const std::string& folder, const std::string& detail = {});
void OnDiskSpaceOk(const std::string& folder);
void OnDiskFull(const std::string& folder);

// A note put before the service manager's status line for the whole run (the
// service's configuration is missing, say); empty for none.
void SetStatusNote(const std::string& note);

// Once per tick: feeds the event logic and keeps the service manager's status
// and watchdog up to date. `writingWanted`: the mode wants a recording written
// now (Start Write, or Auto inside its window and not paused on silence).
void Observe(bool capturing, bool writing, bool autoMode, bool buffersArrived, double peakRatio, double pauseLevel,
             bool writingWanted = false);

}  // namespace alerts
