// The loss account of a capture device: see LossMeter.h.
#include "platform/LossMeter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace platform {
namespace {

// A running device that delivers nothing for this long counts as lost. Right
// after a start a sound server may take longer for its first block (an idle
// PulseAudio sink renders in blocks of up to two seconds).
constexpr LossMeter::Duration kSilenceLimit = std::chrono::seconds(2);
constexpr LossMeter::Duration kFirstDataLimit = std::chrono::seconds(5);
// Losses shorter than this are the jitter of the measurement.
constexpr double kLossWorthNoting = 0.1;

std::string AmountText(double seconds) {
  char amount[32];
  std::snprintf(amount, sizeof amount, "%.1f s", seconds);
  return amount;
}

}  // namespace

std::string SecondsText(LossMeter::Duration span) {
  const double seconds = std::chrono::duration<double>(span).count();
  return AmountText(seconds < 0 ? 0.0 : seconds);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

LossMeter::LossMeter(std::string pcmName, unsigned rate, TimePoint now)
    : pcmName_(std::move(pcmName)), rate_(rate), lastRead_(now) {}

void LossMeter::SetDeviceBuffer(Frames bufferFrames, Frames periodFrames) {
  bufferFrames_ = bufferFrames;
  periodFrames_ = periodFrames;
}

void LossMeter::Started(TimePoint now) {
  lastRead_ = now;
  waitingSince_.reset();
  firstData_ = true;
}

void LossMeter::Halted() {
  starvedSince_.reset();
  heldUpFrom_.reset();
  lastStepAt_.reset();
}

// Not every device reports an overrun (PulseAudio's plugin silently keeps the
// newest half second), so the loss is measured by the clock when buffers come again.
bool LossMeter::Starving(TimePoint now) {
  waitingSince_.reset();
  lastStepAt_.reset();
  if (starvedSince_) return false;
  starvedSince_ = now;
  starvedAvail_ = 0;
  return true;
}

void LossMeter::StarvedWith(Frames avail) { starvedAvail_ = avail > 0 ? avail : 0; }

std::optional<std::string> LossMeter::Fed(Frames avail, TimePoint now) {
  const Duration starved = now - *starvedSince_;
  starvedSince_.reset();
  double lostSeconds = 0;
  // Audio is lost only once the device's buffer has run full; until then the
  // shortfall against the clock is what the sound server has not handed over yet.
  if (avail + periodFrames_ >= bufferFrames_) {
    const double expected = std::chrono::duration<double>(starved).count() * rate_ + static_cast<double>(starvedAvail_);
    lostSeconds = std::max(0.0, (expected - static_cast<double>(avail)) / rate_);
  }
  if (lostSeconds >= kLossWorthNoting) {
    return "Audio capture overrun on " + Quoted(pcmName_) + ": about " + AmountText(lostSeconds) +
           " of audio lost while no buffer was free for " + SecondsText(starved);
  }
  if (starved >= kHeldUpLimit) {
    return "Audio capture on " + Quoted(pcmName_) + " had no free buffer for " + SecondsText(starved) + ": about " +
           AmountText(lostSeconds) + " of audio lost";
  }
  return std::nullopt;
}

void LossMeter::StepBegins(TimePoint at) {
  if (lastStepAt_ && at - *lastStepAt_ > kHeldUpWait && !heldUpFrom_) HeldUp(*lastStepAt_, at - *lastStepAt_);
  lastStepAt_ = at;
}

bool LossMeter::WaitHeldUp(TimePoint from, TimePoint to) {
  if (to - from <= kHeldUpWait) return false;
  HeldUp(from, to - from);
  return true;
}

// From the start of the hold-up on, the audio read is counted against the clock
// for a second more and until the device has caught up (a sound server may still
// hand over what it kept meanwhile), then the shortfall is reported as lost. The silence limit counts afresh from now.
void LossMeter::HeldUp(TimePoint from, Duration span) {
  heldUpFrom_ = from;
  heldUpSpan_ = span;
  framesSinceHeldUp_ = 0;
  waitingSince_.reset();
}

LossMeter::Step LossMeter::Read(Frames frames, TimePoint now, bool caughtUp) {
  Step step;
  if (heldUpFrom_) {
    framesSinceHeldUp_ += frames;
    const Duration since = now - *heldUpFrom_;
    if (since >= heldUpSpan_ + kHeldUpLimit && (caughtUp || since >= heldUpSpan_ + kBacklogLimit)) {
      const double expected = std::chrono::duration<double>(now - *heldUpFrom_).count() * rate_;
      const double lost = std::max(0.0, (expected - static_cast<double>(framesSinceHeldUp_)) / rate_);
      step.note = "Audio capture on " + Quoted(pcmName_) + " was held up for " + SecondsText(heldUpSpan_) + ": about " +
                  AmountText(lost) + " of audio lost";
      heldUpFrom_.reset();
    }
  }
  if (frames > 0) {
    lastRead_ = now;
    waitingSince_ = now;
    firstData_ = false;
  } else if (!waitingSince_) {
    waitingSince_ = now;
  } else if (now - *waitingSince_ >= (firstData_ ? kFirstDataLimit : kSilenceLimit)) {
    step.lostBecause = "no audio for " + SecondsText(now - *waitingSince_);
  }
  return step;
}

void LossMeter::Interrupted() {
  starvedSince_.reset();
  lastStepAt_.reset();
}

std::string LossMeter::Recovered(bool overrun, TimePoint brokeAt, TimePoint now) {
  const Duration lost = brokeAt - lastRead_;
  lastRead_ = now;
  waitingSince_.reset();
  return std::string("Audio capture ") + (overrun ? "overrun" : "suspend") + " on " + Quoted(pcmName_) + ": about " +
         SecondsText(lost) + " of audio lost";
}

std::string LossMeter::Failed(const std::string& why) {
  waitingSince_.reset();
  starvedSince_.reset();
  heldUpFrom_.reset();
  lastStepAt_.reset();
  return "Audio capture from " + Quoted(pcmName_) + " failed (" + why + "); reopening it every second";
}

std::string LossMeter::Back(TimePoint now) const {
  return "Audio capture from " + Quoted(pcmName_) + " is back after about " + SecondsText(now - lastRead_) +
         " without audio";
}

}  // namespace platform
