// The test signals of EBU Tech 3341 (loudness metering) and Tech 3342 (loudness
// range), generated here from their published definitions: 1 kHz sine tones of given
// levels and durations, in every channel, as 16-bit PCM at any rate. Also a random
// programme of noise at changing levels for comparisons with a meter fed the same audio.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace signals {

inline constexpr double kSilence = std::numeric_limits<double>::quiet_NaN();

struct Segment {
  double seconds = 0;
  double dbfs = kSilence;  // peak level of the sine; kSilence for none
};

// Interleaved frames of the segments in turn; the sine's phase runs on across them.
inline std::vector<std::int16_t> Tones(const std::vector<Segment>& segments, std::uint32_t rate, int channels,
                                       double frequency = 1000.0, double phaseDegrees = 0.0) {
  std::vector<std::int16_t> samples;
  std::int64_t frame = 0;
  for (const Segment& s : segments) {
    const auto frames = static_cast<std::int64_t>(std::llround(s.seconds * rate));
    const double amplitude = std::isnan(s.dbfs) ? 0.0 : std::pow(10.0, s.dbfs / 20.0);
    for (std::int64_t i = 0; i < frames; ++i, ++frame) {
      const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(frame) / rate +
                           phaseDegrees * std::numbers::pi / 180.0;
      const double value = std::clamp(std::round(amplitude * std::sin(phase) * 32768.0), -32768.0, 32767.0);
      for (int c = 0; c < channels; ++c) samples.push_back(static_cast<std::int16_t>(value));
    }
  }
  return samples;
}

// Tech 3341's cases 1-5 and 9-14 (variant 1-20 for 10 and 13, else 0).
inline std::vector<Segment> Ebu3341(int number, int variant = 0) {
  std::vector<Segment> s;
  switch (number) {
    case 1: return {{20, -23}};
    case 2: return {{20, -33}};
    case 3: return {{10, -36}, {60, -23}, {10, -36}};
    case 4: return {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}};
    case 5: return {{20, -26}, {20.1, -20}, {20, -26}};
    case 9:
      for (int i = 0; i < 5; ++i) s.insert(s.end(), {{1.34, -20}, {1.66, -30}});
      return s;
    case 10: return {{(variant - 1) * 0.15, kSilence}, {3, -23}, {1, kSilence}};
    case 11:
      for (int i = 0; i < 20; ++i) s.insert(s.end(), {{i * 0.15, kSilence}, {3, -38.0 + i}, {3 - i * 0.15, kSilence}});
      return s;
    case 12:
      for (int i = 0; i < 25; ++i) s.insert(s.end(), {{0.18, -20}, {0.22, -30}});
      return s;
    case 13: return {{(variant - 1) * 0.02, kSilence}, {0.4, -23}, {1, kSilence}};
    case 14:
      for (int i = 0; i < 20; ++i) s.insert(s.end(), {{i * 0.02, kSilence}, {0.4, -38.0 + i}, {0.4 - i * 0.02, kSilence}});
      return s;
    default: return s;
  }
}

// Tech 3342's cases 1-4 with their expected loudness range (LU, +-1).
inline std::vector<Segment> Ebu3342(int number) {
  switch (number) {
    case 1: return {{20, -20}, {20, -30}};
    case 2: return {{20, -20}, {20, -15}};
    case 3: return {{20, -40}, {20, -20}};
    case 4: return {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}};
    default: return {};
  }
}

// `seconds` of white noise whose level changes every 0.3 to 8 s (between -45 and -8
// dBFS RMS, now and then a second of silence), the same for every seed.
inline std::vector<std::int16_t> Programme(double seconds, std::uint32_t rate, int channels, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-45.0, -8.0), length(0.3, 8.0), unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<std::int16_t> samples;
  const auto total = static_cast<std::int64_t>(seconds * rate);
  std::int64_t frame = 0;
  while (frame < total) {
    const bool quiet = unit(random) < 0.1;
    const double rms = quiet ? 0.0 : std::pow(10.0, level(random) / 20.0);
    const auto frames = std::min(total - frame, static_cast<std::int64_t>((quiet ? 1.0 : length(random)) * rate));
    for (std::int64_t i = 0; i < frames; ++i, ++frame) {
      for (int c = 0; c < channels; ++c) {
        const double v = std::clamp(std::round(rms * noise(random) * 32768.0), -32768.0, 32767.0);
        samples.push_back(static_cast<std::int16_t>(v));
      }
    }
  }
  return samples;
}

// The samples as a 16-bit PCM WAV file, for the sound server's player.
inline void WriteWav(const std::string& path, const std::vector<std::int16_t>& samples, std::uint32_t rate,
                     int channels) {
  std::ofstream out(path, std::ios::binary);
  const auto put = [&out](auto value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put(std::uint32_t{36 + bytes});
  out.write("WAVEfmt ", 8);
  put(std::uint32_t{16});
  put(std::uint16_t{1});
  put(static_cast<std::uint16_t>(channels));
  put(rate);
  put(static_cast<std::uint32_t>(rate * 2 * static_cast<std::uint32_t>(channels)));
  put(static_cast<std::uint16_t>(2 * channels));
  put(std::uint16_t{16});
  out.write("data", 4);
  put(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

}  // namespace signals
