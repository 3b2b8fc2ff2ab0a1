// The meter over libebur128: K-weighting, true-peak oversampling and the sums over
// windows are the library's; the pieces, steps and sliding maxima are ours.
#include "loudness/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace loudness {
namespace {

constexpr std::int64_t kPiecesPerStep = 20;       // 5 ms pieces in a 100 ms step
constexpr std::int64_t kMomentaryPieces = 80;     // 400 ms
constexpr std::int64_t kShortTermPieces = 600;    // 3 s
constexpr double kGainOffset = 0.691;             // BS.1770's -0.691 dB

double Decibels(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : kNoLevel; }

}  // namespace

double LoudnessOf(double energy) { return energy > 0 ? 10.0 * std::log10(energy) - kGainOffset : kNoLevel; }

double EnergyOf(double lufs) { return lufs <= kNoLevel ? 0.0 : std::pow(10.0, (lufs + kGainOffset) / 10.0); }

struct LoudnessMeter::State {
  ebur128_state* meter = nullptr;
  ~State() {
    if (meter != nullptr) ebur128_destroy(&meter);
  }
};

LoudnessMeter::LoudnessMeter() = default;
LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::Begin(std::uint32_t sampleRate, int channels) {
  state_.reset();
  rate_ = 0;
  channels_ = 0;
  if (sampleRate < 8000 || sampleRate > 192000 || channels < 1 || channels > kMaxChannels) return false;
  auto state = std::make_unique<State>();
  state->meter = ebur128_init(static_cast<unsigned>(channels), sampleRate, EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK);
  if (state->meter == nullptr) return false;
  // One channel is measured as BS.1770 measures one channel, with weight 1 (not as
  // the two channels of a mono programme, which would read 3 dB louder).
  if (channels == 1) {
    ebur128_set_channel(state->meter, 0, EBUR128_CENTER);
  } else {
    ebur128_set_channel(state->meter, 0, EBUR128_LEFT);
    ebur128_set_channel(state->meter, 1, EBUR128_RIGHT);
  }
  groupPieces_ = 200 / std::gcd(static_cast<std::int64_t>(sampleRate), std::int64_t{200});
  const auto groupMs = static_cast<unsigned long>(5 * groupPieces_);
  if (groupMs > 400 && ebur128_set_max_window(state->meter, groupMs) == EBUR128_ERROR_NOMEM) return false;
  state_ = std::move(state);
  rate_ = sampleRate;
  channels_ = channels;
  Reset();
  continues_ = false;
  return true;
}

void LoudnessMeter::Break() {
  if (!state_) return;
  // A fresh state: the K-filter and the windows hold nothing from before the break.
  const std::uint32_t rate = rate_;
  const int channels = channels_;
  Begin(rate, channels);
}

void LoudnessMeter::Reset() {
  piece_ = 0;
  frame_ = 0;
  groupSum_ = 0;
  ring_.assign(static_cast<std::size_t>(kShortTermPieces), Piece{});
  ringNext_ = 0;
  piecesKept_ = 0;
  momentary_ = Piece{};
  shortTerm_ = Piece{};
  step_ = Step{};
  stepSum_ = 0;
  stepFrames_ = 0;
  stepStarted_ = false;
}

void LoudnessMeter::Resum() {
  momentary_ = Piece{};
  shortTerm_ = Piece{};
  for (std::size_t i = 0; i < ring_.size(); ++i) {
    const Piece& p = ring_[(ringNext_ + ring_.size() - 1 - i) % ring_.size()];
    if (static_cast<std::int64_t>(i) < kMomentaryPieces) {
      momentary_.sum += p.sum;
      momentary_.frames += p.frames;
    }
    shortTerm_.sum += p.sum;
    shortTerm_.frames += p.frames;
  }
}

std::int64_t LoudnessMeter::PieceEnd(std::int64_t piece) const {
  return piece * static_cast<std::int64_t>(rate_) / 200;
}

