// The loudness of a stretch of clock time from its steps, as a meter fed that
// stretch would give it: integrated loudness gated over its 400 ms blocks as
// BS.1770 gates (-70 LUFS absolute, -10 LU relative), loudness range from its 3 s
// short-term values as EBU Tech 3342 takes them (-70 LUFS, -20 LU, the 10th to the
// 95th percentile), the maxima, and the seconds of audio. Pure arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "loudness/LoudnessMeter.h"

namespace loudness {

inline constexpr double kStepSeconds = 0.1;

struct Summary {
  double seconds = 0;               // audio measured in the stretch
  double integrated = kNoLevel;     // LUFS; kNoLevel when no block passed the gates
  double range = 0;                 // LU
  double truePeak = kNoLevel;       // dBTP, the highest of any channel
  double samplePeak = kNoLevel;     // dBFS
  double maxMomentary = kNoLevel;   // LUFS
  double maxShortTerm = kNoLevel;   // LUFS
  bool HasAudio() const { return seconds > 0; }
};

// `steps` in time order (as the reader gives them). A step belongs to the stretch
// when it lies inside [from, to) (within a millisecond); a block or short-term window
// counts when all of its steps belong and follow one another without a break.
Summary Summarize(const std::vector<Step>& steps, double from, double to);

// The same over a run of steps already cut to the stretch.
Summary SummarizeSteps(const Step* first, const Step* last);

// A stretch summed step by step, in the order given (what SummarizeSteps does, for a
// reader that never holds the steps): only each 400 ms block's and 3 s window's
// power is kept, 8 bytes a step of audio (6.9 MB a day), and 30 steps of sums.
class StretchSum {
 public:
  void Add(const Step& step);
  Summary Result() const;

 private:
  std::vector<float> blocks_;
  std::vector<float> shortTerms_;
  double prefix_[31] = {};  // running sums of the powers, the last 31 (ring, by count_)
  double lastTime_ = 0;
  int run_ = 0;
  std::int64_t count_ = 0;
  Summary summary_;
};

// Each step's momentary and short-term loudness at its end (kNoLevel where the
// window is not yet full), for a plot.
struct Reading {
  double time = 0;  // the step's end
  double momentary = kNoLevel;
  double shortTerm = kNoLevel;
  bool continues = false;
};
std::vector<Reading> Readings(const std::vector<Step>& steps, double from, double to);

// The same reading by reading, for steps given in order (a reader that never holds
// them): each step's reading from the last 30 steps' powers.
class ReadingRun {
 public:
  Reading Add(const Step& step);

 private:
  double window_[30] = {};  // the last 30 steps' powers, newest first
  int run_ = 0;
  std::int64_t count_ = 0;
  double lastTime_ = 0;
};

// The integrated loudness, range and true peak of one recording, gathered step by
// step as it is measured: only the block and short-term powers are kept (8 bytes a
// step: 1.2 MB for the longest recording of four hours), never the steps themselves.
class Tally {
 public:
  void Add(const Step& step);
  Summary Result() const;
  bool Empty() const { return steps_ == 0; }

 private:
  std::vector<float> blocks_;
  std::vector<float> shortTerms_;
  double window_[30] = {};  // the last 30 steps' powers
  int run_ = 0;             // steps since the last break
  std::int64_t steps_ = 0;
  double truePeak_ = kNoLevel;
  double samplePeak_ = kNoLevel;
  double maxMomentary_ = kNoLevel;
  double maxShortTerm_ = kNoLevel;
  double lastTime_ = 0;
};

// The gated integrated loudness of block energies, and the range of short-term
// energies (exposed for the tests of the arithmetic itself).
double GatedLoudness(const std::vector<double>& blockEnergies);
double LoudnessRange(const std::vector<double>& shortTermEnergies);

}  // namespace loudness
