// Gating and percentiles over the steps' powers, never over averages of decibels.
#include "loudness/Stretch.h"

#include <algorithm>
#include <cmath>

namespace loudness {
namespace {

constexpr int kBlockSteps = 4;       // 400 ms
constexpr int kShortTermSteps = 30;  // 3 s
constexpr double kTimeSlack = 0.001;
// Two steps said to follow one another are taken as a break when their times are
// further apart than this (a file joined wrongly must not make blocks across a gap).
constexpr double kMaxStepJump = 0.15;

// For each step, how many steps up to it follow one another without a break.
std::vector<int> RunLengths(const Step* first, const Step* last) {
  // Entry i counts the step itself: with a break before the fourth of five steps the result is 1,
  // 2, 3, 1, 2. A window of n steps ending at i is unbroken exactly when the entry is at least n.
  std::vector<int> runs(static_cast<std::size_t>(last - first));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The jump is counted from the expected 0.1 s, so steps less than 0.25 s apart still join when
    // the later one is marked as continuing.
    const bool joined = i > 0 && first[i].continues && std::fabs(first[i].time - first[i - 1].time - kStepSeconds) < kMaxStepJump;
    runs[i] = joined ? runs[i - 1] + 1 : 1;
  }
  return runs;
}

// The mean energy of the `count` steps ending at i, from running sums.
double WindowMean(const std::vector<double>& prefix, std::size_t i, int count) {
  // Needs i + 1 >= count, which callers ensure by checking the run length first. For i = 5 and
  // count = 4 it takes prefix[6] - prefix[2], the energies of steps 2 to 5.
  return (prefix[i + 1] - prefix[i + 1 - static_cast<std::size_t>(count)]) / count;
}

// The steps must be in order of time, as both ends are found by binary search. Only steps lying
// wholly in the range are kept: 10.0 to 11.0 gives those starting at 10.0 to 10.9. The slack of a
// millisecond keeps rounding in the times from losing a step at either end.
std::pair<const Step*, const Step*> Cut(const std::vector<Step>& steps, double from, double to) {
  const Step* begin = steps.data();
  const Step* end = steps.data() + steps.size();
  const Step* first = std::lower_bound(begin, end, from - kTimeSlack, [](const Step& s, double t) { return s.time < t; });
  const Step* last = std::lower_bound(first, end, to - kStepSeconds + kTimeSlack,
                                      [](const Step& s, double t) { return s.time <= t; });
  return {first, std::max(first, last)};
}

}  // namespace

namespace {

// Takes two passes, since the second threshold depends on the mean of what passed the first.
// Blocks at -20 and -40 LUFS both pass -70; their mean power is about -23, which puts the relative
// gate at -33, so the second is dropped and the result is -20. The template serves lists of float
// and of double.
template <typename T>
double Gated(const std::vector<T>& blockEnergies) {
  const double absolute = EnergyOf(-70.0);
  double sum = 0;
  std::size_t count = 0;
  for (const T value : blockEnergies) {
    const auto e = static_cast<double>(value);
    if (e >= absolute) {
      sum += e;
      ++count;
    }
  }
  // Digital silence or an empty list ends here, before the division by the count.
  if (count == 0) return kNoLevel;
  const double relative = sum / static_cast<double>(count) * std::pow(10.0, -10.0 / 10.0);
  sum = 0;
  count = 0;
  for (const T value : blockEnergies) {
    const auto e = static_cast<double>(value);
    // Both gates are needed: when the mean lies below -60 LUFS, the relative threshold falls under
    // the absolute one.
    if (e >= absolute && e >= relative) {
      sum += e;
      ++count;
    }
  }
  return count == 0 ? kNoLevel : LoudnessOf(sum / static_cast<double>(count));
}

// The spread in decibels between a low and a high percentile of the powers left after gating, here
// at 20 dB below the mean. Without any power above the gate it is 0, not kNoLevel.
template <typename T>
double Range(const std::vector<T>& shortTermEnergies) {
  const double absolute = EnergyOf(-70.0);
  std::vector<T> kept;
  double sum = 0;
  for (const T value : shortTermEnergies) {
    const auto e = static_cast<double>(value);
    if (e >= absolute) {
      kept.push_back(value);
      sum += e;
    }
  }
  if (kept.empty()) return 0;
  const double relative = sum / static_cast<double>(kept.size()) * std::pow(10.0, -20.0 / 10.0);
  std::erase_if(kept, [relative](T e) { return static_cast<double>(e) < relative; });
  if (kept.empty()) return 0;
  // Loudness rises with power, so sorting the powers also puts the loudnesses in order, and only
  // the two picked values need a logarithm.
  std::sort(kept.begin(), kept.end());
  // The percentiles' places as libebur128 takes them: (n - 1) x share, rounded half up.
  const auto at = [&kept](double share) {
    // For 21 values the places are floor(19.5) = 19 and floor(2.5) = 2, counted from 0.
    return static_cast<double>(
        kept[static_cast<std::size_t>(std::floor(static_cast<double>(kept.size() - 1) * share + 0.5))]);
  };
  return LoudnessOf(at(0.95)) - LoudnessOf(at(0.10));
}

}  // namespace

