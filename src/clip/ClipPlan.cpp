// Planning a clip: the recordings' audio runs laid on the clock, frames chosen to
// follow it, silences where nothing was recorded.
#include "clip/ClipPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <map>
#include <sstream>

#include "clip/ClipTime.h"
#include "clip/IndexCache.h"
#include "state/Conversions.h"

namespace clip {
namespace {

// The decoder's own delay: decoded sample n holds the input sample n - delay - 529.
constexpr int kDecoderDelay = 529;

// A stretch of one recording's audio without a loss inside: file seconds a..b at
// clock c, each second of the file's audio `scale` seconds of the clock.
struct AudioRun {
  const Recording* recording = nullptr;
  double fileStart = 0, fileEnd = 0, clockStart = 0;
  double scale = 1;
  double ClockEnd() const { return clockStart + (fileEnd - fileStart) * scale; }
};

std::vector<AudioRun> AudioRuns(const RecordedDays& days) {
  std::vector<AudioRun> runs;
  for (const Recording& r : days.recordings) {
    const double k = r.scale;
    double lost = 0;
    double audio = r.seconds / k;
    for (const Loss& loss : r.losses) audio -= loss.seconds;
    double from = 0;
    for (const Loss& loss : r.losses) {
      runs.push_back({&r, from, std::min(loss.fileSeconds, audio), r.start + (from + lost) * k, k});
      lost += loss.seconds;
      from = std::min(loss.fileSeconds, audio);
    }
    runs.push_back({&r, from, audio, r.start + (from + lost) * k, k});
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const AudioRun& a, const AudioRun& b) { return a.clockStart < b.clockStart; });
  return runs;
}

std::string GapReason(const AudioRun* previous, bool sameRecording) {
  if (previous == nullptr) return "no recording";
  if (sameRecording) {
    for (const Loss& loss : previous->recording->losses) {
      if (std::fabs(loss.fileSeconds - previous->fileEnd) < 1e-6) {
        return loss.kind == "overrun" ? "audio lost (input overrun)" : "audio lost (device gap)";
      }
    }
    return "audio lost";
  }
  const std::string& file = previous->recording->file;
  const std::string& why = previous->recording->endReason;
  if (why == "silence") return "paused on silence after " + file;
  if (why == "stop") return "logger stopped after " + file;
  if (why == "low-space") return "stopped for low disk space after " + file;
  if (why == "encoder-failed") return "encoder failed in " + file;
  if (why == "window" || why == "mode") return "recording switched off after " + file;
  if (why.empty()) return "no recording after " + file;
  return "no recording after " + file + " (" + why + ")";
}

// An index without its frames: the pattern made frames follow.
std::shared_ptr<const Mp3Index> Pattern(const Mp3Index& index) {
  auto pattern = std::make_shared<Mp3Index>();
  pattern->ok = index.ok;
  pattern->format = index.format;
  std::copy_n(index.header, 4, pattern->header);
  pattern->samplesPerFrame = index.samplesPerFrame;
  pattern->version = index.version;
  pattern->encoderDelay = index.encoderDelay;
  pattern->encoderPadding = index.encoderPadding;
  pattern->album = index.album;
  pattern->comment = index.comment;
  return pattern;
}

// A recording's frame slots: its frames in order with its damaged stretches
// between them, each as many slots as frames it stands for. With a journal's
// length and the encoder's delay and padding, the stretches are fitted so that
// the slots add up to that length.
struct Slots {
  const Mp3Index* index = nullptr;
  std::vector<Mp3Index::Hole> holes;
  std::size_t count = 0;

  Slots(const Mp3Index& of, const Recording& recording) : index(&of), holes(of.holes) {
    auto missing = static_cast<long long>(of.MissingFrames());
    if (!holes.empty() && recording.ended && of.encoderDelay && of.encoderPadding && of.samplesPerFrame > 0 &&
        recording.sampleRate == of.format.sampleRate) {
      const long long expected = std::llround(
          double(recording.endFrames + *of.encoderDelay + *of.encoderPadding) / double(of.samplesPerFrame));
      const long long difference = expected - static_cast<long long>(of.frames.size()) - missing;
      if (std::llabs(difference) <= missing) {
        // The estimate from the bytes is corrected in the last stretch.
        long long last = static_cast<long long>(holes.back().frames) + difference;
        holes.back().frames = static_cast<std::uint32_t>(std::max(0LL, last));
        missing += std::max(0LL, last) - (last - difference);
      }
    }
    count = of.frames.size() + static_cast<std::size_t>(std::max(0LL, missing));
  }
  // The frame at a slot, or -1 in a damaged stretch.
  long long FrameAt(std::size_t slot) const {
    std::size_t missing = 0;
    for (const Mp3Index::Hole& hole : holes) {
      const std::size_t start = hole.beforeFrame + missing;
      if (slot < start) break;
      if (slot < start + hole.frames) return -1;
      missing += hole.frames;
    }
    return static_cast<long long>(slot - missing);
  }
};

class Planner {
 public:
  // Times inside are seconds from `from`: summing frame lengths onto POSIX times
  // (ulp 0.24 us) would drift by samples over a clip.
  Planner(const RecordedDays& days, double from, double to, bool fill, IndexCache* cache)
      : days_(days), origin_(from), from_(0), to_(to - from), fill_(fill), cache_(cache) {}

