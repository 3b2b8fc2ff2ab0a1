// The capture stream's timeline: when each frame of the stream was captured, from
// the buffers' capture times (of their last samples). PulseAudio's timestamps
// wander by some milliseconds from buffer to buffer, so no single one dates a
// recording: the timeline is the median of the first second's readings, then
// follows them slowly (1/1024 of each difference, a time constant of about
// 100 s, which still follows a device clock that runs a little fast or slow). A
// buffer that comes later than the timeline by more than kLossToleranceNs, which
// the wandering never reaches, and stays as late, tells of audio lost before it;
// the timeline moves on by that much.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/AudioBlock.h"
#include "state/CaptureTime.h"

class CaptureTimeline {
 public:
  static constexpr std::int64_t kLossToleranceNs = 40'000'000;
  // A buffer later than the timeline is a loss only when the buffers after it
  // stay as late: one reading late by a few hundred milliseconds on a busy
  // machine is the sound server's delivery, not missing audio.
  static constexpr int kLossConfirmBuffers = 4;

  // Dates one block of the stream (its format and samples set) whose last sample
  // was captured at `lastSampleAt` (unknown: `now`, POSIX seconds, stands for it
  // and the timeline starts afresh): its capturedAt, settled and lossBefore.
  // `afterFullRing`: the pump found the ring of buffers full in this pass or the one before.
  void Date(AudioBlock& block, CaptureTime lastSampleAt, double now, bool afterFullRing = false);
  void Restart() { *this = CaptureTimeline(); }

 private:
  std::uint32_t rate_ = 0;
  std::int64_t frames_ = 0;  // frames of the stream before the buffer
  double origin_ = 0;        // when the stream's frame 0 was captured
  std::vector<double> firstReadings_;
  // A late reading waiting for the buffers after it to say whether audio was lost.
  int pendingCount_ = 0;
  double pendingLate_ = 0;
  std::int64_t pendingAtFrame_ = 0;
  bool pendingFullRing_ = false;
};
