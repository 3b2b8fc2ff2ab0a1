// MP3 frame walking: MPEG 1, 2 and 2.5 Layer III, an ID3v2 tag skipped at the
// start, lame's Xing/Info frame recognised and left out of the audio.
#include "web/Mp3Scan.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace web {
namespace {

constexpr std::array<int, 16> kBitRatesV1 = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::array<int, 16> kBitRatesV2 = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::array<int, 4> kRatesV1 = {44100, 48000, 32000, 0};

// Whole-file reader in blocks, so a long recording is never held in memory.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // Copies n bytes at offset into out; false past the end of the file.
  bool Read(std::int64_t offset, unsigned char* out, std::size_t n) {
    if (offset < start_ || offset + static_cast<std::int64_t>(n) > start_ + length_) {
      const ssize_t got = pread(fd_, buffer_.data(), buffer_.size(), offset);
      if (got <= 0) return false;
      start_ = offset;
      length_ = got;
      if (static_cast<std::int64_t>(n) > length_) return false;
    }
    std::memcpy(out, buffer_.data() + (offset - start_), n);
    return true;
  }

 private:
  int fd_;
  std::array<unsigned char, 65536> buffer_{};
  std::int64_t start_ = 0;
  std::int64_t length_ = 0;
};

std::int64_t Id3v2Length(Reader& reader) {
  unsigned char tag[10];
  if (!reader.Read(0, tag, sizeof tag) || std::memcmp(tag, "ID3", 3) != 0) return 0;
  const std::int64_t size = (tag[6] & 0x7f) << 21 | (tag[7] & 0x7f) << 14 | (tag[8] & 0x7f) << 7 | (tag[9] & 0x7f);
  return 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
}

// The frame count of a Xing/Info frame, or nothing when the frame holds audio.
std::optional<std::int64_t> InfoFrames(Reader& reader, std::int64_t offset, const FrameHeader& header) {
  unsigned char tag[12];
  if (!reader.Read(offset + 4 + header.sideInfoBytes, tag, sizeof tag)) return std::nullopt;
  if (std::memcmp(tag, "Xing", 4) != 0 && std::memcmp(tag, "Info", 4) != 0) return std::nullopt;
  if ((tag[7] & 1) == 0) return 0;
  return std::int64_t{tag[8]} << 24 | tag[9] << 16 | tag[10] << 8 | tag[11];
}

}  // namespace

std::optional<FrameHeader> ParseFrameHeader(const unsigned char* b) {
  if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0) return std::nullopt;
  const int version = (b[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const int layer = (b[1] >> 1) & 3;    // 1: Layer III
  const int rateIndex = (b[2] >> 2) & 3;
  const int bitIndex = b[2] >> 4;
  if (version == 1 || layer != 1 || rateIndex == 3 || bitIndex == 0 || bitIndex == 15) return std::nullopt;
  FrameHeader header;
  const bool v1 = version == 3;
  header.bitRate = v1 ? kBitRatesV1[bitIndex] : kBitRatesV2[bitIndex];
  header.sampleRate = kRatesV1[rateIndex] / (v1 ? 1 : (version == 2 ? 2 : 4));
  header.channels = ((b[3] >> 6) & 3) == 3 ? 1 : 2;
  header.samplesPerFrame = v1 ? 1152 : 576;
  const int padding = (b[2] >> 1) & 1;
  header.bytes = (v1 ? 144 : 72) * header.bitRate * 1000 / header.sampleRate + padding;
  header.sideInfoBytes = v1 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
  return header;
}

std::optional<Mp3Layout> ScanMp3(int fd, bool full) {
  Reader reader(fd);
  std::int64_t offset = Id3v2Length(reader);
  Mp3Layout layout;
  bool first = true;
  int misses = 0;
  unsigned char bytes[4];
  while (reader.Read(offset, bytes, 4)) {
    const std::optional<FrameHeader> header = ParseFrameHeader(bytes);
    unsigned char last;
    // A frame counts only when it is whole; a file being written may end mid-frame.
    if (!header || !reader.Read(offset + header->bytes - 1, &last, 1)) {
      if (!header && std::memcmp(bytes, "TAG", 3) == 0) break;  // ID3v1 at the end
      if (header) break;
      // Damage: look for the next frame, but give up on a file that is not MP3.
      if (++misses > 65536 && layout.frames == 0) return std::nullopt;
      ++offset;
      continue;
    }
    if (first) {
      first = false;
      layout.format = *header;
      if (const std::optional<std::int64_t> count = InfoFrames(reader, offset, *header)) {
        offset += header->bytes;
        if (!full && *count > 0) {
          layout.frames = *count;
          return layout;
        }
        continue;
      }
    }
    if (full) layout.frameStarts.push_back(offset);
    ++layout.frames;
    offset += header->bytes;
    layout.audioEnd = offset;
  }
  if (first) return std::nullopt;
  return layout;
}

}  // namespace web
