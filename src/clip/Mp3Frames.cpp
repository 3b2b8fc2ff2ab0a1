// Layer III frame headers, the file index, and the frames the cutter makes.
#include "clip/Mp3Frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace clip {
namespace {

constexpr int kBitRates1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kBitRates2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr int kRates1[3] = {44100, 48000, 32000};

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void PutBigEndian32(std::uint8_t* p, std::uint32_t value) {
  p[0] = std::uint8_t(value >> 24);
  p[1] = std::uint8_t(value >> 16);
  p[2] = std::uint8_t(value >> 8);
  p[3] = std::uint8_t(value);
}

bool SameStream(const FrameHeader& a, const FrameHeader& b) {
  return a.version == b.version && a.sampleRate == b.sampleRate && a.channels == b.channels;
}

// The position of the Info or Xing tag inside a frame, or -1.
int InfoTagAt(const std::uint8_t* frame, const FrameHeader& header) {
  const int at = 4 + (header.crc ? 2 : 0) + header.sideInfoSize;
  if (at + 8 > header.size) return -1;
  if (std::memcmp(frame + at, "Info", 4) == 0 || std::memcmp(frame + at, "Xing", 4) == 0) return at;
  return -1;
}

// Bitrate index of a header byte for the given kbit/s, or -1.
int BitRateIndex(int version, int bitRate) {
  const int* table = version == 1 ? kBitRates1 : kBitRates2;
  for (int i = 1; i < 15; ++i) {
    if (table[i] == bitRate) return i;
  }
  return -1;
}

}  // namespace

std::optional<FrameHeader> ParseFrameHeader(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const int versionBits = (p[1] >> 3) & 3;
  if (versionBits == 1 || ((p[1] >> 1) & 3) != 1) return std::nullopt;  // reserved, or not Layer III
  const int bitIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (bitIndex == 0 || bitIndex == 15 || rateIndex == 3) return std::nullopt;
  FrameHeader h;
  h.version = versionBits == 3 ? 1 : (versionBits == 2 ? 2 : 25);
  h.crc = (p[1] & 1) == 0;
  h.bitRate = (h.version == 1 ? kBitRates1 : kBitRates2)[bitIndex];
  h.sampleRate = kRates1[rateIndex] / (h.version == 1 ? 1 : (h.version == 2 ? 2 : 4));
  h.padding = ((p[2] >> 1) & 1) != 0;
  h.channels = (p[3] >> 6) == 3 ? 1 : 2;
  h.samplesPerFrame = h.version == 1 ? 1152 : 576;
  h.size = (h.samplesPerFrame / 8) * h.bitRate * 1000 / h.sampleRate + (h.padding ? 1 : 0);
  h.sideInfoSize = h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
  return h;
}

std::string FormatText(const Mp3Format& format) {
  return std::to_string(format.sampleRate) + " Hz " + (format.channels == 1 ? "mono " : "stereo ") +
         std::to_string(format.bitRate) + " kbit/s";
}

std::int64_t Mp3Index::MissingFrames() const {
  std::int64_t missing = 0;
  for (const Hole& hole : holes) missing += hole.frames;
  return missing;
}

std::int64_t Mp3Index::DecodedSamples() const {
  const std::int64_t total = (static_cast<std::int64_t>(frames.size()) + MissingFrames()) * samplesPerFrame -
                             encoderDelay.value_or(576) - encoderPadding.value_or(0);
  return total > 0 ? total : 0;
}

