// The loudness figures file, loudness.bin in each day folder beside the recordings:
// frames of up to ten steps (about a second each), appended as they are measured.
// Every frame carries its own time, format and CRC-32, so a reader needs nothing
// else, and a torn or damaged frame is skipped without losing the ones after it.
// The byte layout is in the README ("The loudness figures").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loudness/LoudnessMeter.h"

namespace loudness {

inline constexpr const char* kFiguresFileName = "loudness.bin";
inline constexpr std::size_t kStepsPerFrame = 10;

// One frame of `count` steps (1 to 255), all of one stream and format: its time is
// the first step's, and its "continues" and "writing" flags are the first step's
// (the steps after it in a frame always follow it).
std::string EncodeFrame(const Step* steps, std::size_t count, std::uint32_t sampleRate);
// The bytes of a frame of `count` steps of `channels` channels.
std::size_t FrameBytes(std::size_t count, int channels);

struct Figures {
  std::vector<Step> steps;  // in file order
  std::vector<std::uint32_t> sampleRates;  // each frame's, for the steps in order (one per step)
  std::vector<std::string> notes;          // damaged stretches skipped
};
// Decodes the frames of a figures file from its bytes given piece by piece (a file
// read in chunks): every step of each whole frame goes to the handler in file order.
// A damaged stretch is searched byte by byte for the next frame and noted (`name`,
// the byte offset from where the first bytes fed stand in the file, the count); a
// last frame cut short is left out quietly. At most one frame of the largest size
// (4 KB) is held between pieces.
class FrameDecoder {
 public:
  using StepHandler = std::function<void(const Step& step, std::uint32_t sampleRate)>;
  FrameDecoder(std::string name, StepHandler each, std::vector<std::string>* notes, std::uint64_t offset = 0);
  void Feed(const char* data, std::size_t size);
  // The end of the bytes: what is left is decoded.
  void Finish();

 private:
  void Decode(bool atEnd);
  std::string name_;
  StepHandler each_;
  std::vector<std::string>* notes_;
  std::string pending_;
  std::uint64_t offset_ = 0;  // of pending_'s first byte
  std::uint64_t damagedFrom_ = 0;
  std::size_t damaged_ = 0;
};

// The first whole frame in bytes (its CRC checked): where it begins, its length and
// its first step's time; nothing when the bytes hold none.
struct FoundFrame {
  std::size_t offset = 0;
  std::size_t bytes = 0;
  double time = 0;
};
std::optional<FoundFrame> FindFrame(std::string_view bytes);
// The bytes of the largest frame (255 steps of two channels).
std::size_t LargestFrameBytes();

// Reads the frames of a figures file's bytes; `name` is for the notes.
Figures DecodeFigures(std::string_view bytes, const std::string& name);

// The steps of every day folder of `logFolder` (which ends with "/") that can hold
// figures of [from, to), in time order. `progress`, when given, is told each day
// folder as it is read.
Figures LoadFigures(const std::string& logFolder, double from, double to,
                    const std::function<void(const std::string& day)>& progress = {});

}  // namespace loudness
