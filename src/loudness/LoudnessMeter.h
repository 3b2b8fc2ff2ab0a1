// The loudness measurement of one capture stream (ITU-R BS.1770 / EBU R128 through
// libebur128): every tenth of a second of audio becomes one Step with the mean-square
// power of its K-weighted samples, the highest momentary (400 ms) and short-term (3 s)
// loudness of any window that ends inside it, and each channel's sample and true peak.
//
// libebur128 keeps only its 400 ms window here (no integrated or range history, so
// its memory stays the same over months); integrated loudness and loudness range are
// computed from the steps (loudness/Stretch.h). The meter reads libebur128 over 5 ms
// pieces, so the maxima are those of windows ending every 5 ms: a burst that starts
// between two step ends is not under-read.
//
// The true peak (4x oversampling, most of the meter's cost) is measured only where it
// could reach kExactTruePeak (-6 dBTP) and pass the step's largest so far: where the
// samples of a run of 32 frames, and those before it that the oversampler still holds,
// are so low that even its largest gain (OversamplerGain, +5.4 dB below 96 kHz) would
// keep it below that level, or below the step's true peak so far, the sample peak is
// taken for it. Where it is measured, the oversampler is first fed the samples before
// the run, so the value is exactly the one a meter fed the whole stream reads. So
// every true peak of -6 dBTP or more is exact; a lower one is exact too or, where a
// run was not oversampled, its sample peak, below which the true peak never lies
// and which it passes by at most the gain (staying below -6 dBTP).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace loudness {

inline constexpr int kMaxChannels = 2;
// What a loudness or level without a value is stored as (no audio, digital silence).
inline constexpr double kNoLevel = -1e9;
// True peaks from this level up are measured exactly (dBTP); see LoudnessMeter.
inline constexpr double kExactTruePeak = -6.0;

// One step: a tenth of a second of the stream (step k ends at frame floor(k*rate/10)).
struct Step {
  double time = 0;         // the step's first sample, POSIX seconds
  double energy = 0;       // mean square of the K-weighted samples, channels summed with BS.1770's weights
  double maxMomentary = kNoLevel;  // LUFS, of the 400 ms windows ending in the step (none in the first 0.4 s)
  double maxShortTerm = kNoLevel;  // LUFS, of the 3 s windows ending in the step (none in the first 3 s)
  int channels = 0;
  double samplePeak[kMaxChannels] = {kNoLevel, kNoLevel};  // dBFS
  double truePeak[kMaxChannels] = {kNoLevel, kNoLevel};    // dBTP; below kExactTruePeak, where not measured, the sample peak
  bool continues = false;  // the step follows the one before without a break in the audio
  bool writing = false;    // the logger was writing a recording then
};

// The loudness of a mean-square power, -0.691 dB for the K-filter's gain at 1 kHz;
// kNoLevel for none.
double LoudnessOf(double energy);
double EnergyOf(double lufs);
// The most libebur128's true-peak oversampler at this rate can raise a signal above
// its largest sample (a linear factor, at least 1): the sum of the magnitudes of the
// taps of its steepest phase.
double OversamplerGain(std::uint32_t sampleRate);

class LoudnessMeter {
 public:
  LoudnessMeter();
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // A new stream: every window starts empty. False for a format libebur128 refuses
  // (the meter then measures nothing until the next Begin).
  bool Begin(std::uint32_t sampleRate, int channels);
  // Interleaved 16-bit frames of the stream, the first captured at `firstFrameTime`
  // (POSIX seconds); every step completed by them comes back, oldest first. An
  // unfinished step waits for the next call.
  std::vector<Step> Add(const std::int16_t* samples, std::int64_t frames, double firstFrameTime, bool writing);
  // Audio is missing before the next Add: the windows start afresh, the unfinished step is dropped.
  void Break();

  std::uint32_t SampleRate() const { return rate_; }
  int Channels() const { return channels_; }

 private:
  struct Piece {
    double sum = 0;  // the weighted sum of squares over the piece
    std::int64_t frames = 0;
  };
  std::int64_t PieceEnd(std::int64_t piece) const;
  void MeasurePeaks(const std::int16_t* samples, std::int64_t frames);
  void MeasureRun(const std::int16_t* samples, std::int64_t frames);
  void KeepTail(const std::int16_t* samples, std::int64_t frames);
  void FinishPiece(std::vector<Step>& out);
  void Reset();
  void Resum();

  struct State;
  std::unique_ptr<State> state_;
  std::uint32_t rate_ = 0;
  int channels_ = 0;
  // Pieces of about 5 ms: piece n ends at frame floor(n * rate / 200) of the stream.
  // libebur128 gives the power of the last whole milliseconds of audio, so the meter
  // reads it over a group of pieces that starts where rate * 5 ms * n is a whole
  // frame count, and takes the piece as the difference to the read before.
  std::int64_t groupPieces_ = 1;  // pieces in a group
  std::int64_t piece_ = 0;        // the piece being filled, counted from Begin or Break
  std::int64_t frame_ = 0;        // frames since Begin or Break
  double groupSum_ = 0;           // the group's sum of squares up to the last piece
  std::vector<Piece> ring_;       // the last 600 pieces (3 s)
  std::size_t ringNext_ = 0;
  std::int64_t piecesKept_ = 0;
  Piece momentary_;  // the sums of the last 80 and 600 pieces
  Piece shortTerm_;
  Step step_;                  // the step being filled
  double stepSum_ = 0;
  std::int64_t stepFrames_ = 0;
  bool stepStarted_ = false;
  bool continues_ = false;     // the next finished step follows one before it
  // The step's peaks so far, linear (0: none yet).
  double samplePeak_[kMaxChannels] = {0, 0};
  double truePeak_[kMaxChannels] = {0, 0};
  double peakGain_ = 1;        // OversamplerGain of the stream's rate
  double exactFrom_ = 0;       // the sample magnitude from which a true peak may reach kExactTruePeak
  // The stream's last kTailFrames frames (fewer after Begin or Break): what the
  // oversampler holds before the next frames, fed to it ahead of a piece it measures
  // after one it skipped.
  static constexpr std::int64_t kTailFrames = 16;
  // The frames judged at a time for oversampling: a run of loud programme well
  // below the step's true peak so far is not oversampled.
  static constexpr std::int64_t kRunFrames = 32;
  std::int16_t tail_[kTailFrames * kMaxChannels] = {};
  std::int64_t tailFrames_ = 0;
  bool peakMeterCurrent_ = false;  // the oversampler was fed the frames just before
  double lastTime_ = 0;        // when the stream's frame `frame_` was captured
};

}  // namespace loudness
