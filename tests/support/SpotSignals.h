// Made-up spots and programmes for the fingerprint tests: a spot is a fixed random
// sequence (by its seed) of short tones with a harmonic, chirps and noise bursts at
// changing levels, as a jingle or an advert's bed might be; a programme is the same
// kind of sound from another seed. Mixing puts a spot over the programme at a frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "journal/Journal.h"

namespace spots {

// Mono, full scale 1.
inline std::vector<float> Sound(unsigned seed, double seconds, int rate) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<float> out;
  const auto total = static_cast<std::size_t>(seconds * rate);
  out.reserve(total);
  double phase = 0;
  while (out.size() < total) {
    const double length = 0.15 + 0.45 * uniform(random);
    const int kind = static_cast<int>(uniform(random) * 3);
    const double f0 = 150 * std::pow(2, uniform(random) * 4), f1 = 150 * std::pow(2, uniform(random) * 4);
    const double amplitude = 0.2 + 0.6 * uniform(random);
    const auto n = static_cast<std::size_t>(length * rate);
    for (std::size_t i = 0; i < n && out.size() < total; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(n);
      double v = 0;
      if (kind == 0) {
        phase += 2 * std::numbers::pi * f0 / rate;
        v = std::sin(phase) + 0.3 * std::sin(2 * phase);
      } else if (kind == 1) {
        phase += 2 * std::numbers::pi * (f0 + (f1 - f0) * t) / rate;
        v = std::sin(phase);
      } else {
        v = uniform(random) * 2 - 1;
      }
      const double envelope = std::min(1.0, std::min(t, 1 - t) * 20);
      out.push_back(static_cast<float>(amplitude * envelope * v * 0.5));
    }
  }
  return out;
}

// `spot` (mono) in place of the programme (mono) from `atFrame`, `gainDb` louder.
inline void Mix(std::vector<float>& programme, const std::vector<float>& spot, std::size_t atFrame, double gainDb) {
  const double gain = std::pow(10.0, gainDb / 20.0);
  for (std::size_t i = 0; i < spot.size() && atFrame + i < programme.size(); ++i)
    programme[atFrame + i] = static_cast<float>(spot[i] * gain);
}

// Interleaved 16-bit, the same in every channel.
inline std::vector<std::int16_t> Pcm(const std::vector<float>& mono, int channels) {
  std::vector<std::int16_t> out;
  out.reserve(mono.size() * static_cast<std::size_t>(channels));
  for (const float x : mono) {
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(static_cast<double>(x), -1.0, 1.0) * 32000));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

inline bool WriteWav(const std::string& path, const std::vector<std::int16_t>& samples, int rate, int channels) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const auto put = [file](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::fputs("RIFF", file);
  put(36 + data, 4);
  std::fputs("WAVEfmt ", file);
  put(16, 4);
  put(1, 2);
  put(static_cast<std::uint32_t>(channels), 2);
  put(static_cast<std::uint32_t>(rate), 4);
  put(static_cast<std::uint32_t>(rate * channels * 2), 4);
  put(static_cast<std::uint32_t>(channels * 2), 2);
  put(16, 2);
  std::fputs("data", file);
  put(data, 4);
  for (const std::int16_t s : samples) put(static_cast<std::uint16_t>(s), 2);
  return std::fclose(file) == 0;
}

// The "from" times of quillop-find's JSON airings, as POSIX seconds.
inline std::vector<double> Froms(const std::string& json) {
  std::vector<double> times;
  const std::regex from("\"from\": \"([^\"]+)\"");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), from); it != std::sregex_iterator(); ++it)
    times.push_back(journal::ParseTime((*it)[1].str()).value_or(0));
  return times;
}

}  // namespace spots