namespace {

// A file read through a bounded window, so a long recording is never held whole.
class FileWindow {
 public:
  explicit FileWindow(int fd) : fd_(fd) {}
  // The n bytes at pos, or null when the file ends before them.
  const std::uint8_t* At(std::uint64_t pos, std::size_t n) {
    if (pos < base_ || pos + n > base_ + length_) {
      base_ = pos;
      length_ = 0;
      while (length_ < buffer_.size()) {
        const ssize_t got =
            pread(fd_, buffer_.data() + length_, buffer_.size() - length_, static_cast<off_t>(base_ + length_));
        if (got <= 0) break;
        length_ += static_cast<std::size_t>(got);
      }
      if (n > length_) return nullptr;
    }
    return buffer_.data() + (pos - base_);
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(std::size_t{1} << 18);
  std::uint64_t base_ = 0;
  std::size_t length_ = 0;
};

// The TALB and COMM texts of an ID3v2.3 or 2.4 tag's frames (`body`, after the
// tag's header), where they are in Latin-1 (encoding 0).
void ReadStationTexts(const std::uint8_t* body, std::size_t size, int version, Mp3Index& index) {
  std::size_t at = 0;
  while (at + 10 <= size && body[at] != 0) {
    const std::uint8_t* frame = body + at;
    const std::size_t length =
        version >= 4 ? (std::size_t(frame[4] & 0x7F) << 21) | (std::size_t(frame[5] & 0x7F) << 14) |
                           (std::size_t(frame[6] & 0x7F) << 7) | std::size_t(frame[7] & 0x7F)
                     : (std::size_t(frame[4]) << 24) | (std::size_t(frame[5]) << 16) | (std::size_t(frame[6]) << 8) |
                           std::size_t(frame[7]);
    if (length == 0 || length > size - at - 10) return;
    const std::uint8_t* content = frame + 10;
    const auto text = [](const std::uint8_t* from, std::size_t n) {
      std::string out(reinterpret_cast<const char*>(from), n);
      if (const std::size_t end = out.find('\0'); end != std::string::npos) out.resize(end);
      return out;
    };
    if (content[0] == 0 && std::memcmp(frame, "TALB", 4) == 0) index.album = text(content + 1, length - 1);
    if (content[0] == 0 && std::memcmp(frame, "COMM", 4) == 0 && length >= 5) {
      // Language (3), a description ended by 0, then the text.
      const std::uint8_t* rest = content + 4;
      const std::size_t left = length - 4;
      const auto* zero = static_cast<const std::uint8_t*>(std::memchr(rest, 0, left));
      if (zero != nullptr) index.comment = text(zero + 1, left - static_cast<std::size_t>(zero + 1 - rest));
    }
    at += 10 + length;
  }
}

// Indexes the frames from `at` on; `index` holds what came before (nothing for a whole file).
void ScanFrom(const std::string& path, int fd, std::uint64_t at, Mp3Index& index) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  FileWindow data(fd);
  bool first = at == 0;  // the encoder's Info frame may come first
  std::uint64_t end = static_cast<std::uint64_t>(info.st_size);
  if (at == 0) {
    if (const std::uint8_t* tag = data.At(0, 10); tag != nullptr && std::memcmp(tag, "ID3", 3) == 0) {
      const std::size_t size = (std::size_t(tag[6] & 0x7F) << 21) | (std::size_t(tag[7] & 0x7F) << 14) |
                               (std::size_t(tag[8] & 0x7F) << 7) | std::size_t(tag[9] & 0x7F);
      at = 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
      // A plain tag (no unsynchronisation, no extended header) of a sane size: its station texts.
      const int version = tag[3];
      if ((version == 3 || version == 4) && (tag[5] & 0xC0) == 0 && size <= 65536)
        if (const std::uint8_t* body = data.At(10, size); body != nullptr) ReadStationTexts(body, size, version, index);
    }
  }
  if (end >= 128 && end - 128 >= at) {
    if (const std::uint8_t* tag = data.At(end - 128, 3); tag != nullptr && std::memcmp(tag, "TAG", 3) == 0) end -= 128;
  }

  // A frame counts when the next one follows it (or it ends the data exactly).
  const auto frameAt = [&](std::uint64_t pos) -> std::optional<FrameHeader> {
    if (pos + 4 > end) return std::nullopt;
    const std::uint8_t* p = data.At(pos, 4);
    if (p == nullptr) return std::nullopt;
    const auto header = ParseFrameHeader(p);
    if (!header || pos + static_cast<std::uint64_t>(header->size) > end) return std::nullopt;
    const std::uint64_t next = pos + static_cast<std::uint64_t>(header->size);
    if (next + 4 > end) return header;
    const std::uint8_t* q = data.At(next, 4);
    const auto following = q != nullptr ? ParseFrameHeader(q) : std::nullopt;
    if (!following || !SameStream(*header, *following)) return std::nullopt;
    return header;
  };

