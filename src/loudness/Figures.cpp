// Frame encoding: little-endian fields, levels in hundredths of a dB, the power as a
// 32-bit float; zlib's CRC-32 over each frame.
#include "loudness/Figures.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <numeric>

#include "platform/FolderListing.h"
#include "storage/RecordingNames.h"

namespace loudness {
namespace {

// Packs runs of loudness steps into binary frames closed by a CRC, and reads them back even from
// damaged or unfinished files. EncodeFrame builds a frame; FrameDecoder gathers bytes in pieces of
// any size, finds the frames and hands each step to a callback. DecodeFigures runs a decoder over
// bytes in memory, and LoadFigures does so for a range of day folders and merges the steps by
// time. The offsets read in FindFrame and Decode must match the order in which EncodeFrame writes.
// Finish must follow the last Feed, because Feed holds back the tail.
constexpr std::uint8_t kMagic0 = 'Q';
constexpr std::uint8_t kMagic1 = 'L';
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 20;
constexpr std::size_t kCrcBytes = 4;
constexpr std::uint8_t kFlagContinues = 1;
constexpr std::uint8_t kFlagWriting = 2;
// Marks "no level". Centibels clamps real levels to -32767 at the lowest, so none of them can
// collide with it.
constexpr std::int16_t kNoCentibels = -32768;

// Per step 4 bytes of energy and two 2-byte levels, then two 2-byte peaks per channel: 12 bytes
// for mono, 16 for stereo.
std::size_t StepBytes(int channels) { return 8 + 4 * static_cast<std::size_t>(channels); }

void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void Put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Starts from the highest byte, undoing the low-byte-first order of the Put functions. It checks
// no bounds; the caller must have `bytes` bytes at hand.
std::uint64_t Get(const unsigned char* at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

// -23.04 becomes -2304, and levels are limited to ±327.67. Anything at or below half of kNoLevel
// counts as no level, so the test does not need an exact match.
std::uint16_t Centibels(double level) {
  if (level <= kNoLevel / 2 || !std::isfinite(level)) return static_cast<std::uint16_t>(kNoCentibels);
  const double c = std::clamp(std::round(level * 100.0), -32767.0, 32767.0);
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(c));
}
// The step through int16_t restores the sign: raw 63232 is -2304, so -23.04.
double Level(std::uint64_t raw) {
  const auto c = static_cast<std::int16_t>(static_cast<std::uint16_t>(raw));
  return c == kNoCentibels ? kNoLevel : c / 100.0;
}

// 2026-12-20 becomes 20261220. Keys order as their dates do, but their difference is not a number
// of days.
int DayKey(int year, int month, int day) { return year * 10000 + month * 100 + day; }

int LocalDayKey(double time) {
  const auto t = static_cast<std::time_t>(std::floor(time));
  std::tm local{};
  localtime_r(&t, &local);
  return DayKey(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::uint32_t Crc(const unsigned char* data, std::size_t bytes) {
  return static_cast<std::uint32_t>(crc32(0L, data, static_cast<uInt>(bytes)));
}

}  // namespace

// Ten mono steps take 20 + 10 * 12 + 4 = 144 bytes.
std::size_t FrameBytes(std::size_t count, int channels) {
  return kHeaderBytes + count * StepBytes(channels) + kCrcBytes;
}

// The count is stored in one byte, so 0 or more than 255 steps give an empty string. Channels,
// start time and flags are taken from the first step alone; the steps passed must share them and
// lie 0.1 seconds apart, as the decoder works out later times from the first.
std::string EncodeFrame(const Step* steps, std::size_t count, std::uint32_t sampleRate) {
  std::string out;
  if (count == 0 || count > 255) return out;
  const int channels = std::clamp(steps[0].channels, 1, kMaxChannels);
  out.reserve(FrameBytes(count, channels));
  out.push_back(static_cast<char>(kMagic0));
  out.push_back(static_cast<char>(kMagic1));
  out.push_back(static_cast<char>(kVersion));
  out.push_back(static_cast<char>(channels));
  Put32(out, sampleRate);
  Put64(out, static_cast<std::uint64_t>(std::llround(steps[0].time * 1e9)));
  out.push_back(static_cast<char>(count));
  out.push_back(static_cast<char>((steps[0].continues ? kFlagContinues : 0) | (steps[0].writing ? kFlagWriting : 0)));
  // Two zero bytes bring the header to its 20: 4 + 4 + 8 + 1 + 1 + 2.
  Put16(out, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const Step& s = steps[i];
    Put32(out, std::bit_cast<std::uint32_t>(static_cast<float>(s.energy)));
    Put16(out, Centibels(s.maxMomentary));
    Put16(out, Centibels(s.maxShortTerm));
    for (int c = 0; c < channels; ++c) {
      Put16(out, Centibels(s.samplePeak[c]));
      Put16(out, Centibels(s.truePeak[c]));
    }
  }
  // The CRC covers header and steps, so it has to be added last.
  Put32(out, Crc(reinterpret_cast<const unsigned char*>(out.data()), out.size()));
  return out;
}

std::size_t LargestFrameBytes() { return FrameBytes(255, kMaxChannels); }

// Gives the place, length and start time of the first frame whose CRC holds. A header that fails
// moves the search on by a single byte, since a real frame may begin inside the bytes it claimed.
std::optional<FoundFrame> FindFrame(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  for (std::size_t at = 0; at + kHeaderBytes <= size; ++at) {
    if (data[at] != kMagic0 || data[at + 1] != kMagic1 || data[at + 2] != kVersion ||
        (data[at + 3] != 1 && data[at + 3] != 2) || data[at + 16] == 0)
      continue;
    const std::size_t frameBytes = FrameBytes(data[at + 16], data[at + 3]);
    if (size - at < frameBytes ||
        Crc(data + at, frameBytes - kCrcBytes) != static_cast<std::uint32_t>(Get(data + at + frameBytes - 4, 4)))
      continue;
    return FoundFrame{at, frameBytes, static_cast<double>(static_cast<std::int64_t>(Get(data + at + 8, 8))) / 1e9};
  }
  return std::nullopt;
}

FrameDecoder::FrameDecoder(std::string name, StepHandler each, std::vector<std::string>* notes,
                           std::uint64_t offset)
    : name_(std::move(name)), each_(std::move(each)), notes_(notes), offset_(offset) {}

void FrameDecoder::Feed(const char* data, std::size_t size) {
  pending_.append(data, size);
  Decode(false);
}

void FrameDecoder::Finish() { Decode(true); }

void FrameDecoder::Decode(bool atEnd) {
  // A header is taken only with its frame's CRC; a damaged stretch is searched byte by
  // byte for the next frame. Bytes are looked at only while a whole frame of the
  // largest size is at hand (or the file has ended), so the pieces the bytes came in
  // never change what is read.
  const auto* data = reinterpret_cast<const unsigned char*>(pending_.data());
  const std::size_t size = pending_.size();
  const std::size_t largest = LargestFrameBytes();
  std::size_t at = 0;
  // Turns a run of bad bytes into one note and resets the count; it does nothing when no damage is
  // pending.
  const auto noteDamage = [&]() {
    if (damaged_ == 0) return;
    if (notes_ != nullptr)
      notes_->push_back(name_ + ": " + std::to_string(damaged_) + " damaged bytes at offset " +
                        std::to_string(damagedFrom_) + " skipped");
    damaged_ = 0;
  };
  while (at < size && (atEnd || size - at >= largest)) {
    bool good = false;
    // Stays 0 unless the header looks right, which is how a frame cut short is told from plain
    // damage below.
    std::size_t frameBytes = 0;
    if (size - at >= kHeaderBytes && data[at] == kMagic0 && data[at + 1] == kMagic1 && data[at + 2] == kVersion &&
        (data[at + 3] == 1 || data[at + 3] == 2) && data[at + 16] > 0) {
      const int channels = data[at + 3];
      frameBytes = FrameBytes(data[at + 16], channels);
      good = size - at >= frameBytes &&
             Crc(data + at, frameBytes - kCrcBytes) == static_cast<std::uint32_t>(Get(data + at + frameBytes - 4, 4));
    }
    // A last frame cut short is the one being written (or torn by a hard stop): left out quietly.
    if (!good && frameBytes > 0 && size - at < frameBytes && damaged_ == 0) {
      // Going to the end drops the unfinished frame without counting its bytes as damage.
      at = size;
      break;
    }
    if (!good) {
      // offset_ is the position of pending_'s first byte, so the note gives a position in the
      // whole input and not in the buffer.
      if (damaged_ == 0) damagedFrom_ = offset_ + at;
      ++damaged_;
      ++at;
      continue;
    }
    noteDamage();
    const unsigned char* f = data + at;
    const int channels = f[3];
    const auto rate = static_cast<std::uint32_t>(Get(f + 4, 4));
    const double time = static_cast<double>(static_cast<std::int64_t>(Get(f + 8, 8))) / 1e9;
    const std::size_t count = f[16];
    const std::uint8_t flags = f[17];
    const unsigned char* s = f + kHeaderBytes;
    for (std::size_t i = 0; i < count; ++i, s += StepBytes(channels)) {
      Step step;
      // Only the frame's start is stored: step 3 of a frame begun at 100.0 gets 100.3.
      step.time = time + static_cast<double>(i) * 0.1;
      step.channels = channels;
      step.energy = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(Get(s, 4))));
      // A matching CRC only shows that the bytes are as written, so an energy that is not finite
      // or is negative is still set to 0.
      if (!std::isfinite(step.energy) || step.energy < 0) step.energy = 0;
      step.maxMomentary = Level(Get(s + 4, 2));
      step.maxShortTerm = Level(Get(s + 6, 2));
      for (int c = 0; c < channels; ++c) {
        const std::size_t field = 8 + 4 * static_cast<std::size_t>(c);
        step.samplePeak[c] = Level(Get(s + field, 2));
        step.truePeak[c] = Level(Get(s + field + 2, 2));
      }
      // Steps after the first follow on within their frame by definition; only the first depends
      // on the stored flag. The writing flag applies to the whole frame.
      step.continues = i > 0 || (flags & kFlagContinues) != 0;
      step.writing = (flags & kFlagWriting) != 0;
      // The callback must not feed this same decoder: pending_ could move while `data` still
      // points into it.
      each_(step, rate);
    }
    at += frameBytes;
  }
  // Before the end, the damage count is kept between calls, so a bad stretch that spans several
  // pieces still gives one note.
  if (atEnd) noteDamage();
  pending_.erase(0, at);
  offset_ += at;
}

// steps and sampleRates grow together, so the same index in both belongs to one step.
Figures DecodeFigures(std::string_view bytes, const std::string& name) {
  Figures figures;
  FrameDecoder decoder(
      name,
      [&figures](const Step& step, std::uint32_t rate) {
        figures.steps.push_back(step);
        figures.sampleRates.push_back(rate);
      },
      &figures.notes);
  decoder.Feed(bytes.data(), bytes.size());
  decoder.Finish();
  return figures;
}

// Whole days are loaded and the steps are not cut to `from` and `to`, so the result can hold steps
// outside the range.
Figures LoadFigures(const std::string& logFolder, double from, double to,
                    const std::function<void(const std::string& day)>& progress) {
  Figures all;
  // A frame is filed under the day of its first step: the day before FROM may hold
  // the first seconds after its midnight.
  const int firstKey = LocalDayKey(from - 86400.0);
  const int lastKey = LocalDayKey(to);
  std::vector<std::string> days;
  for (const std::string& name : platform::ListFolder(logFolder).names) {
    const auto day = names::ParseDayFolderName(name);
    if (!day) continue;
    const int key = DayKey(day->year, day->month, day->day);
    if (key >= firstKey && key <= lastKey) days.push_back(name);
  }
  std::sort(days.begin(), days.end());
  for (const std::string& day : days) {
    if (progress) progress(day);
    // logFolder must end with a slash, as none is added here.
    const std::string path = logFolder + day + "/" + kFiguresFileName;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A day without a figures file is passed over without a note.
    if (file == nullptr) continue;
    std::string bytes;
    char chunk[65536];
    for (std::size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
    std::fclose(file);
    Figures figures = DecodeFigures(bytes, path);
    all.steps.insert(all.steps.end(), figures.steps.begin(), figures.steps.end());
    all.sampleRates.insert(all.sampleRates.end(), figures.sampleRates.begin(), figures.sampleRates.end());
    all.notes.insert(all.notes.end(), figures.notes.begin(), figures.notes.end());
  }
  // In time order (a clock set back writes later frames with earlier times).
  std::vector<std::size_t> order(all.steps.size());
  // Indexes are sorted instead of the steps, so that steps and sampleRates can be put in the same
  // new order. The stable sort keeps steps of equal time in the order they were read.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&all](std::size_t a, std::size_t b) { return all.steps[a].time < all.steps[b].time; });
  Figures sorted;
  sorted.notes = std::move(all.notes);
  sorted.steps.reserve(order.size());
  sorted.sampleRates.reserve(order.size());
  for (const std::size_t i : order) {
    sorted.steps.push_back(all.steps[i]);
    sorted.sampleRates.push_back(all.sampleRates[i]);
  }
  return sorted;
}

}  // namespace loudness
