// The capture stream's timeline: dating blocks and telling a loss from a late hand-over.
#include "capture/CaptureTimeline.h"

#include <algorithm>
#include <cmath>

void CaptureTimeline::Date(AudioBlock& block, CaptureTime lastSampleAt, double now, double steadyNow,
                           bool afterFullRing, bool streamBreak) {
  const std::uint32_t rate = block.format.rate;
  const std::int64_t frames = block.Frames();
  if (!lastSampleAt.Known() || rate == 0 || rate != rate_) Restart();
  rate_ = rate;
  block.lossBefore = {};
  const double seconds = rate > 0 ? static_cast<double>(frames) / rate : 0;
  if (!lastSampleAt.Known() || rate == 0) {
    block.capturedAt = CaptureTime::FromSeconds(now - seconds);
    block.endsAt = CaptureTime::FromSeconds(now);
    block.settled = true;  // nothing better will come
    return;
  }
  const std::int64_t framesBefore = frames_;
  frames_ += frames;
  constexpr double kTolerance = static_cast<double>(kLossToleranceNs) / 1e9;
  // The wall clock set between two blocks: the timeline and the readings' usual
  // delay go with it, and nothing late is waited for any more.
  const double wallLessSteady = now - steadyNow;
  if (wallLessSteady_ && std::abs(wallLessSteady - *wallLessSteady_) > kTolerance) {
    const double step = wallLessSteady - *wallLessSteady_;
    next_ += step;
    if (delayFloor_) *delayFloor_ = now - lastSampleAt.Seconds();
    lateSeconds_ = 0;
    lateRunFrom_ = -1;
    secondBelieved_ = 0;
  }
  wallLessSteady_ = wallLessSteady;
  // What this block's reading says of when its first frame was captured.
  const double reading = lastSampleAt.Seconds() - seconds;
  const double delay = now - lastSampleAt.Seconds();
  if (!delayFloor_ || delay < *delayFloor_) {
    delayFloor_ = delay;
  } else {
    *delayFloor_ += (delay - *delayFloor_) / 1024;  // a delay that grows for good becomes the usual one
  }
  const bool believed = delay <= *delayFloor_ + kBacklogSeconds;

  if (firstBlocks_ < kBlocksPerSecond) {
    // The first second: the earliest reading dates the stream's start.
    const double start = reading - static_cast<double>(framesBefore) / rate;
    if (firstBlocks_ == 0 || start < next_) next_ = start;
    ++firstBlocks_;
    block.capturedAt = CaptureTime::FromSeconds(next_ + static_cast<double>(framesBefore) / rate);
    block.endsAt = CaptureTime::FromSeconds(next_ + static_cast<double>(frames_) / rate);
    block.settled = firstBlocks_ >= kBlocksPerSecond;
    if (block.settled) next_ += static_cast<double>(frames_) / rate;
    return;
  }

  const double late = reading - next_;
  if (streamBreak && late > kTolerance) {
    // The input knows the stream stopped: no seconds of late readings to wait for.
    block.lossBefore = {std::llround(late * rate_), 0, false, true};
    next_ += late;
    lateSeconds_ = 0;
    lateRunFrom_ = -1;
    secondBlocks_ = 0;
    secondBelieved_ = 0;
    delayFloor_ = delay;
    block.capturedAt = CaptureTime::FromSeconds(next_);
    next_ += seconds * (1 + skew_);
    block.endsAt = CaptureTime::FromSeconds(next_);
    block.settled = true;
    return;
  }
  if (believed) {
    if (secondBelieved_ == 0 || late < secondEarliest_) secondEarliest_ = late;
    ++secondBelieved_;
    if (late <= kTolerance) {
      lateRunFrom_ = -1;
    } else if (lateRunFrom_ < 0) {
      lateRunFrom_ = framesBefore;
      lateRunFullRing_ = afterFullRing;
    }
  }
  if (++secondBlocks_ >= kBlocksPerSecond) EndOfSecond(block, framesBefore);
  block.capturedAt = CaptureTime::FromSeconds(next_);
  next_ += seconds * (1 + skew_ + slew_);
  block.endsAt = CaptureTime::FromSeconds(next_);
  block.settled = true;
}

// A second of audio is complete: its earliest believed reading moves the
// timeline on, tells of a loss that has stayed, or of a clock set back.
void CaptureTimeline::EndOfSecond(AudioBlock& block, std::int64_t framesBefore) {
  constexpr double kTolerance = static_cast<double>(kLossToleranceNs) / 1e9;
  const bool judged = secondBelieved_ * 2 >= kBlocksPerSecond;
  const double earliest = secondEarliest_;
  secondBlocks_ = 0;
  secondBelieved_ = 0;
  if (!judged) return;  // a backlog: nothing to go by

  if (earliest > kTolerance) {
    // Late throughout the second: audio went missing, or the delivery is late
    // for longer; the seconds after it decide.
    if (lateSeconds_ == 0 || earliest < pendingLate_) pendingLate_ = earliest;
    if (lateSeconds_ == 0) {
      pendingAtFrame_ = lateRunFrom_ >= 0 ? lateRunFrom_ : framesBefore;
      pendingFullRing_ = lateRunFullRing_;
    }
    if (++lateSeconds_ >= kLossConfirmSeconds) {
      block.lossBefore.frames = std::llround(pendingLate_ * rate_);
      block.lossBefore.backFrames = framesBefore - pendingAtFrame_;
      block.lossBefore.overrun = pendingFullRing_;
      next_ += pendingLate_;
      lateSeconds_ = 0;
      lateRunFrom_ = -1;
    }
    return;
  }
  lateSeconds_ = 0;
  if (earliest < -kBacklogSeconds) {
    // Earlier by more than any delivery delay explains: a clock set back that the
    // steady clock did not see, or a start dated from a backlog. No loss; the
    // timeline goes with it.
    next_ += earliest;
    slew_ = 0;
    return;
  }
  if (earliest < -kTolerance) {
    // Early by less (the first second's readings all late, as a resampling source
    // dates them for seconds at a time): the start was dated late. That offset is
    // slewed away, not jumped (a jump back would make a recording under way shorter
    // in the journal than its audio), and it says nothing of the device's rate.
    slew_ = std::clamp(earliest / kPhaseSeconds, -kMaxSlew, kMaxSlew);
    return;
  }
  // The loop: the offset slewed away, the rate following what stays.
  // Once a second: the rate takes 1/(kPhaseSeconds * kRateSeconds) of the offset.
  skew_ = std::clamp(skew_ + earliest / (kPhaseSeconds * kRateSeconds), -kMaxSlew, kMaxSlew);
  slew_ = std::clamp(earliest / kPhaseSeconds, -kMaxSlew, kMaxSlew);
}
