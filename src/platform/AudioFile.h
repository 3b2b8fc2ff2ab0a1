// Reading a piece of audio from a file of any format FFmpeg's libraries decode (WAV,
// MP3, FLAC, Ogg, AAC, ...): its first audio stream, mixed down to mono 16-bit at a
// rate asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace platform {

struct DecodedFile {
  Result result;  // a failure says what is wrong with the file
  std::vector<std::int16_t> samples;
  double seconds = 0;
};

// Files past `maxSeconds` of audio are refused.
DecodedFile DecodeToMono(const std::string& path, int rate, double maxSeconds);

}  // namespace platform
