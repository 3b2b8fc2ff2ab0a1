// The fingerprints file, fingerprints.bin in each day folder beside the recordings:
// frames of up to 16 chromaprint items (about two seconds), appended as the audio is
// captured. Every frame carries the capture time of its first item and a CRC-32, so
// a reader needs nothing else and a torn or damaged frame is skipped without losing
// the ones after it. The byte layout is in the README ("Finding a spot").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fingerprint {

inline constexpr const char* kPrintFileName = "fingerprints.bin";
inline constexpr std::size_t kItemsPerFrame = 16;

struct PrintFrame {
  double time = 0;         // capture time of the first item's first sample, POSIX seconds
  bool continues = false;  // item 0 follows the item before it in the same stream
  std::vector<std::uint32_t> items;
};

// A frame of 1 to 255 items.
std::string EncodeFrame(const PrintFrame& frame);
std::size_t FrameBytes(std::size_t items);

struct DecodedPrints {
  std::vector<PrintFrame> frames;  // in file order
  std::vector<std::string> notes;  // damaged stretches skipped
};
// The frames of a fingerprints file's bytes; `name` is for the notes.
DecodedPrints DecodePrints(std::string_view bytes, const std::string& name);

// The local date of a moment as a day folder's name, "yyyy-mm-dd".
std::string DayFolderOf(double time);

}  // namespace fingerprint
