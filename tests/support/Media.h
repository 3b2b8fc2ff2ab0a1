// Reading recordings back for tests: decoding an MP3 with ffmpeg (or mpg123) into 16-bit PCM,
// reading its tags and stream facts with ffprobe, and measuring a decoded tone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct DecodedAudio {
  bool ok = false;
  int sampleRate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;  // interleaved
  double Seconds() const {
    return sampleRate > 0 && channels > 0 ? static_cast<double>(samples.size()) / channels / sampleRate : 0;
  }
};

struct StreamFacts {
  bool ok = false;
  int sampleRate = 0;
  int channels = 0;
  int bitRateKbps = 0;
  double durationSeconds = 0;
  std::map<std::string, std::string> tags;  // lower-case keys: artist, title, album, comment, date, genre
  std::string complaints;                   // what ffprobe said on standard error (errors, such as an unreadable tag)
};

// Runs a program with arguments (no shell) and returns its standard output; exit
// code in *status, and its standard error in *standardError (else it is discarded).
std::string RunAndCapture(const std::vector<std::string>& argv, int* status = nullptr,
                          std::string* standardError = nullptr);

DecodedAudio DecodeMp3(const std::string& path);
// The same through mpg123 (libmpg123), a decoder of its own, to compare with ffmpeg's.
DecodedAudio DecodeMp3WithMpg123(const std::string& path);
StreamFacts ProbeMp3(const std::string& path);

// Peak magnitude over all samples (0..32768) and the frequency estimated from
// zero crossings of the first channel where it clearly holds sound.
int PeakOf(const DecodedAudio& audio);
double ToneFrequency(const DecodedAudio& audio);