  Plan Make() {
    std::vector<AudioRun> runs = AudioRuns(days_);
    for (AudioRun& run : runs) run.clockStart -= origin_;
    std::map<const Recording*, std::size_t> runsLeft;
    for (const AudioRun& run : runs) ++runsLeft[run.recording];
    for (const AudioRun& run : runs) {
      if (--runsLeft[run.recording] == 0) finishing_ = run.recording;
      if (run.clockStart >= to_ || (output_ != nullptr && now_ >= to_)) break;
      if (run.ClockEnd() > std::max(now_, from_)) Take(run);
      // The plan keeps runs of bytes, not the index: it goes with the recording's last run.
      if (finishing_ != nullptr) held_.erase(finishing_);
      finishing_ = nullptr;
    }
    End(true);
    for (Output& output : plan_.outputs) {
      output.clockStart += origin_;
      output.clockEnd += origin_;
      for (Piece& piece : output.pieces) piece.clockStart += origin_;
    }
    // An output of silence alone is no clip.
    std::erase_if(plan_.outputs, [](const Output& o) {
      return std::none_of(o.pieces.begin(), o.pieces.end(), [](const Piece& p) { return !p.silence; });
    });
    return std::move(plan_);
  }

 private:
  struct Held {
    std::shared_ptr<const Mp3Index> index;
    std::unique_ptr<Slots> slots;
  };

  const Held* IndexFor(const Recording& r) {
    if (const auto found = held_.find(&r); found != held_.end()) return found->second.index ? &found->second : nullptr;
    Held& held = held_[&r];
    std::shared_ptr<const Mp3Index> index =
        days_.files ? IndexOf(*days_.files, r, cache_) : r.index ? r.index : std::shared_ptr<const Mp3Index>();
    if (!index) return nullptr;
    if (!r.index)
      for (std::string& note : IndexNotes(r, *index)) plan_.notes.push_back(std::move(note));
    if (!index->ok) return nullptr;
    held.slots = std::make_unique<Slots>(*index, r);
    held.index = std::move(index);
    return &held;
  }

  // Ends the output being made: at the clip's end, or where its audio ran out.
  void End(bool last) {
    if (output_ == nullptr) return;
    const double rate = output_->format.sampleRate;
    const double frame = output_->like->FrameSeconds();
    if (now_ >= to_ - 1e-9) {
      output_->padding = kDecoderDelay + static_cast<int>(std::lround((now_ - to_) * rate));
      output_->clockEnd = to_;
    } else {
      output_->padding = kDecoderDelay;
      output_->clockEnd = now_;
      if (last && fill_ && to_ - now_ >= frame / 2)
        plan_.notes.push_back("nothing recorded from " + Clock(now_) + " to " + Clock(to_) +
                              ": the clip ends at " + Clock(now_));
    }
    output_ = nullptr;
  }

  // Begins an output at the first slot of a run that starts no later than `at`:
  // one frame more before it, whose own bits from earlier frames are missing, and
  // the delay that makes players begin at `at`.
  std::size_t Begin(const AudioRun& run, const Held& held, double at, std::size_t first, std::size_t end) {
    const Mp3Index& index = *held.index;
    const double rate = index.format.sampleRate, spf = index.samplesPerFrame;
    const double base = run.clockStart - run.fileStart * run.scale;
    const double lead = index.LeadSamples();
    const double wanted = std::floor(((at - base) / run.scale * rate + lead - kDecoderDelay - spf) / spf);
    const auto slot = static_cast<std::size_t>(std::clamp(wanted, double(first), double(end - 1)));
    now_ = base + (double(slot) * spf - lead) / rate * run.scale;
    plan_.outputs.push_back({index.format, Pattern(index), {}, 0, 0, 0, 0});
    output_ = &plan_.outputs.back();
    lastAudio_ = kNone;
    const long long delay = std::llround((at - now_) * rate) - kDecoderDelay;
    output_->delay = static_cast<int>(std::clamp(delay, 0LL, 4095LL));
    output_->clockStart = now_ + (output_->delay + kDecoderDelay) / rate;
    output_->clockEnd = output_->clockStart;
    return slot;
  }

