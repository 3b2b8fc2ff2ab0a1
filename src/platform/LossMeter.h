// The account of audio lost on one capture device, kept apart from the device
// so it can be followed on made-up timelines: the capture thread tells it what
// happened and when (every time is passed in; it reads no clock), and it says
// what is worth a note. It measures waits for a free buffer, overruns and
// suspends, the thread itself being held up, and a device gone quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class LossMeter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using Frames = std::int64_t;

  // A wait for data that overruns its slice (half a second) by more than this
  // means the capture thread itself did not run, not that the device went quiet.
  static constexpr Duration kHeldUpLimit = std::chrono::seconds(1);
  static constexpr Duration kHeldUpWait = std::chrono::milliseconds(500) + kHeldUpLimit;
  static constexpr Duration kBacklogLimit = std::chrono::seconds(30);

  // `pcmName` is the device's name in the texts; `now` counts as the last read.
  LossMeter(std::string pcmName, unsigned rate, TimePoint now);

  // The device's own buffer and period, as granted, in frames.
  void SetDeviceBuffer(Frames bufferFrames, Frames periodFrames);

  // The device has started streaming.
  void Started(TimePoint now);
  // The stream was halted on request.
  void Halted();

  // No buffer is queued. True when this begins the want: the caller then says
  // what the device held at that moment (StarvedWith).
  bool Starving(TimePoint now);
  void StarvedWith(Frames avail);
  bool Starved() const { return starvedSince_.has_value(); }
  // The first look after buffers came again, with what the device holds now:
  // the audio the device could not keep, and any wait of a second or more.
  std::optional<std::string> Fed(Frames avail, TimePoint now);

  // A read step begins; steps that follow each other seconds apart mean the
  // thread was held up inside the previous one.
  void StepBegins(TimePoint at);
  // One wait for data; true when it took so long that the thread itself was held up.
  bool WaitHeldUp(TimePoint from, TimePoint to);

  struct Step {
    std::optional<std::string> note;         // to be noted
    std::optional<std::string> lostBecause;  // the device counts as lost, for this reason
  };
  // A read step that got `frames` (0: nothing yet) at `now`; `caughtUp`: the
  // device held less than was asked for, so it holds no backlog. After a hold-up
  // the audio lost is counted once the device has caught up (a sound server may
  // hand over what it kept for many seconds), at the latest kBacklogLimit after.
  Step Read(Frames frames, TimePoint now, bool caughtUp = true);

  // An overrun or suspend interrupted the stream.
  void Interrupted();
  // It was recovered: the audio lost is counted from the last read to `brokeAt`.
  std::string Recovered(bool overrun, TimePoint brokeAt, TimePoint now);

  // The device failed lastingly and is closed; the text to note.
  std::string Failed(const std::string& why);
  // The device opened again after a failure; the text to note.
  std::string Back(TimePoint now) const;

 private:
  void HeldUp(TimePoint from, Duration span);

  const std::string pcmName_;
  const unsigned rate_;
  TimePoint lastRead_;
  std::optional<TimePoint> waitingSince_;  // since when a buffer waits for data
  bool firstData_ = true;
  std::optional<TimePoint> starvedSince_;  // since when no buffer was queued
  Frames starvedAvail_ = 0;
  Frames bufferFrames_ = 0;
  Frames periodFrames_ = 0;
  std::optional<TimePoint> heldUpFrom_;  // since when the audio is counted after a hold-up
  Duration heldUpSpan_{};
  Frames framesSinceHeldUp_ = 0;
  std::optional<TimePoint> lastStepAt_;  // when the last read step began
};

// "2.5 s": a span as the notes give it.
std::string SecondsText(LossMeter::Duration span);
// A device name in quotes, as every text gives it.
std::string Quoted(const std::string& name);

}  // namespace platform
