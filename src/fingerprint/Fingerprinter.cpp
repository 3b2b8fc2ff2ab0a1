// Chromaprint holds the items it has computed until they are taken; each call
// takes them and clears its list, so a stream of months never grows in memory.
#include "fingerprint/Fingerprinter.h"

#include <chromaprint.h>

#include <limits>

namespace fingerprint {

// The context is made with the first stream, not when the logger starts.
Fingerprinter::Fingerprinter() = default;

Fingerprinter::~Fingerprinter() {
  if (context_ != nullptr) chromaprint_free(context_);
}

bool Fingerprinter::Start(int rate, int channels) {
  if (context_ == nullptr) context_ = chromaprint_new(kAlgorithm);
  started_ = context_ != nullptr && rate > 0 && (channels == 1 || channels == 2) &&
             chromaprint_start(context_, rate, channels) == 1;
  channels_ = started_ ? channels : 0;
  return started_;
}

void Fingerprinter::Feed(const std::int16_t* samples, std::size_t frames, std::vector<std::uint32_t>& items) {
  if (!started_ || frames == 0) return;
  constexpr std::size_t kMaxPiece = static_cast<std::size_t>(std::numeric_limits<int>::max() / 4);
  const std::size_t count = frames * static_cast<std::size_t>(channels_);
  for (std::size_t at = 0; at < count; at += kMaxPiece) {
    const std::size_t piece = count - at < kMaxPiece ? count - at : kMaxPiece;
    chromaprint_feed(context_, samples + at, static_cast<int>(piece));
  }
  Collect(items);
}

void Fingerprinter::Finish(std::vector<std::uint32_t>& items) {
  if (!started_) return;
  chromaprint_finish(context_);
  Collect(items);
  started_ = false;
}

void Fingerprinter::Collect(std::vector<std::uint32_t>& items) {
  int size = 0;
  if (chromaprint_get_raw_fingerprint_size(context_, &size) != 1 || size <= 0) return;
  std::uint32_t* raw = nullptr;
  if (chromaprint_get_raw_fingerprint(context_, &raw, &size) == 1 && raw != nullptr) {
    items.insert(items.end(), raw, raw + size);
    chromaprint_dealloc(raw);
  }
  chromaprint_clear_fingerprint(context_);
}

std::vector<std::uint32_t> PrintOf(const std::int16_t* samples, std::size_t count) {
  std::vector<std::uint32_t> items;
  Fingerprinter printer;
  if (!printer.Start(kPrintRate, 1)) return items;
  printer.Feed(samples, count, items);
  printer.Finish(items);
  return items;
}

}  // namespace fingerprint