double GatedLoudness(const std::vector<double>& blockEnergies) { return Gated(blockEnergies); }
double LoudnessRange(const std::vector<double>& shortTermEnergies) { return Range(shortTermEnergies); }

// Takes the steps one at a time, in order of time; the gating waits for Result because it needs
// all the blocks.
void StretchSum::Add(const Step& step) {
  // As RunLengths and WindowMean do over a whole run: the window means are differences
  // of running sums counted from the stretch's first step.
  const bool joined =
      count_ > 0 && step.continues && std::fabs(step.time - lastTime_ - kStepSeconds) < kMaxStepJump;
  run_ = joined ? run_ + 1 : 1;
  lastTime_ = step.time;
  // The longest window needs the sum of 30 steps ago beside the newest, hence 31 slots, one more
  // than kShortTermSteps; the two must change together. At the 40th step slot 9 holds the newest
  // sum and slot 10 the one after 10 steps.
  const auto slot = [](std::int64_t n) { return static_cast<std::size_t>(n % 31); };
  // The sum runs on across breaks; the checks of run_ below keep a window from spanning one.
  prefix_[slot(count_ + 1)] = prefix_[slot(count_)] + step.energy;
  ++count_;
  const auto mean = [&](int steps) { return (prefix_[slot(count_)] - prefix_[slot(count_ - steps)]) / steps; };
  // Every step from the fourth of a run on adds a block, so blocks overlap by 300 ms and a run of
  // 10 steps gives 7.
  if (run_ >= kBlockSteps) blocks_.push_back(static_cast<float>(mean(kBlockSteps)));
  if (run_ >= kShortTermSteps) shortTerms_.push_back(static_cast<float>(mean(kShortTermSteps)));
  // A window's maximum counts only when the window lies inside the stretch: a window
  // that ends early in a step began in the step before its first whole one.
  if (run_ > kBlockSteps) summary_.maxMomentary = std::max(summary_.maxMomentary, step.maxMomentary);
  // The 30th step of a run already gives a short-term mean above, but its maximum counts only from
  // the 31st.
  if (run_ > kShortTermSteps) summary_.maxShortTerm = std::max(summary_.maxShortTerm, step.maxShortTerm);
  for (int c = 0; c < step.channels && c < kMaxChannels; ++c) {
    summary_.truePeak = std::max(summary_.truePeak, step.truePeak[c]);
    summary_.samplePeak = std::max(summary_.samplePeak, step.samplePeak[c]);
  }
}

// Works on a copy and leaves the sums alone, so it can be called midway and more steps added
// afterwards.
Summary StretchSum::Result() const {
  Summary summary = summary_;
  // Counts measured steps, so time lost in breaks is not part of the length.
  summary.seconds = static_cast<double>(count_) * kStepSeconds;
  summary.integrated = Gated(blocks_);
  summary.range = Range(shortTerms_);
  return summary;
}

Summary SummarizeSteps(const Step* first, const Step* last) {
  StretchSum sum;
  for (const Step* s = first; s < last; ++s) sum.Add(*s);
  return sum.Result();
}

Summary Summarize(const std::vector<Step>& steps, double from, double to) {
  const auto [first, last] = Cut(steps, from, to);
  return SummarizeSteps(first, last);
}

