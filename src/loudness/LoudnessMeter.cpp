// The meter over libebur128: K-weighting, true-peak oversampling and the sums over
// windows are the library's; the pieces, steps, sliding maxima, sample peaks and the
// choice of where to oversample are ours. Two library states: one for loudness, one
// for the true peak, fed only the pieces that need it.
#include "loudness/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numbers>
#include <numeric>

namespace loudness {
namespace {

constexpr std::int64_t kPiecesPerStep = 20;       // 5 ms pieces in a 100 ms step
constexpr std::int64_t kMomentaryPieces = 80;     // 400 ms
constexpr std::int64_t kShortTermPieces = 600;    // 3 s
constexpr double kGainOffset = 0.691;             // BS.1770's -0.691 dB

double Decibels(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : kNoLevel; }

constexpr double kFullScale = 32768.0;  // libebur128's scale for 16-bit samples

// Each channel's largest magnitude in interleaved frames of one or two channels (in
// 32 bits, so that -32768 gives 32768), in loops the compiler runs in vector registers.
void LargestMagnitudes(const std::int16_t* samples, std::int64_t frames, int channels, std::int32_t* out) {
  if (channels == 1) {
    std::int32_t peak = 0;
    for (std::int64_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(std::int32_t{samples[i]}));
    out[0] = peak;
    return;
  }
  std::int32_t left = 0;
  std::int32_t right = 0;
  for (std::int64_t i = 0; i < frames; ++i) {
    left = std::max(left, std::abs(std::int32_t{samples[2 * i]}));
    right = std::max(right, std::abs(std::int32_t{samples[2 * i + 1]}));
  }
  out[0] = left;
  out[1] = right;
}

}  // namespace

double LoudnessOf(double energy) { return energy > 0 ? 10.0 * std::log10(energy) - kGainOffset : kNoLevel; }

double EnergyOf(double lufs) { return lufs <= kNoLevel ? 0.0 : std::pow(10.0, (lufs + kGainOffset) / 10.0); }

double OversamplerGain(std::uint32_t sampleRate) {
  // libebur128 (ebur128.h) oversamples 4x below 96 kHz, 2x below 192 kHz and not at
  // all above, through a 49-tap Hann-windowed sinc; one output is one phase's taps
  // applied to the last samples, so it is at most the largest sample times the sum
  // of that phase's magnitudes (1.864 at 4x, +5.4 dB). The tests hold the library to it.
  const int factor = sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 1;
  if (factor == 1) return 1.0;
  constexpr int kTaps = 49;
  double sums[4] = {0, 0, 0, 0};
  for (int j = 0; j < kTaps; ++j) {
    const double m = j - (kTaps - 1) / 2.0;
    const double x = m * std::numbers::pi / factor;
    double c = std::fabs(m) > 1e-6 ? std::sin(x) / x : 1.0;
    c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * j / (kTaps - 1)));
    sums[j % factor] += std::fabs(c);
  }
  // A margin for the library's float arithmetic.
  return std::max(1.0, *std::max_element(sums, sums + factor)) * (1 + 1e-6);
}

struct LoudnessMeter::State {
  ebur128_state* meter = nullptr;  // K-weighted power
  ebur128_state* peaks = nullptr;  // true peak
  ~State() {
    if (meter != nullptr) ebur128_destroy(&meter);
    if (peaks != nullptr) ebur128_destroy(&peaks);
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
  state->meter = ebur128_init(static_cast<unsigned>(channels), sampleRate, EBUR128_MODE_M);
  state->peaks = ebur128_init(static_cast<unsigned>(channels), sampleRate, EBUR128_MODE_TRUE_PEAK);
  if (state->meter == nullptr || state->peaks == nullptr) return false;
  // One channel is measured as BS.1770 measures one channel, with weight 1 (not as
  // the two channels of a mono programme, which would read 3 dB louder).
  if (channels == 1) {
    ebur128_set_channel(state->meter, 0, EBUR128_CENTER);
  } else {
    ebur128_set_channel(state->meter, 0, EBUR128_LEFT);
    ebur128_set_channel(state->meter, 1, EBUR128_RIGHT);
  }
  // The peaks' state is read for true peaks only: with its channels unused for
  // loudness, libebur128 does not K-weight them a second time (an eighth of the
  // meter's cost on loud stereo programme).
  for (int c = 0; c < channels; ++c) ebur128_set_channel(state->peaks, static_cast<unsigned>(c), EBUR128_UNUSED);
  groupPieces_ = 200 / std::gcd(static_cast<std::int64_t>(sampleRate), std::int64_t{200});
  const auto groupMs = static_cast<unsigned long>(5 * groupPieces_);
  if (groupMs > 400 && ebur128_set_max_window(state->meter, groupMs) == EBUR128_ERROR_NOMEM) return false;
  state_ = std::move(state);
  rate_ = sampleRate;
  channels_ = channels;
  peakGain_ = OversamplerGain(sampleRate);
  exactFrom_ = std::pow(10.0, kExactTruePeak / 20) * kFullScale / peakGain_;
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
  tailFrames_ = 0;
  peakMeterCurrent_ = false;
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
      std::fill(std::begin(samplePeak_), std::end(samplePeak_), 0.0);
      std::fill(std::begin(truePeak_), std::end(truePeak_), 0.0);
    }
    ebur128_add_frames_short(state_->meter, samples, static_cast<std::size_t>(take));
    MeasurePeaks(samples, take);
    step_.writing = writing;
    samples += take * channels_;
    frames -= take;
    frame_ += take;
    if (frame_ == PieceEnd(piece_ + 1)) FinishPiece(out);
  }
  return out;
}

