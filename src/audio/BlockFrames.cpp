// Fixed-size fields first, the title's length before it, the samples last (their
// count is what is left of the payload).
#include "audio/BlockFrames.h"

#include <cstring>

namespace {

// Packs each sink call into a byte string and, at the other end, unpacks it and makes the same
// call on a sink. No field is labelled, so the Put and Get sequences must agree in order and
// width, and a change to one needs the same change to the other. Replay checks a payload's size
// before reading it, with one position that moves on through the Get calls.
constexpr std::size_t kFormatBytes = 8;
constexpr std::size_t kLossBytes = 17;
// Comes to 54 bytes: the format, first frame, two times, settled flag, loss and title length. A
// new fixed field must be counted here, because Replay's size check rests on this sum.
constexpr std::size_t kBlockFixedBytes = kFormatBytes + 8 + 8 + 8 + 1 + kLossBytes + 4;

template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Checks no bounds, so the caller must have made sure of the size. The copy also allows for values
// that are not aligned in the payload.
template <typename T>
T Get(std::string_view bytes, std::size_t& at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  at += sizeof(T);
  return value;
}

void PutFormat(std::string& out, const AudioFormat& format) {
  Put(out, format.rate);
  Put(out, format.channels);
  Put(out, format.frameBytes);
}

AudioFormat GetFormat(std::string_view bytes, std::size_t& at) {
  AudioFormat format;
  format.rate = Get<std::uint32_t>(bytes, at);
  format.channels = Get<std::uint16_t>(bytes, at);
  format.frameBytes = Get<std::uint16_t>(bytes, at);
  return format;
}

void PutLoss(std::string& out, const AudioLoss& loss) {
  Put(out, loss.frames);
  Put(out, loss.backFrames);
  // Overrun is bit 1 and stream bit 2, so both together are written as 3.
  Put(out, static_cast<std::uint8_t>((loss.overrun ? 1 : 0) | (loss.stream ? 2 : 0)));
}

AudioLoss GetLoss(std::string_view bytes, std::size_t& at) {
  AudioLoss loss;
  loss.frames = Get<std::int64_t>(bytes, at);
  loss.backFrames = Get<std::int64_t>(bytes, at);
  const auto flags = Get<std::uint8_t>(bytes, at);
  loss.overrun = (flags & 1) != 0;
  loss.stream = (flags & 2) != 0;
  return loss;
}

}  // namespace

std::string FormatPayload(const AudioFormat& format) {
  std::string out;
  PutFormat(out, format);
  return out;
}

std::string LossPayload(const AudioLoss& loss) {
  std::string out;
  PutLoss(out, loss);
  return out;
}

std::string BlockPayload(const AudioBlock& block) {
  std::string out;
  out.reserve(kBlockFixedBytes + block.title.size() + block.samples.size_bytes());
  PutFormat(out, block.format);
  Put(out, block.firstFrame);
  Put(out, block.capturedAt.ns);
  Put(out, block.endsAt.ns);
  Put(out, static_cast<std::uint8_t>(block.settled ? 1 : 0));
  PutLoss(out, block.lossBefore);
  Put(out, static_cast<std::uint32_t>(block.title.size()));
  out.append(block.title);
  out.append(reinterpret_cast<const char*>(block.samples.data()), block.samples.size_bytes());
  return out;
}

bool SinkCallReplay::Replay(std::uint32_t kind, std::string_view payload, AudioSink& sink) {
  std::size_t at = 0;
  switch (static_cast<SinkCall>(kind)) {
    case SinkCall::kBegin:
      if (payload.size() != kFormatBytes) return false;
      sink.Begin(GetFormat(payload, at));
      return true;
    case SinkCall::kGap:
      if (payload.size() != kLossBytes) return false;
      sink.Gap(GetLoss(payload, at));
      return true;
    case SinkCall::kEnd:
      if (!payload.empty()) return false;
      sink.End();
      return true;
    case SinkCall::kBlock:
      break;
    default:
      return false;
  }
  if (payload.size() < kBlockFixedBytes) return false;
  AudioBlock block;
  block.format = GetFormat(payload, at);
  block.firstFrame = Get<std::int64_t>(payload, at);
  block.capturedAt.ns = Get<std::int64_t>(payload, at);
  block.endsAt.ns = Get<std::int64_t>(payload, at);
  block.settled = Get<std::uint8_t>(payload, at) != 0;
  block.lossBefore = GetLoss(payload, at);
  const auto titleBytes = Get<std::uint32_t>(payload, at);
  // The first test keeps the unsigned subtraction in the second from wrapping. With 63 bytes, 9
  // follow the fixed fields: a title of 5 leaves 4, two samples, while a title of 10 is refused.
  if (payload.size() - at < titleBytes || (payload.size() - at - titleBytes) % sizeof(std::int16_t) != 0) return false;
  title_.assign(payload.substr(at, titleBytes));
  at += titleBytes;
  // Copied rather than viewed in place, since a title of odd length leaves the samples at an odd
  // offset. The sink's views point into these members and hold only until the next block is
  // replayed.
  samples_.resize((payload.size() - at) / sizeof(std::int16_t));
  if (!samples_.empty()) std::memcpy(samples_.data(), payload.data() + at, samples_.size() * sizeof(std::int16_t));
  if (block.format.channels == 0 || samples_.size() % block.format.channels != 0) return false;
  block.samples = samples_;
  block.title = title_;
  // The sink's answer is not passed on: true from Replay means that the payload was well formed,
  // not that the sink took the block.
  sink.Take(block);
  return true;
}
