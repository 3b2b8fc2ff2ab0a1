// Finding a spot in the recordings' fingerprints. The spot (mono audio at 11025 Hz,
// its leading and trailing silence trimmed) is fingerprinted four times, starting a
// quarter of an item apart, so that whatever sample it aired from, one of the four
// lies within an eighth of an item (15 ms) of the capture's item grid. At every item
// of a continuous stream of the recordings' items the matcher compares the spot's
// items bit by bit with the ones from there on: a quick look at up to 128 of them
// (two of the four phases), then, where that comes close, every item of all four
// phases at that item and its two neighbours. The share of the bits that differ
// (the bit error rate: 0 for the same audio, about 0.5 for unrelated audio) must be
// at most kMaxBitErrorRate; of matches that overlap by more than half the spot's
// length the best is kept. The phase and item of the best comparison date the spot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fingerprint/PrintFile.h"

namespace fingerprint {

inline constexpr int kPhases = 4;
inline constexpr double kMaxBitErrorRate = 0.25;
inline constexpr double kMinSpotSeconds = 5.0;

struct SpotPrint {
  std::vector<std::vector<std::uint32_t>> phases;  // phase p starts p/4 of an item into the sound
  double seconds = 0;       // the sound's length, silence trimmed
  double leadSeconds = 0;   // silence trimmed from the start of the file
};

// The spot's prints from mono 16-bit audio at kPrintRate. `error` says why it can't
// be searched for (no sound, too short).
SpotPrint MakeSpotPrint(const std::vector<std::int16_t>& mono, std::string* error);

struct Match {
  double from = 0;  // when the spot's sound began, POSIX seconds
  double to = 0;
  double bitErrorRate = 0;
  // 1 - 2 x the bit error rate: 1 for the same bits, 0 for chance.
  double Score() const { return bitErrorRate < 0.5 ? 1.0 - 2.0 * bitErrorRate : 0.0; }
};

// Bit error rate of `spot` laid over `items` from `at` (the spot's whole length must fit).
double BitErrorRate(const std::uint32_t* items, const std::vector<std::uint32_t>& spot);

class Matcher {
 public:
  explicit Matcher(const SpotPrint& spot, double maxBitErrorRate = kMaxBitErrorRate);

  // The next frame of the recordings' items in time order; one that does not
  // continue the stream before it (a loss, another stream) ends that stream first.
  void Add(const PrintFrame& frame);
  // The stream so far ends.
  void Break();
  // The matches found so far, in time order (Break first to have them all).
  std::vector<Match> Take();
  // Offsets compared so far, for the measurements.
  std::int64_t Compared() const { return compared_; }

 private:
  struct Candidate {
    Match match;
    std::int64_t item = 0;  // the stream item it was found at
  };
  void Scan(bool all);
  void Consider(std::size_t at);
  void Offer(const Candidate& candidate);

  SpotPrint spot_;
  double maxRate_;
  double quickRate_;
  std::size_t length_ = 0;  // of the longest phase
  std::vector<std::size_t> sample_;  // items of phases 0 and 2 in the quick look
  std::vector<std::uint32_t> items_;  // of the stream, from item base_ on
  std::vector<double> times_;
  std::int64_t base_ = 0;
  std::size_t scanned_ = 0;  // offsets below this are done
  bool streaming_ = false;
  double nextTime_ = 0;  // of the item expected next
  bool pending_ = false;
  Candidate best_;
  std::vector<Match> found_;
  std::int64_t compared_ = 0;
};

}  // namespace fingerprint
