// The capture stream's timeline: dating buffers and telling a loss from a late hand-over.
#include "encoder/CaptureTimeline.h"

#include <algorithm>
#include <cmath>

CaptureTimeline::Reading CaptureTimeline::Next(std::int64_t capturedAtNs, std::int64_t frames, std::uint32_t rate,
                                               double now, bool afterFullRing) {
  if (capturedAtNs <= 0 || rate == 0 || rate != rate_) Restart();
  rate_ = rate;
  Reading reading;
  if (capturedAtNs <= 0 || rate == 0) {
    reading.firstSampleAt = now - (rate > 0 ? static_cast<double>(frames) / rate : 0);
    reading.settled = true;  // nothing better will come
    return reading;
  }
  frames_ += frames;
  // What this buffer says of the stream's frame 0.
  const double origin = static_cast<double>(capturedAtNs) / 1e9 - static_cast<double>(frames_) / rate;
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
        reading.missingFrames = std::llround(pendingLate_ * rate);
        reading.missingBackFrames = frames_ - frames - pendingAtFrame_;
        reading.missingAfterFullRing = pendingFullRing_;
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
  reading.firstSampleAt = origin_ + static_cast<double>(frames_ - frames) / rate;
  reading.settled = firstReadings_.size() >= kFirstReadings;
  return reading;
}
