// What the loudness meter costs per second of audio, by capture format and by the
// level of the programme: pink noise (the same samples every run) whose largest
// sample is at the level given, fed to the logger's own meter in the capture's
// tenth-of-a-second blocks, timed on this thread's CPU clock. The level matters:
// the true peak is oversampled only where it could reach -6 dBTP (see
// loudness/LoudnessMeter.h), so quiet programme costs the K-weighting alone and
// programme with peaks near full scale the oversampling too.
//
//   loudness_bench [SECONDS]     (default 60 s of audio per case)
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "loudness/LoudnessMeter.h"

namespace {

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Pink noise (Paul Kellet's filter over white noise) scaled so that its largest
// sample is at `peakDb` dBFS.
std::vector<std::int16_t> PinkNoise(std::size_t samples, double peakDb) {
  std::mt19937 random(1);
  std::normal_distribution<double> white(0, 1);
  std::vector<double> pink(samples);
  double b[7] = {};
  double largest = 0;
  for (double& value : pink) {
    const double w = white(random);
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    value = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
    largest = std::max(largest, std::fabs(value));
  }
  const double gain = std::pow(10.0, peakDb / 20) * 32767 / largest;
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>(std::lround(pink[i] * gain));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  struct Case {
    unsigned rate;
    int channels;
    double peakDb;
  };
  const Case cases[] = {{44100, 2, -12}, {44100, 2, -1}, {11025, 1, -12}, {11025, 1, -1}};
  std::printf(
      "| format | largest sample | meter CPU ms per s of audio | its largest true peak |\n|---|---:|---:|---:|\n");
  for (const Case& c : cases) {
    const auto frames = static_cast<std::int64_t>(c.rate) * seconds;
    const std::vector<std::int16_t> samples = PinkNoise(static_cast<std::size_t>(frames * c.channels), c.peakDb);
    loudness::LoudnessMeter meter;
    if (!meter.Begin(c.rate, c.channels)) return 1;
    const std::int64_t block = c.rate / 10;
    double truePeak = loudness::kNoLevel;
    const double start = ThreadCpu();
    for (std::int64_t frame = 0; frame + block <= frames; frame += block) {
      for (const loudness::Step& step :
           meter.Add(samples.data() + frame * c.channels, block, static_cast<double>(frame) / c.rate, true))
        for (int ch = 0; ch < c.channels; ++ch) truePeak = std::max(truePeak, step.truePeak[ch]);
    }
    const double used = ThreadCpu() - start;
    std::printf("| %u Hz %s | %.0f dBFS | %.2f | %.1f dBTP |\n", c.rate, c.channels == 1 ? "mono" : "stereo", c.peakDb,
                used * 1000 / seconds, truePeak);
  }
  return 0;
}
