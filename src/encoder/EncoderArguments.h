// What the encoder is told, with no state and no file touched: the lame argument
// list of a recording, the sample-rate text lame takes, and the choice of a free
// output name given a test of which names are taken.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "state/Conversions.h"
#include "storage/StationTags.h"

// The encoder's 24 arguments for a recording started at `start` (the output path last),
// with the station's album and comment texts (UTF-8; the defaults where empty or
// without a Latin-1 form), which lame writes in Latin-1.
std::vector<std::string> EncoderArguments(const conv::LocalDateTime& start, int channels,
                                          std::uint32_t samplesPerSecond, std::int16_t bitRate,
                                          const std::string& outputPath, const StationTexts& texts = {});
// What lame's environment needs for the texts: a UTF-8 locale where a text goes
// beyond ASCII, so that lame reads it as UTF-8; nothing otherwise.
std::vector<std::pair<std::string, std::string>> EncoderEnvironment(const StationTexts& texts);
// The sample rate in kHz as the shortest decimal text with a point (11025 -> "11.025").
std::string SampleRateText(std::uint32_t samplesPerSecond);

// The first of <dayFolder>HH-NN-SS.mp3, HH-NN-SS-1.mp3, HH-NN-SS-2.mp3, ... for
// which `taken` is false. `dayFolder` ends with "/".
std::string FreeOutputPath(const std::string& dayFolder, const conv::LocalDateTime& start,
                           const std::function<bool(const std::string&)>& taken);
