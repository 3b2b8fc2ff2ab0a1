// The loudness alerts' windows, kept step by step.
#include "alerts/LoudnessWatch.h"

#include <algorithm>

#include "loudness/Stretch.h"

namespace alerts {

void LoudnessWatch::Add(const loudness::Step& step, double soundDbfs) {
  if (!step.continues) run_ = 0;
  ++run_;
  double peak = loudness::kNoLevel;
  double truePeak = loudness::kNoLevel;
  for (int c = 0; c < step.channels && c < loudness::kMaxChannels; ++c) {
    peak = std::max(peak, step.samplePeak[c]);
    truePeak = std::max(truePeak, step.truePeak[c]);
  }

  // The 400 ms block that ends with this step, where its four steps follow one another.
  if (run_ >= 4 && peak > soundDbfs) {
    const double block = (recent_[0] + recent_[1] + recent_[2] + step.energy) / 4;
    blocks_[next_] = static_cast<float>(block);
    next_ = (next_ + 1) % kWindowBlocks;
    kept_ = std::min(kept_ + 1, kWindowBlocks);
  }
  recent_[0] = recent_[1];
  recent_[1] = recent_[2];
  recent_[2] = step.energy;

  // One over per run of steps above the limit; a break in the audio ends a run.
  const bool over = truePeak > kOverDbtp;
  if (over && (!inOver_ || run_ == 1)) {
    overs_.push_back(Over{step.time, truePeak});
  } else if (over && !overs_.empty()) {
    overs_.back().peak = std::max(overs_.back().peak, truePeak);
  }
  inOver_ = over;
  while (!overs_.empty() && overs_.front().time <= step.time - kOverSeconds) overs_.pop_front();
}

std::optional<double> LoudnessWatch::Integrated() const {
  if (kept_ < kFirstJudgedBlocks) return std::nullopt;
  std::vector<double> energies;
  energies.reserve(kept_);
  for (std::size_t i = 0; i < kept_; ++i) energies.push_back(blocks_[i]);
  return loudness::GatedLoudness(energies);
}

double LoudnessWatch::HighestOverDbtp() const {
  double highest = loudness::kNoLevel;
  for (const Over& over : overs_) highest = std::max(highest, over.peak);
  return highest;
}

}  // namespace alerts
