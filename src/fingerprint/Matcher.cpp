// The quick look is allowed a higher bit error rate than a match, so that it passes
// every offset where a match could be and only some where none is.
#include "fingerprint/Matcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fingerprint/Fingerprinter.h"

namespace fingerprint {
namespace {

constexpr std::size_t kQuickItems = 128;
constexpr double kQuickMargin = 0.08;
constexpr std::size_t kEarlyItems = 32;
constexpr double kEarlyRate = 0.45;
constexpr std::size_t kChunk = 1 << 16;  // items scanned before the buffer is trimmed
constexpr int kSilenceThreshold = 33;    // about -60 dBFS: quieter edges are trimmed

// The bit counts run on the CPU's own instruction where it has one (x86: popcnt,
// chosen when the program starts); elsewhere the compiler's portable count.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUILLOP_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define QUILLOP_POPCOUNT_CLONES
#endif

// The errors of the quick look in phases 0 and 2, or false once its first part
// shows unrelated audio.
QUILLOP_POPCOUNT_CLONES bool QuickErrors(const std::uint32_t* items, const std::uint32_t* phase0,
                                         const std::uint32_t* phase2, const std::vector<std::size_t>& sample,
                                         std::size_t& errors) {
  std::size_t errors0 = 0, errors2 = 0;
  const std::size_t count = sample.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t j = sample[k];
    errors0 += static_cast<std::size_t>(__builtin_popcount(items[j] ^ phase0[j]));
    errors2 += static_cast<std::size_t>(__builtin_popcount(items[j] ^ phase2[j]));
    // After the first quarter (spread over the spot), unrelated audio is plain.
    if (k + 1 == kEarlyItems && count > 2 * kEarlyItems &&
        static_cast<double>(std::min(errors0, errors2)) > kEarlyRate * 32.0 * kEarlyItems)
      return false;
  }
  errors = std::min(errors0, errors2);
  return true;
}

QUILLOP_POPCOUNT_CLONES std::size_t Errors(const std::uint32_t* items, const std::uint32_t* spot, std::size_t count) {
  std::size_t errors = 0;
  for (std::size_t j = 0; j < count; ++j) errors += static_cast<std::size_t>(__builtin_popcount(items[j] ^ spot[j]));
  return errors;
}

}  // namespace

SpotPrint MakeSpotPrint(const std::vector<std::int16_t>& mono, std::string* error) {
  SpotPrint spot;
  // Trim leading and trailing silence in 10 ms steps.
  const std::size_t step = kPrintRate / 100;
  const auto loud = [&](std::size_t at) {
    const std::size_t end = std::min(mono.size(), at + step);
    for (std::size_t i = at; i < end; ++i)
      if (std::abs(static_cast<int>(mono[i])) > kSilenceThreshold) return true;
    return false;
  };
  std::size_t first = 0;
  while (first < mono.size() && !loud(first)) first += step;
  std::size_t last = mono.size();
  while (last > first && !loud(last >= step ? last - step : 0)) last = last >= step ? last - step : 0;
  if (first >= last) {
    if (error) *error = "the spot holds no sound";
    return spot;
  }
  spot.leadSeconds = static_cast<double>(first) / kPrintRate;
  spot.seconds = static_cast<double>(last - first) / kPrintRate;
  if (spot.seconds < kMinSpotSeconds) {
    if (error) {
      char text[160];
      std::snprintf(text, sizeof text, "the spot holds %.1f s of sound; at least %.0f s are needed to tell it apart",
                    spot.seconds, kMinSpotSeconds);
      *error = text;
    }
    return spot;
  }
  for (int p = 0; p < kPhases; ++p) {
    const std::size_t skip = static_cast<std::size_t>(p) * kItemSamples / kPhases;
    spot.phases.push_back(PrintOf(mono.data() + first + skip, last - first - skip));
  }
  if (spot.phases[0].size() < 8) {
    if (error) *error = "the spot is too short to fingerprint";
    spot.phases.clear();
  }
  return spot;
}

double BitErrorRate(const std::uint32_t* items, const std::vector<std::uint32_t>& spot) {
  const std::size_t errors = Errors(items, spot.data(), spot.size());
  return spot.empty() ? 1.0 : static_cast<double>(errors) / (32.0 * static_cast<double>(spot.size()));
}

