// The capture stream's timeline: when each frame of the stream was captured, from
// the buffers' capture times (of their last samples). The timeline is continuous:
// each block begins where the one before it ended, so recordings cut from one
// stream join to the sample, and it moves only by slewing its rate, never by
// jumps, except by audio really missing (the timeline steps on by that much) or a
// clock set back.
//
// A sound server's timestamps are late by a varying delivery delay (a few
// milliseconds, tens while another client starts playing, seconds while it hands
// over a backlog), never early, so the earliest reading of each second of audio
// stands for that second, and readings taken while the device holds a backlog are
// not believed at all. The timeline starts from the earliest reading of the first
// second and follows the seconds' earliest readings with a second-order loop: the
// offset is slewed away over about kPhaseSeconds, and the stream's rate against
// the capture clock is estimated over about kRateSeconds (a device clock that
// runs 100 ppm fast is followed without lag). Audio is missing only when the
// readings of kLossConfirmSeconds seconds in a row, believed and agreeing, stay
// later than the timeline by more than kLossToleranceNs (PulseAudio resampling
// a source of another rate dates up to two and a half seconds in a row one
// period, 125 ms, late): then the timeline steps on by what they are late, and
// the block that knows it tells of the loss.
#pragma once

#include <cstdint>
#include <optional>

#include "audio/AudioBlock.h"
#include "state/CaptureTime.h"

class CaptureTimeline {
 public:
  static constexpr std::int64_t kLossToleranceNs = 40'000'000;
  static constexpr int kBlocksPerSecond = 10;
  static constexpr int kLossConfirmSeconds = 5;
  // A reading older than the usual delivery delay by more than this was taken
  // while the device held a backlog: it dates nothing.
  static constexpr double kBacklogSeconds = 0.5;
  static constexpr double kPhaseSeconds = 60;
  static constexpr double kRateSeconds = 240;
  // The most the loop slews the timeline (a device clock further off than that
  // is followed by loss or clock-step corrections).
  static constexpr double kMaxSlew = 0.002;

  // Dates one block of the stream (its format and samples set) whose last sample
  // was captured at `lastSampleAt` (unknown: `now`, POSIX seconds, stands for it
  // and the timeline starts afresh): its capturedAt, endsAt, settled and
  // lossBefore. `steadyNow` is the steady clock read with `now`: a step of the
  // wall clock between two blocks moves the timeline with it at once, and is no
  // loss. `afterFullRing`: the pump found the ring of buffers full in this pass
  // or the one before. `streamBreak`: a stream input says its audio stopped before
  // this block: how late it is, is a loss of the stream's at once.
  void Date(AudioBlock& block, CaptureTime lastSampleAt, double now, double steadyNow, bool afterFullRing = false,
            bool streamBreak = false);
  void Restart() { *this = CaptureTimeline(); }

  // The stream's rate against the capture clock as estimated, less one.
  double Skew() const { return skew_; }

 private:
  void EndOfSecond(AudioBlock& block, std::int64_t framesBefore);

  std::uint32_t rate_ = 0;
  std::int64_t frames_ = 0;  // frames of the stream before the block
  int firstBlocks_ = 0;      // blocks of the first second seen
  double next_ = 0;          // when the stream's next frame was captured, POSIX seconds
  double skew_ = 0;
  double slew_ = 0;
  std::optional<double> delayFloor_;   // the usual delivery delay
  std::optional<double> wallLessSteady_;  // the wall clock less the steady one at the last block
  // The second of audio being gathered: its blocks and its earliest believed reading.
  int secondBlocks_ = 0;
  int secondBelieved_ = 0;
  double secondEarliest_ = 0;
  // Where the present run of believed late blocks began (-1: none), and whether
  // the ring was full then.
  std::int64_t lateRunFrom_ = -1;
  bool lateRunFullRing_ = false;
  // Seconds in a row whose earliest reading was late, and by how little.
  int lateSeconds_ = 0;
  double pendingLate_ = 0;
  std::int64_t pendingAtFrame_ = 0;
  bool pendingFullRing_ = false;
};