  void AddSilence(std::size_t count, const std::string& reason) {
    if (count == 0) return;
    const double seconds = double(count) * output_->like->FrameSeconds();
    Piece* last = output_->pieces.empty() ? nullptr : &output_->pieces.back();
    if (last != nullptr && last->silence && last->reason == reason) {
      last->frameCount += count;
      last->seconds += seconds;
    } else {
      output_->pieces.push_back({true, nullptr, 0, count, now_, seconds, 0, reason, {}});
    }
    now_ += seconds;
  }

  void Take(const AudioRun& run) {
    const Held* held = IndexFor(*run.recording);
    if (held == nullptr) return;
    const Mp3Index& index = *held->index;
    const Slots& slots = *held->slots;
    const double rate = index.format.sampleRate, spf = index.samplesPerFrame;
    const double frame = index.FrameSeconds() * run.scale;  // on the clock
    const double lead = index.LeadSamples();
    const double base = run.clockStart - run.fileStart * run.scale;  // the clock of the file's time 0
    const auto fileTimeOf = [&](std::size_t slot) { return (double(slot) * spf - lead) / rate; };
    const auto clockOf = [&](std::size_t slot) { return base + fileTimeOf(slot) * run.scale; };
    // The slots whose middle lies inside the run; at a file's start its first frame,
    // which holds the encoder's delay and the first samples.
    const auto slotOf = [&](double fileTime) {
      return static_cast<std::size_t>(std::max(0.0, std::ceil((fileTime * rate + lead - spf / 2) / spf - 1e-9)));
    };
    const std::size_t first = run.fileStart > 0 ? slotOf(run.fileStart) : 0;
    const std::size_t end = std::min(slots.count, slotOf(run.fileEnd));
    if (first >= end || (output_ != nullptr && run.ClockEnd() <= now_ + frame / 2)) return;
    const auto nearest = [&](double clock) {
      const double slot = std::round(((clock - base) / run.scale * rate + lead) / spf);
      return static_cast<std::size_t>(std::clamp(slot, double(first), double(end - 1)));
    };
    const bool sameFormat = output_ != nullptr && output_->format == index.format &&
                            output_->like->samplesPerFrame == index.samplesPerFrame;
    std::size_t slot = 0;
    // A stretch without audio up to this run, in the output's format.
    bool gapBefore = false;
    if (output_ != nullptr) {
      // There is one when even the run's first frame would begin half a frame after
      // the output's end. It lasts to where the run's audio begins: at a file's start
      // its first sample (the first frame begins with the encoder's delay), after a
      // loss its first frame, the one before belonging to the audio before the loss.
      const double outputFrame = output_->like->FrameSeconds();
      if (clockOf(first) - now_ >= outputFrame / 2) {
        gapBefore = true;
        const double target = run.fileStart > 0 ? clockOf(first) : run.clockStart;
        const double gap = std::max(0.0, target - now_);
        const std::string reason = GapReason(previous_, previous_ != nullptr && previous_->recording == run.recording);
        if (fill_) {
          AddSilence(static_cast<std::size_t>(std::llround(gap / outputFrame)), reason);
        } else {
          plan_.notes.push_back("left out " + std::to_string(std::lround(gap)) + " s without audio (" + reason + ")");
          now_ = target;
        }
      }
    }
    if (output_ != nullptr && !sameFormat) {
      plan_.notes.push_back("the format changes to " + FormatText(index.format) + " at " + Clock(now_) +
                            ": the rest goes to the next file");
      const double at = std::max(now_, run.clockStart);
      End(false);
      slot = Begin(run, *held, at, first, end);
    } else if (output_ == nullptr) {
      const double at = std::max(from_, run.clockStart);
      if (at - from_ >= frame / 2 && fill_)
        plan_.notes.push_back("nothing recorded from " + Clock(from_) + " to " + Clock(at) +
                              ": the clip starts at " + Clock(at));
      slot = Begin(run, *held, at, first, end);
    } else if (gapBefore) {
      slot = nearest(now_);
    } else {
      // Joined within a frame: the frame nearest the clock. When that skips the
      // run's first frame and the next one takes bits from it, the previous
      // recording gives up its last frame instead, which keeps the same clock.
      slot = nearest(now_);
      Piece* before = lastAudio_ + 1 == output_->pieces.size() ? &output_->pieces.back() : nullptr;
      if (slot == first + 1 && before != nullptr && before->frameCount >= 2 && before->source != run.recording) {
        const long long frameAt = slots.FrameAt(slot), firstFrame = slots.FrameAt(first);
        if (frameAt >= 0 && firstFrame >= 0 && index.frames[static_cast<std::size_t>(frameAt)].reservoir > 0) {
          ByteRun& tail = before->runs.back();
          tail.size -= lastFrameSize_;
          if (--tail.frames == 0) before->runs.pop_back();
          --before->frameCount;
          before->seconds -= frame;
          now_ -= frame;
          slot = first;
        }
      }
    }

    Piece* piece = nullptr;
    for (; slot < end && now_ < to_ - 1e-9; ++slot) {
      const long long at = slots.FrameAt(slot);
      if (at < 0) {
        piece = nullptr;
        const std::string reason = "damaged audio in " + run.recording->file;
        if (output_->pieces.empty() || output_->pieces.back().reason != reason)
          plan_.notes.push_back(run.recording->path + ": damaged audio at " + Clock(now_) +
                                " filled with silence to the length of the recording");
        AddSilence(1, reason);
        continue;
      }
      const Mp3Index::Frame& f = index.frames[static_cast<std::size_t>(at)];
      if (piece == nullptr) {
        output_->pieces.push_back(
            {false, run.recording, static_cast<std::size_t>(at), 0, now_, 0, fileTimeOf(slot), {}, {}});
        piece = &output_->pieces.back();
      }
      if (!piece->runs.empty() && piece->runs.back().offset + piece->runs.back().size == f.offset) {
        piece->runs.back().size += f.size;
        ++piece->runs.back().frames;
      } else {
        piece->runs.push_back({f.offset, f.size, 1});
      }
      ++piece->frameCount;
      piece->seconds += frame;
      now_ += frame;
      lastFrameSize_ = f.size;
      lastAudio_ = output_->pieces.size() - 1;
    }
    output_->clockEnd = now_;
    previous_ = &run;
  }

