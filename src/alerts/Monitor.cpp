// The alert events worked out from the tick's observations and the reports of
// the encoder and the housekeeping.
#include "alerts/Monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "alerts/LoudnessWatch.h"

namespace alerts {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Clock readings are whole seconds, but serial dates carry rounding: taken to
// the nearest second, ten seconds apart is ten, not 9.99999.
double SecondsBetween(double earlier, double later) { return std::round((later - earlier) * kSecondsPerDay); }

// A level with one decimal: "-23.0", or with its sign "+0.4" for a peak.
std::string Decibels(double value, bool sign) {
  char text[32];
  std::snprintf(text, sizeof text, sign ? "%+.1f" : "%.1f", value);
  return text;
}

}  // namespace

std::string DurationText(double seconds) {
  const long total = std::lround(std::max(0.0, seconds));
  const long hours = total / 3600;
  const long minutes = (total % 3600) / 60;
  const long rest = total % 60;
  if (hours > 0) return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
  if (minutes > 0) return std::to_string(minutes) + " min " + std::to_string(rest) + " s";
  return std::to_string(rest) + " s";
}

Monitor::Monitor(Sink sink, double silenceMinutes)
    : sink_(std::move(sink)), silenceSeconds_(silenceMinutes > 0 ? silenceMinutes * 60 : 0) {}

void Monitor::Emit(const Event& event) const {
  if (sink_) sink_(event);
}

void Monitor::Raise(Standing& standing, double now, Event event) {
  standing.active = true;
  standing.event = std::move(event);
  standing.nextRepeat = now + kRepeatSeconds / kSecondsPerDay;
  Emit(standing.event);
}

void Monitor::Repeat(Standing& standing, double now) {
  if (!standing.active || now < standing.nextRepeat) return;
  // A clock set forward by days says it once, not once per hour skipped.
  while (standing.nextRepeat <= now) standing.nextRepeat += kRepeatSeconds / kSecondsPerDay;
  Event again = standing.event;
  again.text += " (still, for " + DurationText(SecondsBetween(standing.event.since, now)) + ")";
  Emit(again);
}

void Monitor::Resolve(Standing& standing, double now, const std::string& name, const std::string& text) {
  if (!standing.active) return;
  standing.active = false;
  Emit(Event{name, text + " after " + DurationText(SecondsBetween(standing.event.since, now)), standing.event.file,
             standing.event.since, standing.event.name});
}

void Monitor::Observe(double now, bool capturing, bool buffersArrived, double peakRatio, double pauseLevel) {
  if (!capturing) {
    // Capture turned off (by the operator, or an open that failed and said so):
    // nothing is expected of the device, so nothing is lost or silent.
    wasCapturing_ = false;
    captureLost_.active = false;
    silence_.active = false;
    loudness_.active = false;
    truePeak_.active = false;
    Repeat(writing_, now);
    Repeat(diskLow_, now);
    return;
  }
  if (!wasCapturing_) {
    wasCapturing_ = true;
    lastAudio_ = now;
    lastLoud_ = now;
  }

  if (buffersArrived) {
    if (captureLost_.active) {
      const std::string source = source_ ? source_() : std::string();
      Resolve(captureLost_, now, "capture-back",
              source.empty() ? std::string("Audio capture is back") : "Audio capture from " + source + " is back");
      // Silence is measured over delivered audio only: the gap is not silence.
      lastLoud_ = now;
    }
    lastAudio_ = now;
    // Only delivered audio says anything about the level: a dead device is lost
    // capture, never silence.
    if (peakRatio > pauseLevel) {
      lastLoud_ = now;
      Resolve(silence_, now, "sound", "Sound is back");
    } else if (silenceSeconds_ > 0 && !silence_.active && SecondsBetween(lastLoud_, now) >= silenceSeconds_) {
      Raise(silence_, now,
            Event{"silence",
                  "Silence: the level has stayed below the pause threshold for " +
                      DurationText(SecondsBetween(lastLoud_, now)),
                  {},
                  lastLoud_, {}});
    }
  } else if (!captureLost_.active && SecondsBetween(lastAudio_, now) >= kLostSeconds) {
    const std::string source = source_ ? source_() : std::string();
    const std::string trouble = trouble_ ? trouble_() : std::string();
    Raise(captureLost_, now,
          Event{"capture-lost",
                "Audio capture lost: no audio from " + (source.empty() ? std::string("the device") : source) + " for " +
                    DurationText(SecondsBetween(lastAudio_, now)) + (trouble.empty() ? "" : " (" + trouble + ")"),
                {},
                lastAudio_, {}});
  }

  Repeat(captureLost_, now);
  Repeat(silence_, now);
  Repeat(loudness_, now);
  Repeat(truePeak_, now);
  Repeat(writing_, now);
  Repeat(diskLow_, now);
}

void Monitor::EnableLoudness(double target, double tolerance) {
  loudnessOn_ = true;
  target_ = target;
  tolerance_ = tolerance;
}