void LoudnessMeter::MeasurePeaks(const std::int16_t* samples, std::int64_t frames) {
  // In short runs of frames: where the programme is loud, a run well below the
  // step's true peak so far is spared the oversampling (see MeasureRun).
  while (frames > 0) {
    const std::int64_t run = std::min(frames, kRunFrames);
    MeasureRun(samples, run);
    samples += run * channels_;
    frames -= run;
  }
}

void LoudnessMeter::MeasureRun(const std::int16_t* samples, std::int64_t frames) {
  // Each channel's largest magnitude in the frames and in those the oversampler holds
  // from before them (in 32 bits, so that -32768 gives 32768).
  std::int32_t largest[kMaxChannels] = {0, 0};
  std::int32_t held[kMaxChannels] = {0, 0};
  LargestMagnitudes(samples, frames, channels_, largest);
  LargestMagnitudes(tail_, tailFrames_, channels_, held);
  bool oversample = false;
  for (int c = 0; c < channels_; ++c) {
    samplePeak_[c] = std::max(samplePeak_[c], largest[c] / kFullScale);
    // In the first piece of a stream the oversampling filter starts from silence: the
    // step into the audio rings above its true peak, which is no part of the audio.
    if (piece_ == 0) truePeak_[c] = std::max(truePeak_[c], largest[c] / kFullScale);
    // Oversampled where the true peak could reach kExactTruePeak and pass the
    // step's largest so far: the oversampler's output is at most the largest
    // sample it holds times its gain, and the step keeps only its largest.
    const std::int32_t reach = std::max(largest[c], held[c]);
    if (reach >= exactFrom_ && reach * peakGain_ / kFullScale > truePeak_[c]) oversample = true;
  }
  if (piece_ != 0 && oversample) {
    // The oversampler holds the frames before these, as it would fed the whole stream.
    if (!peakMeterCurrent_ && tailFrames_ > 0)
      ebur128_add_frames_short(state_->peaks, tail_, static_cast<std::size_t>(tailFrames_));
    ebur128_add_frames_short(state_->peaks, samples, static_cast<std::size_t>(frames));
    for (int c = 0; c < channels_; ++c) {
      double peak = 0;
      if (ebur128_prev_true_peak(state_->peaks, static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS)
        truePeak_[c] = std::max(truePeak_[c], peak);
    }
  } else if (piece_ != 0) {
    // Too low to reach kExactTruePeak, or to pass the step's largest: the sample
    // peak stands for it (the true peak lies between it and the bound).
    for (int c = 0; c < channels_; ++c) truePeak_[c] = std::max(truePeak_[c], largest[c] / kFullScale);
  }
  peakMeterCurrent_ = piece_ != 0 && oversample;
  KeepTail(samples, frames);
}

void LoudnessMeter::KeepTail(const std::int16_t* samples, std::int64_t frames) {
  const auto width = static_cast<std::size_t>(channels_);
  if (frames >= kTailFrames) {
    std::copy_n(samples + (frames - kTailFrames) * channels_, kTailFrames * width, tail_);
    tailFrames_ = kTailFrames;
    return;
  }
  const std::int64_t keep = std::min(tailFrames_, kTailFrames - frames);
  std::copy_n(tail_ + (tailFrames_ - keep) * channels_, static_cast<std::size_t>(keep) * width, tail_);
  std::copy_n(samples, static_cast<std::size_t>(frames) * width, tail_ + keep * channels_);
  tailFrames_ = keep + frames;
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
    for (int c = 0; c < channels_; ++c) {
      step_.samplePeak[c] = Decibels(samplePeak_[c]);
      step_.truePeak[c] = Decibels(truePeak_[c]);
    }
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
