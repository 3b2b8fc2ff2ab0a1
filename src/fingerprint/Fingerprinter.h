// Chromaprint's raw fingerprint of a stream of audio: one 32-bit item every 1365
// samples of its 11025 Hz signal (about 8.08 a second), each a set of 32 binary
// features of the chroma around that moment. The capture side and the spot being
// searched for are fingerprinted alike, so the same audio gives items that mostly
// agree bit for bit whatever its level, rate or channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ChromaprintContextPrivate;

namespace fingerprint {

// Samples per item at chromaprint's own rate, and the item's length in seconds.
inline constexpr int kPrintRate = 11025;
inline constexpr int kItemSamples = 1365;
inline constexpr double kItemSeconds = static_cast<double>(kItemSamples) / kPrintRate;
// Chromaprint's default algorithm; stored with the items.
inline constexpr int kAlgorithm = 1;

class Fingerprinter {
 public:
  Fingerprinter();
  ~Fingerprinter();
  Fingerprinter(const Fingerprinter&) = delete;
  Fingerprinter& operator=(const Fingerprinter&) = delete;

  // A new stream: item 0 stands for the stream's first sample. False for a format
  // chromaprint can't take.
  bool Start(int rate, int channels);
  // Interleaved 16-bit samples (`frames` frames); the items that became ready are appended.
  void Feed(const std::int16_t* samples, std::size_t frames, std::vector<std::uint32_t>& items);
  // The stream ends: the items still held back are appended.
  void Finish(std::vector<std::uint32_t>& items);
  bool Started() const { return started_; }

 private:
  void Collect(std::vector<std::uint32_t>& items);

  ChromaprintContextPrivate* context_ = nullptr;
  int channels_ = 0;
  bool started_ = false;
};

// The items of a whole piece of mono audio at kPrintRate, fingerprinted from its start.
std::vector<std::uint32_t> PrintOf(const std::int16_t* samples, std::size_t count);

}  // namespace fingerprint