Matcher::Matcher(const SpotPrint& spot, double maxBitErrorRate)
    : spot_(spot), maxRate_(maxBitErrorRate), quickRate_(maxBitErrorRate + kQuickMargin) {
  for (const auto& phase : spot_.phases) length_ = std::max(length_, phase.size());
  if (spot_.phases.size() < 3) return;
  const std::size_t n = std::min(spot_.phases[2].size(), spot_.phases[0].size());
  const std::size_t count = std::min(kQuickItems, n);
  // In an order that spreads every leading part over the whole spot (bit-reversed
  // counting), so that the look can end early on a part.
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < count) ++bits;
  for (std::size_t k = 0; k < (std::size_t{1} << bits); ++k) {
    std::size_t reversed = 0;
    for (std::size_t b = 0; b < bits; ++b)
      if ((k >> b) & 1) reversed |= std::size_t{1} << (bits - 1 - b);
    if (reversed < count) sample_.push_back(reversed * n / count);
  }
}

void Matcher::Add(const PrintFrame& frame) {
  if (frame.items.empty() || spot_.phases.empty()) return;
  const bool follows = streaming_ && frame.continues && std::abs(frame.time - nextTime_) < 0.5 * kItemSeconds;
  if (!follows) Break();
  streaming_ = true;
  for (std::size_t j = 0; j < frame.items.size(); ++j) {
    items_.push_back(frame.items[j]);
    times_.push_back(frame.time + static_cast<double>(j) * kItemSeconds);
  }
  nextTime_ = frame.time + static_cast<double>(frame.items.size()) * kItemSeconds;
  if (items_.size() >= scanned_ + length_ + kChunk) Scan(false);
}

void Matcher::Break() {
  if (streaming_) Scan(true);
  if (pending_) found_.push_back(best_.match);
  pending_ = false;
  items_.clear();
  times_.clear();
  base_ = 0;
  scanned_ = 0;
  streaming_ = false;
}

std::vector<Match> Matcher::Take() {
  std::vector<Match> matches = std::move(found_);
  found_.clear();
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.from < b.from; });
  return matches;
}

void Matcher::Scan(bool all) {
  // An offset is looked at once the whole spot and one item after it are there
  // (at the stream's end, once the spot fits).
  const std::size_t needed = length_ + (all ? 0 : 1);
  while (scanned_ + needed <= items_.size()) Consider(scanned_++);
  if (all) return;
  // Keep one item before the next offset, for its neighbour.
  if (scanned_ > 1) {
    const std::size_t drop = scanned_ - 1;
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(drop));
    times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += static_cast<std::int64_t>(drop);
    scanned_ -= drop;
  }
}

void Matcher::Consider(std::size_t at) {
  ++compared_;
  const std::uint32_t* items = items_.data() + at;
  std::size_t errors = 0;
  if (!QuickErrors(items, spot_.phases[0].data(), spot_.phases[2].data(), sample_, errors)) return;
  const double quick = static_cast<double>(errors) / (32.0 * static_cast<double>(sample_.size()));
  if (quick > quickRate_) return;
  Candidate best;
  bool any = false;
  for (std::size_t offset = at > 0 ? at - 1 : 0; offset <= at + 1; ++offset) {
    for (std::size_t p = 0; p < spot_.phases.size(); ++p) {
      const auto& phase = spot_.phases[p];
      if (offset + phase.size() > items_.size()) continue;
      const double rate = BitErrorRate(items_.data() + offset, phase);
      if (any && rate >= best.match.bitErrorRate) continue;
      any = true;
      best.match.bitErrorRate = rate;
      best.match.from = times_[offset] - static_cast<double>(p) * kItemSeconds / kPhases;
      best.match.to = best.match.from + spot_.seconds;
      best.item = base_ + static_cast<std::int64_t>(offset);
    }
  }
  if (any && best.match.bitErrorRate <= maxRate_) Offer(best);
}

void Matcher::Offer(const Candidate& candidate) {
  const auto apart = static_cast<std::size_t>(std::llabs(candidate.item - best_.item));
  if (pending_ && apart < length_ / 2) {
    if (candidate.match.bitErrorRate < best_.match.bitErrorRate) best_ = candidate;
    return;
  }
  if (pending_) found_.push_back(best_.match);
  best_ = candidate;
  pending_ = true;
}

}  // namespace fingerprint
