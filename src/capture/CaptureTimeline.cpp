// The capture stream's timeline: dating buffers and telling a loss from a late hand-over.
#include "capture/CaptureTimeline.h"

#include <algorithm>
#include <cmath>

void CaptureTimeline::Date(AudioBlock& block, CaptureTime lastSampleAt, double now, bool afterFullRing) {
  const std::uint32_t rate = block.format.rate;
  const std::int64_t frames = block.Frames();
  if (!lastSampleAt.Known() || rate == 0 || rate != rate_) Restart();
  rate_ = rate;
  block.lossBefore = {};
  if (!lastSampleAt.Known() || rate == 0) {
    block.capturedAt = CaptureTime::FromSeconds(now - (rate > 0 ? static_cast<double>(frames) / rate : 0));
    block.settled = true;  // nothing better will come
    return;
  }
  frames_ += frames;
  // What this buffer says of the stream's frame 0.
  const double origin = lastSampleAt.Seconds() - static_cast<double>(frames_) / rate;
  constexpr std::size_t kFirstReadings = 10;  // a second of buffers
  if (firstReadings_.size() < kFirstReadings) {
    firstReadings_.push_back(origin);
    std::vector<double> sorted = firstReadings_;
    std::sort(sorted.begin(), sorted.end());
    origin_ = sorted[sorted.size() / 2];
  } else {
    const double late = origin - origin_;
    constexpr double kTolerance = static_cast<double>(kLossToleranceNs) / 1e9;
    if (late > kTolerance) {
      if (pendingCount_ == 0 || std::abs(late - pendingLate_) > kTolerance) {
        // A late reading, the first or one unlike the last: wait and see.
        pendingCount_ = 1;
        pendingLate_ = late;
        pendingAtFrame_ = frames_ - frames;
        pendingFullRing_ = afterFullRing;
      } else if (++pendingCount_ >= kLossConfirmBuffers) {
        block.lossBefore.frames = std::llround(pendingLate_ * rate);
        block.lossBefore.backFrames = frames_ - frames - pendingAtFrame_;
        block.lossBefore.overrun = pendingFullRing_;
        origin_ = origin;
        pendingCount_ = 0;
      }
    } else if (late < -kTolerance) {
      origin_ = origin;  // the clock was set back: no loss, a new timeline
      pendingCount_ = 0;
    } else {
      origin_ += late / 1024;
      pendingCount_ = 0;  // it was the delivery that was late, not the audio
    }
  }
  block.capturedAt = CaptureTime::FromSeconds(origin_ + static_cast<double>(frames_ - frames) / rate);
  block.settled = firstReadings_.size() >= kFirstReadings;
}
