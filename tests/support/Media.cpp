// Decoding and probing recordings with ffmpeg and ffprobe.
#include "Media.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

std::string RunAndCapture(const std::vector<std::string>& argv, int* status, std::string* standardError) {
  int out[2];
  int err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  if (standardError != nullptr && pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (standardError != nullptr)
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  std::string text;
  if (rc == 0) {
    // Both streams at once, so neither can fill up while the other is read.
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&text, standardError};
    int open = err[0] >= 0 ? 2 : 1;
    char buffer[65536];
    while (open > 0 && poll(streams, 2, -1) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (streams[i].fd < 0 || streams[i].revents == 0) continue;
        const ssize_t n = read(streams[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          into[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
          streams[i].fd = -1;
          --open;
        }
      }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (status != nullptr) *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  } else if (status != nullptr) {
    *status = -1;
  }
  close(out[0]);
  if (err[0] >= 0) close(err[0]);
  return text;
}

StreamFacts ProbeMp3(const std::string& path) {
  StreamFacts facts;
  int status = 0;
  const std::string text = RunAndCapture(
      {"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels,bit_rate:format=duration:format_tags",
       "-of", "default=noprint_wrappers=1", path},
      &status, &facts.complaints);
  if (status != 0) return facts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "sample_rate")
      facts.sampleRate = std::atoi(value.c_str());
    else if (key == "channels")
      facts.channels = std::atoi(value.c_str());
    else if (key == "bit_rate")
      facts.bitRateKbps = static_cast<int>(std::lround(std::atof(value.c_str()) / 1000.0));
    else if (key == "duration")
      facts.durationSeconds = std::atof(value.c_str());
    else if (key.rfind("TAG:", 0) == 0) {
      key = key.substr(4);
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      facts.tags[key] = value;
    }
  }
  facts.ok = facts.sampleRate > 0;
  return facts;
}

namespace {

// Decodes with a program that writes the file's audio as raw 16-bit samples to its output.
DecodedAudio DecodeThrough(const std::string& path, const std::vector<std::string>& command) {
  DecodedAudio audio;
  const StreamFacts facts = ProbeMp3(path);
  if (!facts.ok) return audio;
  int status = 0;
  const std::string raw = RunAndCapture(command, &status);
  if (status != 0) return audio;
  audio.sampleRate = facts.sampleRate;
  audio.channels = facts.channels;
  audio.samples.resize(raw.size() / 2);
  std::memcpy(audio.samples.data(), raw.data(), audio.samples.size() * 2);
  audio.ok = true;
  return audio;
}

}  // namespace

DecodedAudio DecodeMp3(const std::string& path) {
  return DecodeThrough(path, {"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"});
}

DecodedAudio DecodeMp3WithMpg123(const std::string& path) { return DecodeThrough(path, {"mpg123", "-q", "-s", path}); }

int PeakOf(const DecodedAudio& audio) {
  int peak = 0;
  for (const std::int16_t s : audio.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

double ToneFrequency(const DecodedAudio& audio) {
  if (audio.channels <= 0 || audio.sampleRate <= 0) return 0;
  // Zero crossings of the first channel, counted only in 10 ms windows that
  // clearly hold sound, so silence before or after a tone does not dilute it.
  const auto channels = static_cast<std::size_t>(audio.channels);
  const std::size_t frames = audio.samples.size() / channels;
  const auto window = static_cast<std::size_t>(audio.sampleRate / 100);
  long crossings = 0;
  std::size_t soundingFrames = 0;
  for (std::size_t begin = 1; begin + window <= frames; begin += window) {
    int peak = 0;
    for (std::size_t f = begin; f < begin + window; ++f)
      peak = std::max(peak, std::abs(static_cast<int>(audio.samples[f * channels])));
    if (peak < 2000) continue;
    for (std::size_t f = begin; f < begin + window; ++f) {
      const int a = audio.samples[(f - 1) * channels];
      const int b = audio.samples[f * channels];
      if ((a < 0 && b >= 0) || (a >= 0 && b < 0)) ++crossings;
    }
    soundingFrames += window;
  }
  if (soundingFrames == 0) return 0;
  return crossings / 2.0 / (static_cast<double>(soundingFrames) / audio.sampleRate);
}
