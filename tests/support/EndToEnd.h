// Shared pieces of the end-to-end tests that run the real quillop: a fixture with
// the private sound server and a log folder, and ways to look at what was recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "Media.h"
#include "PrivatePulse.h"
#include "ProgramRun.h"

// Seconds of a recording in which the signal is clearly above silence, in 10 ms steps.
inline double SoundingSeconds(const DecodedAudio& audio, int threshold = 2000) {
  if (!audio.ok) return 0;
  const std::size_t step = static_cast<std::size_t>(audio.sampleRate / 100) * static_cast<std::size_t>(audio.channels);
  double seconds = 0;
  for (std::size_t at = 0; at + step <= audio.samples.size(); at += step) {
    int peak = 0;
    for (std::size_t k = at; k < at + step; ++k) peak = std::max(peak, std::abs(static_cast<int>(audio.samples[k])));
    if (peak > threshold) seconds += 0.01;
  }
  return seconds;
}

// Every MP3 below a folder, sorted by path.
inline std::vector<std::filesystem::path> Recordings(const std::filesystem::path& logFolder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(logFolder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logFolder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".mp3") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A running private sound server and an empty folder "logs" beside it.
class ProgramEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FakeTimeLibrary().empty()) << "libfaketime is missing; scripts/setup.sh installs it";
    const platform::Result started = pulse_.Start();
    ASSERT_TRUE(started.Ok()) << started.text;
    folder_ = std::filesystem::path(pulse_.Folder()) / "logs";
    std::filesystem::create_directories(folder_);
  }

  std::string StderrPath() const { return (folder_.parent_path() / "stderr.txt").string(); }

  PrivatePulse pulse_;
  std::filesystem::path folder_;
};
