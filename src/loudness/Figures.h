// The loudness figures file, loudness.bin in each day folder beside the recordings:
// frames of up to ten steps (about a second each), appended as they are measured.
// Every frame carries its own time, format and CRC-32, so a reader needs nothing
// else, and a torn or damaged frame is skipped without losing the ones after it.
// The byte layout is in the README ("The loudness figures").
#pragma once

#include <cstdint>
#include <functional>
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
// Reads the frames of a figures file's bytes; `name` is for the notes.
Figures DecodeFigures(std::string_view bytes, const std::string& name);

// The steps of every day folder of `logFolder` (which ends with "/") that can hold
// figures of [from, to), in time order. `progress`, when given, is told each day
// folder as it is read.
Figures LoadFigures(const std::string& logFolder, double from, double to,
                    const std::function<void(const std::string& day)>& progress = {});

}  // namespace loudness
