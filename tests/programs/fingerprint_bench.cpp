// Makes the fingerprints of a month for bench/find-bench.sh: an hour of made-up
// programme at 11.025 kHz mono with a 30 s spot mixed in three times (at -3, 0 and
// +2 dB, at odd samples), fingerprinted through the logger's own sink, its items
// repeated hour after hour into DAYS day folders from 2026-12-01 00:00 (local) as one
// continuous stream, written by the logger's own writer. Also measures the CPU the
// fingerprinting costs per second of audio in both capture formats. Writes the spot
// and five spots that never air as WAV files beside the log folder.
//
//   fingerprint_bench FOLDER DAYS
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/SpotSignals.h"
#include "fingerprint/Printing.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/PrintWriter.h"
#include "journal/Journal.h"

namespace {

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds the sink's thread side spends on `seconds` of audio, and the items it made.
double Cost(const std::vector<float>& mono, int rate, int channels, const std::string& log) {
  fingerprint::Printing printing;
  printing.SetLogFolder(log);
  const AudioFormat format{static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels),
                           static_cast<std::uint16_t>(2 * channels)};
  const std::vector<std::int16_t> pcm = spots::Pcm(mono, channels);
  const std::size_t block = static_cast<std::size_t>(rate) / 10;
  const double start = ThreadCpu();
  printing.Begin(format);
  for (std::size_t frame = 0; frame + block <= mono.size(); frame += block) {
    AudioBlock b;
    b.format = format;
    b.firstFrame = static_cast<std::int64_t>(frame);
    b.capturedAt = CaptureTime::FromSeconds(1.7e9 + static_cast<double>(frame) / rate);
    b.samples = std::span<const std::int16_t>(pcm.data() + frame * static_cast<std::size_t>(channels),
                                              block * static_cast<std::size_t>(channels));
    printing.Take(b);
  }
  printing.Close();
  return ThreadCpu() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fingerprint_bench FOLDER DAYS\n");
    return 2;
  }
  const std::string root = argv[1];
  const int days = std::atoi(argv[2]);
  const std::string log = root + "/audiolog/";
  std::filesystem::create_directories(log);
  const int rate = fingerprint::kPrintRate;

  const std::vector<float> spot = spots::Sound(11, 30, rate);
  spots::WriteWav(root + "/spot.wav", spots::Pcm(spot, 1), rate, 1);
  for (unsigned seed = 31; seed <= 35; ++seed)
    spots::WriteWav(root + "/never-" + std::to_string(seed) + ".wav", spots::Pcm(spots::Sound(seed, 30, 44100), 1),
                    44100, 1);

  std::vector<float> hour = spots::Sound(99, 3600, rate);
  const double placed[] = {600.123, 1800.5004, 3000.7771};
  const double gains[] = {-3, 0, 2};
  for (int i = 0; i < 3; ++i) spots::Mix(hour, spot, static_cast<std::size_t>(placed[i] * rate), gains[i]);

  // The cost of fingerprinting, per second of audio: the hour in mono, ten minutes in stereo.
  const std::string scratch = root + "/scratch/";
  const double mono = Cost(hour, rate, 1, scratch);
  const std::vector<float> stereoPart = spots::Sound(98, 600, 44100);
  const double stereo = Cost(stereoPart, 44100, 2, scratch);
  std::printf("fingerprinting CPU: %.3f ms per second of audio at 11.025 kHz mono, %.3f ms at 44.1 kHz stereo\n",
              mono / 3600 * 1000, stereo / 600 * 1000);

  std::vector<std::uint32_t> items = fingerprint::PrintOf(spots::Pcm(hour, 1).data(), hour.size());
  std::filesystem::remove_all(scratch);
  const double t0 = *journal::ParseTime("2026-12-01T00:00:00.000+01:00");
  fingerprint::PrintWriter writer(log);
  const auto perHour = static_cast<std::int64_t>(items.size());
  const std::int64_t total = static_cast<std::int64_t>(days) * 24 * perHour;
  for (std::int64_t k = 0; k < total; ++k)
    writer.Add(items[static_cast<std::size_t>(k % perHour)], t0 + static_cast<double>(k) * fingerprint::kItemSeconds, k > 0);
  writer.Close();
  std::printf("%d days, %lld items, %d airings of spot.wav (3 an hour)\n", days, static_cast<long long>(total),
              days * 24 * 3);
  // The first day's airings, for the accuracy.
  for (int h = 0; h < 2; ++h)
    for (const double at : placed)
      std::printf("airing %s\n",
                  journal::FormatTime(t0 + static_cast<double>(h * perHour) * fingerprint::kItemSeconds + at).c_str());
  return 0;
}
