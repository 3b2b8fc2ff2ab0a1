// Little-endian fields, zlib's CRC-32; the layout is the README's table.
#include "fingerprint/PrintFile.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "fingerprint/Fingerprinter.h"

namespace fingerprint {
namespace {

// Turns frames into bytes and finds them again in a file's bytes. EncodeFrame() and DecodePrints()
// must agree on the offsets: mark at 0, version at 2, algorithm at 3, time at 4, item count at 12,
// flags at 13, two zero bytes at 14, items from 16, then the CRC of everything before it. Changing
// one side alone makes existing files unreadable.
constexpr unsigned char kMagic0 = 'Q';
constexpr unsigned char kMagic1 = 'F';
constexpr unsigned char kVersion = 1;
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kCrcBytes = 4;
constexpr unsigned char kFlagContinues = 1;

// Shifting keeps the byte order the same on any machine: 0x0102 in two bytes is written as 02 01.
void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t Get(const unsigned char* data, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(data[i]) << (8 * i);
  return value;
}

std::uint32_t Crc(const unsigned char* data, std::size_t bytes) {
  return static_cast<std::uint32_t>(crc32(0L, data, static_cast<uInt>(bytes)));
}

}  // namespace

// 16 items take 16 + 64 + 4 = 84 bytes, the largest frame of 255 items 1040.
std::size_t FrameBytes(std::size_t items) { return kHeaderBytes + 4 * items + kCrcBytes; }

std::string EncodeFrame(const PrintFrame& frame) {
  std::string out;
  // The count has one byte in the header, so items past the 255th are left out.
  const std::size_t count = frame.items.size() > 255 ? 255 : frame.items.size();
  out.reserve(FrameBytes(count));
  out.push_back(static_cast<char>(kMagic0));
  out.push_back(static_cast<char>(kMagic1));
  out.push_back(static_cast<char>(kVersion));
  out.push_back(static_cast<char>(kAlgorithm));
  // Whole nanoseconds in 64 bits; a double near 1.7e9 s is itself only good to about a quarter of
  // a microsecond.
  Put(out, static_cast<std::uint64_t>(std::llround(frame.time * 1e9)), 8);
  out.push_back(static_cast<char>(count));
  out.push_back(static_cast<char>(frame.continues ? kFlagContinues : 0));
  Put(out, 0, 2);
  for (std::size_t i = 0; i < count; ++i) Put(out, frame.items[i], 4);
  Put(out, Crc(reinterpret_cast<const unsigned char*>(out.data()), out.size()), 4);
  return out;
}

DecodedPrints DecodePrints(std::string_view bytes, const std::string& name) {
  // A header is taken only with its frame's CRC; a damaged stretch is searched byte by
  // byte for the next frame.
  DecodedPrints prints;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  std::size_t damagedFrom = 0;
  std::size_t damaged = 0;
  // Called at the next good frame and at the end, so a stretch gives one note: three stray bytes
  // after an 84-byte frame read "3 damaged bytes at offset 84 skipped".
  const auto noteDamage = [&]() {
    if (damaged == 0) return;
    prints.notes.push_back(name + ": " + std::to_string(damaged) + " damaged bytes at offset " +
                           std::to_string(damagedFrom) + " skipped");
    damaged = 0;
  };
  while (at < size) {
    bool good = false;
    std::size_t frameBytes = 0;
    // The size is tested first, so no header byte is read past the end.
    if (size - at >= kHeaderBytes && data[at] == kMagic0 && data[at + 1] == kMagic1 && data[at + 2] == kVersion &&
        data[at + 3] == kAlgorithm && data[at + 12] > 0) {
      frameBytes = FrameBytes(data[at + 12]);
      // The CRC is computed only once the whole frame is known to lie within the bytes.
      good = size - at >= frameBytes &&
             Crc(data + at, frameBytes - kCrcBytes) == static_cast<std::uint32_t>(Get(data + at + frameBytes - 4, 4));
    }
    // A last frame cut short is the one being written (or torn by a hard stop): left out quietly.
    if (!good && frameBytes > 0 && size - at < frameBytes && damaged == 0) break;
    if (!good) {
      if (damaged == 0) damagedFrom = at;
      ++damaged;
      // One byte, not a frame's length: the count may itself be damaged, and a good frame may
      // start inside the stretch.
      ++at;
      continue;
    }
    noteDamage();
    const unsigned char* f = data + at;
    PrintFrame frame;
    // Read as signed, so a time before 1970 keeps its sign.
    frame.time = static_cast<double>(static_cast<std::int64_t>(Get(f + 4, 8))) / 1e9;
    frame.continues = (f[13] & kFlagContinues) != 0;
    const std::size_t count = f[12];
    frame.items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) frame.items.push_back(static_cast<std::uint32_t>(Get(f + kHeaderBytes + 4 * i, 4)));
    prints.frames.push_back(std::move(frame));
    at += frameBytes;
  }
  noteDamage();
  return prints;
}

// Uses the process's time zone, so the same moment can fall in another folder under another zone.
// Rounding down keeps -0.5 s in the second before 1970 began.
std::string DayFolderOf(double time) {
  const auto seconds = static_cast<std::time_t>(std::floor(time));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

}  // namespace fingerprint