std::vector<Reading> Readings(const std::vector<Step>& steps, double from, double to) {
  const auto [first, last] = Cut(steps, from, to);
  std::vector<Reading> readings;
  if (last <= first) return readings;
  // The windows at the stretch's start reach back before it, as a meter's would.
  const Step* begin = steps.data();
  // Goes back 30 steps, or to the first one there is. With `first` at index 100 the runs are
  // counted from 70, so an unbroken run is 31 long at `first` and its short-term window is full.
  const auto from0 = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (first - begin) - kShortTermSteps));
  const Step* reach = begin + from0;
  const std::vector<int> runs = RunLengths(reach, last);
  const auto count = static_cast<std::size_t>(last - reach);
  std::vector<double> prefix(count + 1, 0.0);
  // prefix[i] is the energy of all steps before i, starting from 0, which is the form WindowMean
  // expects.
  for (std::size_t i = 0; i < count; ++i) prefix[i + 1] = prefix[i] + reach[i].energy;
  readings.reserve(static_cast<std::size_t>(last - first));
  // The steps before `first` only fill the windows and give no readings of their own.
  for (auto i = static_cast<std::size_t>(first - reach); i < count; ++i) {
    Reading r;
    // A reading is dated at the end of its step, where its windows end.
    r.time = reach[i].time + kStepSeconds;
    r.continues = runs[i] > 1;
    if (runs[i] >= kBlockSteps) r.momentary = LoudnessOf(WindowMean(prefix, i, kBlockSteps));
    if (runs[i] >= kShortTermSteps) r.shortTerm = LoudnessOf(WindowMean(prefix, i, kShortTermSteps));
    readings.push_back(r);
  }
  return readings;
}

// Gives the readings of Readings one step at a time, but knows nothing from before its first step:
// momentary values begin with the fourth joined step and short-term ones with the 30th.
Reading ReadingRun::Add(const Step& step) {
  const bool joined =
      count_ > 0 && step.continues && std::fabs(step.time - lastTime_ - kStepSeconds) < kMaxStepJump;
  run_ = joined ? run_ + 1 : 1;
  lastTime_ = step.time;
  ++count_;
  // Shifts from the oldest end so that no energy is overwritten before it is moved; the newest is
  // at index 0. A break does not clear the window, as run_ keeps a mean from being taken until
  // enough newer steps have replaced the old ones.
  for (int i = kShortTermSteps - 1; i > 0; --i) window_[i] = window_[i - 1];
  window_[0] = step.energy;
  const auto mean = [this](int steps) {
    double sum = 0;
    for (int i = 0; i < steps; ++i) sum += window_[i];
    return sum / steps;
  };
  Reading r;
  r.time = step.time + kStepSeconds;
  r.continues = run_ > 1;
  if (run_ >= kBlockSteps) r.momentary = LoudnessOf(mean(kBlockSteps));
  if (run_ >= kShortTermSteps) r.shortTerm = LoudnessOf(mean(kShortTermSteps));
  return r;
}

// Follows the same rules for joining, windows and maxima as StretchSum::Add, so a change to one
// belongs in the other too. The means are summed afresh from the last 30 energies instead of taken
// as differences of running sums, so no rounding builds up over a long recording.
void Tally::Add(const Step& step) {
  const bool joined = step.continues && steps_ > 0 && std::fabs(step.time - lastTime_ - kStepSeconds) < kMaxStepJump;
  run_ = joined ? run_ + 1 : 1;
  lastTime_ = step.time;
  ++steps_;
  for (int i = kShortTermSteps - 1; i > 0; --i) window_[i] = window_[i - 1];
  window_[0] = step.energy;
  const auto mean = [this](int count) {
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += window_[i];
    return sum / count;
  };
  if (run_ >= kBlockSteps) blocks_.push_back(static_cast<float>(mean(kBlockSteps)));
  if (run_ >= kShortTermSteps) shortTerms_.push_back(static_cast<float>(mean(kShortTermSteps)));
  if (run_ > kBlockSteps) maxMomentary_ = std::max(maxMomentary_, step.maxMomentary);
  if (run_ > kShortTermSteps) maxShortTerm_ = std::max(maxShortTerm_, step.maxShortTerm);
  for (int c = 0; c < step.channels && c < kMaxChannels; ++c) {
    truePeak_ = std::max(truePeak_, step.truePeak[c]);
    samplePeak_ = std::max(samplePeak_, step.samplePeak[c]);
  }
}

Summary Tally::Result() const {
  Summary summary;
  summary.seconds = static_cast<double>(steps_) * kStepSeconds;
  // The gate is applied to the whole list at each call, as every further block can move the
  // relative threshold. The values are copied into doubles for the public functions, so the tally
  // itself stays unchanged.
  summary.integrated = GatedLoudness(std::vector<double>(blocks_.begin(), blocks_.end()));
  summary.range = LoudnessRange(std::vector<double>(shortTerms_.begin(), shortTerms_.end()));
  summary.truePeak = truePeak_;
  summary.samplePeak = samplePeak_;
  summary.maxMomentary = maxMomentary_;
  summary.maxShortTerm = maxShortTerm_;
  return summary;
}

}  // namespace loudness