void Monitor::ObserveLoudness(double now, std::optional<double> integrated, double soundSeconds, int overs,
                              double highestOver) {
  if (!loudnessOn_ || !wasCapturing_) return;
  if (integrated && *integrated > loudness::kNoLevel) {
    const double off = *integrated - target_;
    const long wholeSeconds = std::lround(soundSeconds);
    const std::string over = wholeSeconds % 60 == 0 ? std::to_string(wholeSeconds / 60) + " min" : DurationText(soundSeconds);
    const std::string figure = "Loudness " + Decibels(*integrated, false) + " LUFS over the last " + over + " of sound";
    const std::string against = "the target " + Decibels(target_, false) + " LUFS";
    if (std::fabs(off) > tolerance_) {
      const std::string text = figure + ": " + Decibels(std::fabs(off), false) + " LU " +
                               (off > 0 ? "above " : "below ") + against + " (tolerance " +
                               Decibels(tolerance_, false) + " LU)";
      if (!loudness_.active) Raise(loudness_, now, Event{"loudness", text, {}, now, {}});
      // An hourly repeat says the figure as it is then.
      loudness_.event.text = text;
    } else if (loudness_.active && std::fabs(off) <= tolerance_ - std::min(kLoudnessBackLu, tolerance_ / 2)) {
      Resolve(loudness_, now, "loudness-back", figure + ", within " + against + " again");
    }
  }
  if (overs > kOversPerMinute) {
    lastOverLimit_ = now;
    const std::string text = "True peak above " + Decibels(LoudnessWatch::kOverDbtp, true) + " dBTP " +
                             std::to_string(overs) + " times in the last minute (highest " +
                             Decibels(highestOver, true) + " dBTP)";
    if (!truePeak_.active) Raise(truePeak_, now, Event{"true-peak", text, {}, now, {}});
    truePeak_.event.text = text;
  } else if (truePeak_.active && SecondsBetween(lastOverLimit_, now) >= kTruePeakBackSeconds) {
    Resolve(truePeak_, now, "true-peak-back",
            "True peak within limits again: no minute with more than " + std::to_string(kOversPerMinute) +
                " overs of " + Decibels(LoudnessWatch::kOverDbtp, true) + " dBTP for " +
                std::to_string(std::lround(kTruePeakBackSeconds / 60)) + " min");
  }
}

void Monitor::OnStarted(double now) { Emit(Event{"started", "Quillop started", {}, now, {}}); }

void Monitor::OnStopped(double now) { Emit(Event{"stopped", "Quillop stopped", {}, now, {}}); }

void Monitor::OnFileDone(double now, const std::string& path) {
  Emit(Event{"file-done", "Recording complete: " + path, path, now, {}});
}

void Monitor::OnEncoderFailed(double now, const std::string& text) {
  // A start retried on every tick is one failure until a file is written again.
  if (writing_.active) return;
  Raise(writing_, now, Event{"encoder-failed", "Encoder failed: " + text, {}, now, {}});
}

void Monitor::OnCantWrite(double now, const std::string& text) {
  if (writing_.active) return;
  Raise(writing_, now, Event{"encoder-failed", text, {}, now, {}});
}

void Monitor::OnWritingStarted(double now) { Resolve(writing_, now, "writing-back", "Writing again"); }

void Monitor::OnDiskLow(double now, DiskAction action, const std::string& folder, const std::string& detail) {
  switch (action) {
    case DiskAction::FolderDeleted:
      // Done and over: the space was made, nothing stays unresolved; a pass still
      // short of space says so afresh.
      diskLow_.active = false;
      Emit(Event{"disk-low", "Low disk space, action folder-deleted: " + folder, folder, now, {}});
      return;
    case DiskAction::WritingStopped:
      if (writing_.active) return;
      Raise(writing_, now,
            Event{"disk-low", "Low disk space under " + folder + ", action writing-stopped", folder, now, {}});
      return;
    case DiskAction::NothingToDelete:
    case DiskAction::DeleteFailed: {
      // Every pass finds it again: one alert, said again hourly, until space is back.
      if (diskLow_.active && diskLowAction_ == action) return;
      diskLowAction_ = action;
      const std::string word = action == DiskAction::NothingToDelete ? "nothing-to-delete" : "delete-failed";
      Raise(diskLow_, now,
            Event{"disk-low", "Low disk space under " + folder + ", action " + word + ": " + detail, folder, now, {}});
      return;
    }
  }
}

void Monitor::OnDiskSpaceOk(double now, const std::string& folder) {
  Resolve(diskLow_, now, "disk-ok", "Free disk space under " + folder + " is above the threshold again");
}

void Monitor::OnDiskFull(double now, const std::string& folder) {
  if (writing_.active && writing_.event.name == "disk-full") return;
  // A full disk says more than the encoder failure it causes: it takes the place.
  writing_.active = false;
  Raise(writing_, now, Event{"disk-full", "Disk full: can't start a recording in " + folder, folder, now, {}});
}

}  // namespace alerts
