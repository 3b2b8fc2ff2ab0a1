// What the loudness alerts look at, gathered from the loudness meter's steps as they
// come: the gated integrated loudness (BS.1770) of the last ten minutes of sound, and
// the true-peak overs of the last minute. Pure arithmetic on the steps' own times;
// a few numbers a step, nothing that grows.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "loudness/LoudnessMeter.h"

namespace alerts {

class LoudnessWatch {
 public:
  // Sound blocks (400 ms, every 100 ms) over which the loudness is integrated: ten minutes.
  static constexpr std::size_t kWindowBlocks = 6000;
  // Judged once this much sound has been measured (one minute), over all of it until
  // the window is full.
  static constexpr std::size_t kFirstJudgedBlocks = 600;
  // A true peak above this is an over.
  static constexpr double kOverDbtp = -1.0;
  // Overs are counted over this long.
  static constexpr double kOverSeconds = 60.0;

  // One step. A step is sound when its sample peak in some channel is above
  // `soundDbfs` (the silence threshold): silence and dead air are the silence
  // alert's, never a loudness figure.
  void Add(const loudness::Step& step, double soundDbfs);
  // The integrated loudness (LUFS) of the last ten minutes of sound; nothing before
  // a minute of sound was measured, and kNoLevel when no block passed the gates.
  std::optional<double> Integrated() const;
  // The seconds of sound the figure is over (ten minutes once the window is full).
  double SoundSeconds() const { return static_cast<double>(kept_) / 10; }
  // The overs that began in the last minute of the stream (a run of steps above
  // kOverDbtp one after the other is one over) and the highest true peak among them.
  int OversInLastMinute() const { return static_cast<int>(overs_.size()); }
  double HighestOverDbtp() const;

 private:
  struct Over {
    double time = 0;
    double peak = loudness::kNoLevel;
  };

  std::vector<float> blocks_ = std::vector<float>(kWindowBlocks);  // the sound blocks' powers, a ring
  std::size_t next_ = 0;
  std::size_t kept_ = 0;
  double recent_[3] = {};  // the powers of the three steps before, for the 400 ms block
  int run_ = 0;            // steps since the last break
  std::deque<Over> overs_;
  bool inOver_ = false;
};

}  // namespace alerts
