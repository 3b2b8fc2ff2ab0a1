// The lame argument list and the output name of a recording.
#include "encoder/EncoderArguments.h"

#include <algorithm>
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
                                          const std::string& outputPath, const StationTexts& texts) {
  const std::string year = Padded(start.year, 4);
  // Start-up lets only texts with a Latin-1 form through; any other is the default.
  const auto latin1 = [](const std::string& text, const char* fallback) {
    return !text.empty() && Latin1OfUtf8(text) ? text : std::string(fallback);
  };
  const std::string date = names::DayFolderName(start);
  const std::string time = names::TimeText(start);
  const char* mode = channels == 1 ? "m" : (bitRate <= 128 ? "j" : "s");
  // lame reads raw input as little-endian already; the pipe carries little-endian PCM.
  // The ID3v2 frames are written in Latin-1: lame's default UTF-16 comment frame
  // (an empty description without a byte-order mark) is dropped by ffmpeg and
  // everything built on it. lame reads the texts in its locale's character set
  // and converts them (see EncoderEnvironment).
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
          latin1(texts.album, kAlbumName),
          "--tc",
          latin1(texts.comment, kStationWebAddress),
          "--ty",
          year,
          "--tg",
          "Soundtrack",
          "-",
          outputPath};
}

std::vector<std::pair<std::string, std::string>> EncoderEnvironment(const StationTexts& texts) {
  const auto ascii = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (ascii(texts.album) && ascii(texts.comment)) return {};
  // In the "C" locale (a service's) lame cuts a text at its first byte beyond ASCII.
  return {{"LC_ALL", "C.UTF-8"}};
}

std::string FreeOutputPath(const std::string& dayFolder, const conv::LocalDateTime& start,
                           const std::function<bool(const std::string&)>& taken) {
  std::string candidate = dayFolder + names::RecordingFileName(start, 0);
  for (int suffix = 1; taken(candidate); ++suffix) candidate = dayFolder + names::RecordingFileName(start, suffix);
  return candidate;
}
