// The alert events of an unattended logger, worked out from plain observations:
// what the tick sees of capture and level, and what the encoder and the
// housekeeping report. Pure logic: the time is passed in, events go to a sink,
// nothing here touches a process, a file or a clock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace alerts {

struct Event {
  std::string name;  // "capture-lost", "file-done", ...
  std::string text;  // one line for a person
  std::string file;  // the recording or folder concerned, when there is one
  double since = 0;  // serial date at which the condition began (or the event's time)
  std::string clears;  // on a clearing event ("capture-back"), the event it clears
};

// What the housekeeping did about low space: removed the oldest day folder, had
// writing stopped, found no folder it may remove (only today's), or failed to
// remove the oldest.
enum class DiskAction { FolderDeleted, WritingStopped, NothingToDelete, DeleteFailed };

class Monitor {
 public:
  using Sink = std::function<void(const Event&)>;

  // No audio for this long while capturing counts as lost capture.
  static constexpr double kLostSeconds = 10;
  // An unresolved alert is said again this often.
  static constexpr double kRepeatSeconds = 3600;

  // silenceMinutes 0 turns the silence alert off.
  Monitor(Sink sink, double silenceMinutes);

  // Once per tick: whether capture is on, whether buffers arrived since the last
  // call, the last measured peak (0..1) and the silence threshold as a ratio.
  void Observe(double now, bool capturing, bool buffersArrived, double peakRatio, double pauseLevel);

  void OnStarted(double now);
  void OnStopped(double now);
  void OnFileDone(double now, const std::string& path);
  void OnEncoderFailed(double now, const std::string& text);
  // The folder of a recording can't be made or written: as an encoder failure,
  // with the text as it is ("Can't write in folder ...: Read-only file system").
  void OnCantWrite(double now, const std::string& text);
  void OnWritingStarted(double now);
  // detail: the shortage and the reason, for the actions that leave the space low.
  void OnDiskLow(double now, DiskAction action, const std::string& folder, const std::string& detail = {});
  // A housekeeping pass found enough free space.
  void OnDiskSpaceOk(double now, const std::string& folder);
  void OnDiskFull(double now, const std::string& folder);

  // The loudness alerts, off until this: `loudness` when the integrated loudness of
  // the last ten minutes of sound lies outside target +- tolerance (LUFS, LU), and
  // `loudness-back` once it lies within again by kLoudnessBackLu; `true-peak` when
  // more than kOversPerMinute overs of -1 dBTP came in a minute, and `true-peak-back`
  // after kTruePeakBackSeconds without such a minute.
  void EnableLoudness(double target, double tolerance);
  // The loudness watch's figures as they stand (see LoudnessWatch): the integrated
  // loudness (nothing while too little sound was measured) over `soundSeconds` of
  // sound, and the overs of the last minute with the highest of them.
  void ObserveLoudness(double now, std::optional<double> integrated, double soundSeconds, int overs,
                       double highestOver);

  static constexpr int kOversPerMinute = 10;
  static constexpr double kTruePeakBackSeconds = 600;
  // Back only once this far inside the tolerance (at most half of it), so a figure
  // that hovers at the edge is not said every few seconds.
  static constexpr double kLoudnessBackLu = 0.5;

  // What capture records from (the stream "URL"; empty: the device) and why it has
  // no audio now (empty: nothing known), asked when capture is lost and back.
  void DescribeCapture(std::function<std::string()> source, std::function<std::string()> trouble) {
    source_ = std::move(source);
    trouble_ = std::move(trouble);
  }

  // Capture is on and no audio has come for kLostSeconds (capture-lost stands).
  bool CaptureLost() const { return captureLost_.active; }

 private:
  // One alert that stays until it is resolved, repeated every kRepeatSeconds.
  struct Standing {
    bool active = false;
    Event event;
    double nextRepeat = 0;
  };

  void Raise(Standing& standing, double now, Event event);
  void Repeat(Standing& standing, double now);
  void Resolve(Standing& standing, double now, const std::string& name, const std::string& text);
  void Emit(const Event& event) const;

  Sink sink_;
  double silenceSeconds_;
  std::function<std::string()> source_;
  std::function<std::string()> trouble_;

  bool wasCapturing_ = false;
  double lastAudio_ = 0;  // last time buffers arrived (or capture began)
  double lastLoud_ = 0;   // last time the level was above the threshold (or audio resumed)

  Standing captureLost_;
  Standing silence_;
  Standing writing_;  // encoder-failed, disk-full or disk-low with writing stopped
  Standing diskLow_;  // disk-low that nothing could relieve (nothing to delete, or deleting failed)
  DiskAction diskLowAction_ = DiskAction::NothingToDelete;

  bool loudnessOn_ = false;
  double target_ = 0;
  double tolerance_ = 0;
  Standing loudness_;
  Standing truePeak_;
  double lastOverLimit_ = 0;  // the last time a minute held too many overs
};

// Whole seconds as a short text: "45 s", "12 min 5 s", "3 h 2 min".
std::string DurationText(double seconds);

}  // namespace alerts
