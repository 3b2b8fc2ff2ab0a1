// The capture stream's sink calls (Begin, Gap, a block, End) as the payloads of
// frames through a pipe (platform/FramedPipe), so that a worker process is fed
// exactly what a sink in the logger would be: each block with its format, first
// frame, capture times, the loss before it, its title and its samples. Both ends
// are on one machine, so numbers and samples are in its own byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/AudioBlock.h"

enum class SinkCall : std::uint32_t { kBegin = 1, kGap = 2, kBlock = 3, kEnd = 4 };

std::string FormatPayload(const AudioFormat& format);
std::string LossPayload(const AudioLoss& loss);
std::string BlockPayload(const AudioBlock& block);

// Hands frames' calls on to a sink, keeping the samples of the latest block.
class SinkCallReplay {
 public:
  static bool IsSinkCall(std::uint32_t kind) { return kind >= 1 && kind <= 4; }
  // False for a payload that is not what its kind must be (nothing is called then).
  bool Replay(std::uint32_t kind, std::string_view payload, AudioSink& sink);

 private:
  std::vector<std::int16_t> samples_;
  std::string title_;
};