  while (at + 4 <= end) {
    auto header = frameAt(at);
    if (!header) {
      // A frame of the stream that the file ends inside: being written, or cut
      // off when the encoder died. Not damage; a later scan goes on from here.
      if (const std::uint8_t* p = data.At(at, 4); p != nullptr) {
        const auto begun = ParseFrameHeader(p);
        if (begun && at + static_cast<std::uint64_t>(begun->size) > end &&
            (index.frames.empty() || SameStream(*begun, *ParseFrameHeader(index.header)))) {
          index.partialTail = end - at;
          break;
        }
      }
      std::uint64_t next = at + 1;
      while (next + 4 <= end && !frameAt(next)) ++next;
      if (!first || next + 4 <= end) {
        index.notes.push_back(path + ": " + std::to_string(next - at) + " damaged bytes at byte " + std::to_string(at) +
                              " skipped");
      }
      // Between two frames, the damaged bytes stand for audio: as many frames as
      // the frames before them take on average.
      if (!index.frames.empty() && next + 4 <= end) {
        const Mp3Index::Frame& last = index.frames.back();
        const std::uint64_t skipped = next - (last.offset + last.size);
        const double mean =
            static_cast<double>(last.offset + last.size - index.frames.front().offset) / double(index.frames.size());
        const auto missing = static_cast<std::uint32_t>(std::llround(double(skipped) / mean));
        if (missing > 0) index.holes.push_back({index.frames.size(), missing});
      }
      at = next;
      continue;
    }
    if (!index.frames.empty() && !SameStream(*header, *ParseFrameHeader(index.header))) {
      index.notes.push_back(path + ": a frame of another format at byte " + std::to_string(at) + " skipped");
      at += static_cast<std::uint64_t>(header->size);
      index.scannedTo = at;
      index.notesScanned = index.notes.size();
      continue;
    }
    const std::uint8_t* frame = data.At(at, static_cast<std::size_t>(header->size));
    if (frame == nullptr) break;  // the file shrank under the scan
    if (first) {
      first = false;
      const int tag = InfoTagAt(frame, *header);
      if (tag >= 0) {
        // The encoder's delay and padding sit 21 bytes into its extension after the tag.
        const std::uint8_t* p = frame + tag;
        const std::uint32_t flags = BigEndian32(p + 4);
        int lame =
            tag + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
        if (lame + 24 <= header->size) {
          const std::uint8_t* q = frame + lame + 21;
          index.encoderDelay = (q[0] << 4) | (q[1] >> 4);
          index.encoderPadding = ((q[1] & 0x0F) << 8) | q[2];
        }
        at += static_cast<std::uint64_t>(header->size);
        index.scannedTo = at;
        index.notesScanned = index.notes.size();
        continue;
      }
    }
    if (index.frames.empty()) {
      std::memcpy(index.header, frame, 4);
      index.format = {header->sampleRate, header->channels, header->bitRate};
      index.samplesPerFrame = header->samplesPerFrame;
      index.version = header->version;
    }
    // main_data_begin: the first 9 bits (MPEG-1) or 8 bits (MPEG-2, 2.5) after the header and its CRC.
    const std::uint8_t* side = frame + 4 + (header->crc ? 2 : 0);
    const auto reservoir = static_cast<std::uint16_t>(header->version == 1 ? (side[0] << 1) | (side[1] >> 7) : side[0]);
    index.frames.push_back({at, static_cast<std::uint32_t>(header->size), reservoir});
    at += static_cast<std::uint64_t>(header->size);
    index.scannedTo = at;
    index.notesScanned = index.notes.size();
  }
}

Mp3Index Finish(const std::string& path, Mp3Index index) {
  index.ok = !index.frames.empty();
  index.error = index.ok ? "" : path + " holds no MP3 audio";
  return index;
}

}  // namespace

Mp3Index ScanMp3(int fd, const std::string& name) {
  Mp3Index index;
  ScanFrom(name, fd, 0, index);
  return Finish(name, std::move(index));
}

Mp3Index ScanMp3(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    Mp3Index index;
    index.error = "cannot read " + path;
    return index;
  }
  Mp3Index index = ScanMp3(fd, path);
  ::close(fd);
  return index;
}

Mp3Index ScanMp3Growth(int fd, const std::string& name, const Mp3Index& before) {
  if (before.scannedTo == 0) return ScanMp3(fd, name);
  Mp3Index index = before;
  // Notes about the bytes after the last whole frame (a frame still being written) are made again.
  index.notes.resize(before.notesScanned);
  index.partialTail = 0;
  ScanFrom(name, fd, before.scannedTo, index);
  return Finish(name, std::move(index));
}

namespace {

// A header of the index's stream at the given bit rate, without CRC or padding;
// empty when the index holds no audio frame (no header to follow) or the stream
// has no such bit rate.
std::vector<std::uint8_t> EmptyFrame(const Mp3Index& like, int bitRate) {
  const int bitIndex = BitRateIndex(like.version, bitRate);
  if (bitIndex < 0) return {};
  std::uint8_t header[4];
  std::memcpy(header, like.header, 4);
  header[1] |= 1;  // no CRC
  header[2] = static_cast<std::uint8_t>((bitIndex << 4) | (header[2] & 0x0C));
  header[3] &= 0xCF;  // no mode extension: the zero side information codes nothing
  const std::optional<FrameHeader> parsed = ParseFrameHeader(header);
  if (!parsed) return {};
  std::vector<std::uint8_t> frame(header, header + 4);
  frame.resize(static_cast<std::size_t>(parsed->size), 0);
  return frame;
}

}  // namespace

