// Reads the layout of an MP3 recording from its bytes: the audio format, the
// frame count (from lame's Info header when it has one) and, when asked, where
// every audio frame starts, so that stretches of clock time map to byte ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace web {

struct FrameHeader {
  int sampleRate = 0;
  int channels = 0;
  int bitRate = 0;  // kbit/s
  int samplesPerFrame = 0;
  int bytes = 0;
  int sideInfoBytes = 0;
};

// The MPEG audio Layer III header in the first four bytes, or nothing.
std::optional<FrameHeader> ParseFrameHeader(const unsigned char* bytes);

struct Mp3Layout {
  FrameHeader format;
  std::int64_t frames = 0;                // audio frames (the Info frame not counted)
  std::vector<std::int64_t> frameStarts;  // filled by a full scan only
  std::int64_t audioEnd = 0;              // byte after the last whole frame (full scan)
  double Seconds() const {
    return format.sampleRate == 0 ? 0.0 : static_cast<double>(frames) * format.samplesPerFrame / format.sampleRate;
  }
};

// Reads the file behind a descriptor. A quick scan trusts a non-zero Info
// frame count and reads only the start; a full scan walks every frame (a file
// still being written, or cut off by a crash, has no count yet).
std::optional<Mp3Layout> ScanMp3(int fd, bool full);

}  // namespace web
