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
  std::vector<int> runs(static_cast<std::size_t>(last - first));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const bool joined = i > 0 && first[i].continues && std::fabs(first[i].time - first[i - 1].time - kStepSeconds) < kMaxStepJump;
    runs[i] = joined ? runs[i - 1] + 1 : 1;
  }
  return runs;
}

// The mean energy of the `count` steps ending at i, from running sums.
double WindowMean(const std::vector<double>& prefix, std::size_t i, int count) {
  return (prefix[i + 1] - prefix[i + 1 - static_cast<std::size_t>(count)]) / count;
}

std::pair<const Step*, const Step*> Cut(const std::vector<Step>& steps, double from, double to) {
  const Step* begin = steps.data();
  const Step* end = steps.data() + steps.size();
  const Step* first = std::lower_bound(begin, end, from - kTimeSlack, [](const Step& s, double t) { return s.time < t; });
  const Step* last = std::lower_bound(first, end, to - kStepSeconds + kTimeSlack,
                                      [](const Step& s, double t) { return s.time <= t; });
  return {first, std::max(first, last)};
}

}  // namespace

double GatedLoudness(const std::vector<double>& blockEnergies) {
  const double absolute = EnergyOf(-70.0);
  double sum = 0;
  std::size_t count = 0;
  for (const double e : blockEnergies) {
    if (e >= absolute) {
      sum += e;
      ++count;
    }
  }
  if (count == 0) return kNoLevel;
  const double relative = sum / static_cast<double>(count) * std::pow(10.0, -10.0 / 10.0);
  sum = 0;
  count = 0;
  for (const double e : blockEnergies) {
    if (e >= absolute && e >= relative) {
      sum += e;
      ++count;
    }
  }
  return count == 0 ? kNoLevel : LoudnessOf(sum / static_cast<double>(count));
}

double LoudnessRange(const std::vector<double>& shortTermEnergies) {
  const double absolute = EnergyOf(-70.0);
  std::vector<double> kept;
  double sum = 0;
  for (const double e : shortTermEnergies) {
    if (e >= absolute) {
      kept.push_back(e);
      sum += e;
    }
  }
  if (kept.empty()) return 0;
  const double relative = sum / static_cast<double>(kept.size()) * std::pow(10.0, -20.0 / 10.0);
  std::erase_if(kept, [relative](double e) { return e < relative; });
  if (kept.empty()) return 0;
  std::sort(kept.begin(), kept.end());
  // The percentiles' places as libebur128 takes them: (n - 1) x share, rounded half up.
  const auto at = [&kept](double share) {
    return kept[static_cast<std::size_t>(std::floor(static_cast<double>(kept.size() - 1) * share + 0.5))];
  };
  return LoudnessOf(at(0.95)) - LoudnessOf(at(0.10));
}

Summary SummarizeSteps(const Step* first, const Step* last) {
  Summary summary;
  if (last <= first) return summary;
  const std::vector<int> runs = RunLengths(first, last);
  const auto count = static_cast<std::size_t>(last - first);
  std::vector<double> prefix(count + 1, 0.0);
  for (std::size_t i = 0; i < count; ++i) prefix[i + 1] = prefix[i] + first[i].energy;
  std::vector<double> blocks;
  std::vector<double> shortTerms;
  blocks.reserve(count);
  shortTerms.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Step& s = first[i];
    if (runs[i] >= kBlockSteps) blocks.push_back(WindowMean(prefix, i, kBlockSteps));
    if (runs[i] >= kShortTermSteps) shortTerms.push_back(WindowMean(prefix, i, kShortTermSteps));
    // A window's maximum counts only when the window lies inside the stretch: a window
    // that ends early in a step began in the step before its first whole one.
    if (runs[i] > kBlockSteps) summary.maxMomentary = std::max(summary.maxMomentary, s.maxMomentary);
    if (runs[i] > kShortTermSteps) summary.maxShortTerm = std::max(summary.maxShortTerm, s.maxShortTerm);
    for (int c = 0; c < s.channels && c < kMaxChannels; ++c) {
      summary.truePeak = std::max(summary.truePeak, s.truePeak[c]);
      summary.samplePeak = std::max(summary.samplePeak, s.samplePeak[c]);
    }
  }
  summary.seconds = static_cast<double>(count) * kStepSeconds;
  summary.integrated = GatedLoudness(blocks);
  summary.range = LoudnessRange(shortTerms);
  return summary;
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
  const auto from0 = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (first - begin) - kShortTermSteps));
  const Step* reach = begin + from0;
  const std::vector<int> runs = RunLengths(reach, last);
  const auto count = static_cast<std::size_t>(last - reach);
  std::vector<double> prefix(count + 1, 0.0);
  for (std::size_t i = 0; i < count; ++i) prefix[i + 1] = prefix[i] + reach[i].energy;
  readings.reserve(static_cast<std::size_t>(last - first));
  for (auto i = static_cast<std::size_t>(first - reach); i < count; ++i) {
    Reading r;
    r.time = reach[i].time + kStepSeconds;
    r.continues = runs[i] > 1;
    if (runs[i] >= kBlockSteps) r.momentary = LoudnessOf(WindowMean(prefix, i, kBlockSteps));
    if (runs[i] >= kShortTermSteps) r.shortTerm = LoudnessOf(WindowMean(prefix, i, kShortTermSteps));
    readings.push_back(r);
  }
  return readings;
}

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
  summary.integrated = GatedLoudness(std::vector<double>(blocks_.begin(), blocks_.end()));
  summary.range = LoudnessRange(std::vector<double>(shortTerms_.begin(), shortTerms_.end()));
  summary.truePeak = truePeak_;
  summary.samplePeak = samplePeak_;
  summary.maxMomentary = maxMomentary_;
  summary.maxShortTerm = maxShortTerm_;
  return summary;
}

}  // namespace loudness