  std::string Clock(double time) const { return ClockText(time + origin_, true); }

  const RecordedDays& days_;
  const double origin_, from_, to_;
  const bool fill_;
  IndexCache* cache_;
  Plan plan_;
  std::map<const Recording*, Held> held_;
  const Recording* finishing_ = nullptr;
  Output* output_ = nullptr;
  double now_ = 0;  // the clock time the output has reached: where its next frame's audio begins
  const AudioRun* previous_ = nullptr;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t lastAudio_ = kNone;  // the output's last audio piece, while it ends with a frame of audio
  std::uint32_t lastFrameSize_ = 0;
};

}  // namespace

Plan PlanClip(const RecordedDays& days, double from, double to, bool fill, IndexCache* cache) {
  return Planner(days, from, to, fill, cache).Make();
}

std::vector<std::string> OutputPaths(const std::string& requested, std::size_t count) {
  std::vector<std::string> paths;
  const std::size_t slash = requested.rfind('/');
  const std::size_t dot = requested.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExtension ? requested.substr(0, dot) : requested;
  const std::string extension = hasExtension ? requested.substr(dot) : ".mp3";
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0) {
      paths.push_back(requested);
      continue;
    }
    std::string path = stem;
    path += '-';
    path += std::to_string(i + 1);
    path += extension;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::string ClipTitle(double from, double to) {
  return "Clip:_" + LocalText(from, "%Y-%m-%d_%H-%M-%S") + "_to_" + LocalText(to, "%H-%M-%S");
}

std::string DefaultClipName(double from, double to) {
  return "Clip_" + LocalText(from, "%Y-%m-%d_%H-%M-%S") + "_to_" + LocalText(to, "%H-%M-%S") + ".mp3";
}

std::string ClockText(double time, bool millis) {
  const double rounded = millis ? std::round(time * 1000) / 1000 : std::round(time);
  const std::time_t seconds = static_cast<std::time_t>(std::floor(rounded));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[48];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::string result = text;
  if (millis) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d",
                  static_cast<int>(std::lround((rounded - std::floor(rounded)) * 1000)) % 1000);
    result += fraction;
  }
  // In the hour the clock passes twice the reading alone does not say which.
  const conv::LocalReadings readings = conv::RealTimesOfLocal(
      {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
  if (readings.times.size() > 1) {
    const long offset = local.tm_gmtoff;
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                  std::labs(offset) / 60 % 60);
    result += zone;
  }
  return result;
}

}  // namespace clip
