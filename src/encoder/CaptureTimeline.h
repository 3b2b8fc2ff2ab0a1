// The capture stream's timeline: when each frame of the stream was captured, from
// the buffers' capture times (CLOCK_REALTIME ns of their last samples). PulseAudio's
// timestamps wander by some milliseconds from buffer to buffer, so no single one
// dates a recording: the timeline is the median of the first second's readings,
// then follows them slowly (1/1024 of each difference, a time constant of about
// 100 s, which still follows a device clock that runs a little fast or slow). A
// buffer that comes later than the timeline by more than kLossToleranceNs, which
// the wandering never reaches, and stays as late, tells of audio lost before it;
// the timeline moves on by that much.
#pragma once

#include <cstdint>
#include <vector>

class CaptureTimeline {
 public:
  static constexpr std::int64_t kLossToleranceNs = 40'000'000;
  // A buffer later than the timeline is a loss only when the buffers after it
  // stay as late: one reading late by a few hundred milliseconds on a busy
  // machine is the sound server's delivery, not missing audio.
  static constexpr int kLossConfirmBuffers = 4;

  struct Reading {
    double firstSampleAt = 0;        // the buffer's first sample, POSIX seconds
    std::int64_t missingFrames = 0;       // audio lost before the buffer
    std::int64_t missingBackFrames = 0;   // the loss came this many of the stream's frames before it
    bool missingAfterFullRing = false;    // the ring was found full where the loss came
    bool settled = false;                 // past the first second of the timeline
  };
  // One buffer of `frames` frames at `rate`, captured at `capturedAtNs` (0: unknown,
  // then `now` stands for its last sample and the timeline starts afresh).
  // `afterFullRing`: the pump found the ring of buffers full in this pass or the one before.
  Reading Next(std::int64_t capturedAtNs, std::int64_t frames, std::uint32_t rate, double now,
               bool afterFullRing = false);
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