std::vector<std::uint8_t> SilentFrame(const Mp3Index& like) { return EmptyFrame(like, like.format.bitRate); }

std::uint16_t Crc16(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ data[i]);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

std::vector<std::uint8_t> InfoFrame(const Mp3Index& like, const StreamFacts& facts) {
  const std::optional<FrameHeader> first = ParseFrameHeader(like.header);
  if (!first) return {};
  const int sideInfo = first->sideInfoSize;
  // Header, side information, the tag (name, flags, frames, bytes, seek table,
  // quality) and the 36 bytes of the LAME extension.
  const int needed = 4 + sideInfo + 120 + 36;
  // The recording's own bit rate when the tag fits in its frame, else the lowest that holds it.
  int bitRate = like.format.bitRate;
  for (int i = 1; i < 15 && static_cast<int>(EmptyFrame(like, bitRate).size()) < needed; ++i) {
    bitRate = (like.version == 1 ? kBitRates1 : kBitRates2)[i];
  }
  std::vector<std::uint8_t> frame = EmptyFrame(like, bitRate);
  if (static_cast<int>(frame.size()) < needed) return {};
  const std::uint64_t total = frame.size() + facts.bytes;
  std::uint8_t* p = frame.data() + 4 + sideInfo;
  std::copy_n(facts.constantBitRate ? "Info" : "Xing", 4, p);
  PutBigEndian32(p + 4, 0xF);  // frames, bytes, seek table, quality
  PutBigEndian32(p + 8, facts.frames);
  PutBigEndian32(p + 12, static_cast<std::uint32_t>(total));
  std::copy_n(facts.seek, 100, p + 16);
  PutBigEndian32(p + 116, 0);
  // The LAME extension: the frames are lame's, so its name; the method (1: constant bit
  // rate, 0: unknown), the bit rate, delay and padding, the stream's length and the CRC.
  std::uint8_t* lame = p + 120;
  std::copy_n("LAME3.100", 9, lame);
  lame[9] = facts.constantBitRate ? 1 : 0;
  lame[20] = static_cast<std::uint8_t>(std::min(like.format.bitRate, 255));
  const int delay = std::clamp(facts.delay, 0, 4095), padding = std::clamp(facts.padding, 0, 4095);
  lame[21] = static_cast<std::uint8_t>(delay >> 4);
  lame[22] = static_cast<std::uint8_t>(((delay & 0x0F) << 4) | (padding >> 8));
  lame[23] = static_cast<std::uint8_t>(padding & 0xFF);
  PutBigEndian32(lame + 28, static_cast<std::uint32_t>(total));
  const std::size_t covered = static_cast<std::size_t>(lame + 34 - frame.data());
  const std::uint16_t crc = Crc16(frame.data(), covered);
  lame[34] = static_cast<std::uint8_t>(crc >> 8);
  lame[35] = static_cast<std::uint8_t>(crc & 0xFF);
  return frame;
}

std::vector<std::uint8_t> Id3Tag(const std::vector<std::pair<std::string, std::string>>& textFrames,
                                 const std::string& comment) {
  std::vector<std::uint8_t> body;
  const auto addFrame = [&body](const char* id, const std::vector<std::uint8_t>& content) {
    body.insert(body.end(), id, id + 4);
    std::uint8_t size[4];
    PutBigEndian32(size, static_cast<std::uint32_t>(content.size()));
    body.insert(body.end(), size, size + 4);
    body.push_back(0);
    body.push_back(0);
    body.insert(body.end(), content.begin(), content.end());
  };
  for (const auto& [id, text] : textFrames) {
    std::vector<std::uint8_t> content{0};  // ISO-8859-1: the tags are plain ASCII
    content.insert(content.end(), text.begin(), text.end());
    addFrame(id.c_str(), content);
  }
  std::vector<std::uint8_t> content{0, 'e', 'n', 'g', 0};  // language, an empty description
  content.insert(content.end(), comment.begin(), comment.end());
  addFrame("COMM", content);
  std::vector<std::uint8_t> tag{'I', 'D', '3', 3, 0, 0};
  const std::uint32_t size = static_cast<std::uint32_t>(body.size());
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(std::uint8_t((size >> shift) & 0x7F));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

}  // namespace clip
