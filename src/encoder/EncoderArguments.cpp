// The lame argument list and the output name of a recording.
#include "encoder/EncoderArguments.h"

#include <cstdio>

#include "storage/RecordingNames.h"

namespace {

// Zero-padded decimal text of a value, at least `width` digits.
std::string Padded(int value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

}  // namespace

std::string SampleRateText(std::uint32_t samplesPerSecond) {
  std::string text = std::to_string(samplesPerSecond / 1000);
  std::string fraction = Padded(static_cast<int>(samplesPerSecond % 1000), 3);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

std::vector<std::string> EncoderArguments(const conv::LocalDateTime& start, int channels,
                                          std::uint32_t samplesPerSecond, std::int16_t bitRate,
                                          const std::string& outputPath) {
  const std::string year = Padded(start.year, 4);
  const std::string date = names::DayFolderName(start);
  const std::string time = names::TimeText(start);
  const char* mode = channels == 1 ? "m" : (bitRate <= 128 ? "j" : "s");
  // lame reads raw input as little-endian already; the pipe carries little-endian PCM.
  // Every tag text is ASCII, so the ID3v2 frames are written in Latin-1: lame's
  // default UTF-16 comment frame (an empty description without a byte-order
  // mark) is dropped by ffmpeg and everything built on it.
  return {"-r",
          "--little-endian",
          "-h",
          "-s",
          SampleRateText(samplesPerSecond),
          "-b",
          std::to_string(bitRate),
          "-m",
          mode,
          "--id3v2-latin1",
          "--ta",
          "Date:_" + date,
          "--tt",
          "Time:_" + time,
          "--tl",
          kAlbumName,
          "--tc",
          kStationWebAddress,
          "--ty",
          year,
          "--tg",
          "Soundtrack",
          "-",
          outputPath};
}

std::string FreeOutputPath(const std::string& dayFolder, const conv::LocalDateTime& start,
                           const std::function<bool(const std::string&)>& taken) {
  std::string candidate = dayFolder + names::RecordingFileName(start, 0);
  for (int suffix = 1; taken(candidate); ++suffix) candidate = dayFolder + names::RecordingFileName(start, suffix);
  return candidate;
}