std::vector<Step> LoudnessMeter::Add(const std::int16_t* samples, std::int64_t frames, double firstFrameTime,
                                     bool writing) {
  std::vector<Step> out;
  if (!state_ || samples == nullptr) return out;
  const std::int64_t callFrame = frame_;
  while (frames > 0) {
    const std::int64_t take = std::min(frames, PieceEnd(piece_ + 1) - frame_);
    if (!stepStarted_) {
      stepStarted_ = true;
      step_ = Step{};
      step_.channels = channels_;
      step_.time = firstFrameTime + static_cast<double>(frame_ - callFrame) / rate_;
    }
    ebur128_add_frames_short(state_->meter, samples, static_cast<std::size_t>(take));
    for (int c = 0; c < channels_; ++c) {
      double peak = 0;
      if (ebur128_prev_sample_peak(state_->meter, static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS)
        step_.samplePeak[c] = std::max(step_.samplePeak[c], Decibels(peak));
      // In the first piece of a stream the oversampling filter starts from silence: the
      // step into the audio rings above its true peak, which is no part of the audio.
      if (piece_ == 0) {
        if (ebur128_prev_sample_peak(state_->meter, static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS)
          step_.truePeak[c] = std::max(step_.truePeak[c], Decibels(peak));
      } else if (ebur128_prev_true_peak(state_->meter, static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS) {
        step_.truePeak[c] = std::max(step_.truePeak[c], Decibels(peak));
      }
    }
    step_.writing = writing;
    samples += take * channels_;
    frames -= take;
    frame_ += take;
    if (frame_ == PieceEnd(piece_ + 1)) FinishPiece(out);
  }
  return out;
}

void LoudnessMeter::FinishPiece(std::vector<Step>& out) {
  const std::int64_t groupStart = piece_ / groupPieces_ * groupPieces_;
  const std::int64_t inGroup = piece_ + 1 - groupStart;
  double lufs = 0;
  ebur128_loudness_window(state_->meter, static_cast<unsigned long>(5 * inGroup), &lufs);
  const auto groupFrames = static_cast<double>(PieceEnd(piece_ + 1) - PieceEnd(groupStart));
  const double groupSum = (std::isfinite(lufs) ? EnergyOf(lufs) : 0.0) * groupFrames;
  Piece piece;
  piece.sum = std::max(0.0, groupSum - groupSum_);
  piece.frames = PieceEnd(piece_ + 1) - PieceEnd(piece_);
  groupSum_ = inGroup == groupPieces_ ? 0.0 : groupSum;

  // The windows that end with this piece, the last 80 and the last 600 pieces, as
  // running sums (summed afresh at each step's end, so no rounding builds up).
  const Piece& leaving80 = ring_[(ringNext_ + ring_.size() - kMomentaryPieces) % ring_.size()];
  const Piece& leaving600 = ring_[ringNext_];
  momentary_.sum += piece.sum - leaving80.sum;
  momentary_.frames += piece.frames - leaving80.frames;
  shortTerm_.sum += piece.sum - leaving600.sum;
  shortTerm_.frames += piece.frames - leaving600.frames;
  ring_[ringNext_] = piece;
  ringNext_ = (ringNext_ + 1) % ring_.size();
  ++piecesKept_;
  stepSum_ += piece.sum;
  stepFrames_ += piece.frames;

  const auto loudnessOf = [](const Piece& window) {
    return window.frames > 0 ? LoudnessOf(std::max(0.0, window.sum) / static_cast<double>(window.frames)) : kNoLevel;
  };
  if (piecesKept_ >= kMomentaryPieces) step_.maxMomentary = std::max(step_.maxMomentary, loudnessOf(momentary_));
  if (piecesKept_ >= kShortTermPieces) step_.maxShortTerm = std::max(step_.maxShortTerm, loudnessOf(shortTerm_));

  ++piece_;
  if (piece_ % kPiecesPerStep == 0) {
    step_.energy = stepFrames_ > 0 ? stepSum_ / static_cast<double>(stepFrames_) : 0.0;
    step_.continues = continues_;
    out.push_back(step_);
    continues_ = true;
    Resum();
    stepSum_ = 0;
    stepFrames_ = 0;
    stepStarted_ = false;
  }
}

}  // namespace loudness
