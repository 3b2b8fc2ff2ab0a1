// The recording journal written by the real logger from the private sound server,
// read back by the real quillop-clip: a linear sweep recorded across two splits and
// a pause is cut into one clip that is continuous at every join, starts and ends
// where the journal's clock says, and keeps the pause's length; the journal's
// starts follow from the frames before them; and the hour repeated when summer
// time ends is told apart by its offset.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "EndToEnd.h"
#include "JournalLines.h"
#include "SteppedClock.h"

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr double kSweepSeconds = 15;
constexpr double kLowHz = 300;
constexpr double kHighHz = 3000;
constexpr double kHzPerSecond = (kHighHz - kLowHz) / kSweepSeconds;
constexpr double kFrame = 1152.0 / kRate;  // one MP3 frame at 44.1 kHz
// A join copies whole frames: the next file's first frame is the one nearest the
// clip's clock, so the sound may move by up to half a frame (13 ms) there, on top
// of the journal's own accuracy (10 ms).
constexpr double kJoin = kFrame / 2 + 0.010;

// A stereo WAV of the sweep: frequency kLowHz + kHzPerSecond * t.
void WriteSweep(const fs::path& path) {
  const std::uint32_t frames = static_cast<std::uint32_t>(kSweepSeconds * kRate);
  std::ofstream out(path, std::ios::binary);
  const auto put = [&out](auto value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
  out.write("RIFF", 4);
  put(std::uint32_t{36 + frames * 4});
  out.write("WAVEfmt ", 8);
  put(std::uint32_t{16});
  put(std::uint16_t{1});
  put(std::uint16_t{2});
  put(std::uint32_t{kRate});
  put(std::uint32_t{kRate * 4});
  put(std::uint16_t{4});
  put(std::uint16_t{16});
  out.write("data", 4);
  put(std::uint32_t{frames * 4});
  for (std::uint32_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k) / kRate;
    const double phase = 2 * M_PI * (kLowHz * t + kHzPerSecond * t * t / 2);
    const auto sample = static_cast<std::int16_t>(std::lround(16000 * std::sin(phase)));
    put(sample);
    put(sample);
  }
}

// The sweep's own time at `center` seconds into the audio, from its frequency
// there: the rising zero crossings of the left channel within 40 ms either side,
// interpolated between samples. Nothing where the window holds no sweep.
std::optional<double> SweepTime(const DecodedAudio& audio, double center) {
  const long from = std::lround((center - 0.04) * audio.sampleRate);
  const long to = std::lround((center + 0.04) * audio.sampleRate);
  const long frames = static_cast<long>(audio.samples.size()) / audio.channels;
  if (from < 1 || to >= frames) return std::nullopt;
  const auto at = [&](long k) {
    return static_cast<double>(audio.samples[static_cast<std::size_t>(k * audio.channels)]);
  };
  std::vector<double> crossings;
  int peak = 0;
  for (long k = from; k < to; ++k) {
    peak = std::max(peak, static_cast<int>(std::fabs(at(k))));
    if (at(k - 1) < 0 && at(k) >= 0) crossings.push_back(k - 1 + at(k - 1) / (at(k - 1) - at(k)));
  }
  if (peak < 4000 || crossings.size() < 10) return std::nullopt;
  const double hz = (crossings.size() - 1) * audio.sampleRate / (crossings.back() - crossings.front());
  if (hz < kLowHz + 20 || hz > kHighHz - 20) return std::nullopt;
  return (hz - kLowHz) / kHzPerSecond;
}

// The sweep's time less the audio's own time, at every 0.1 s of [from, to) where the
// sweep plays; their median (one number when the audio there is continuous).
std::optional<double> SweepOffset(const DecodedAudio& audio, double from, double to, double* spread = nullptr) {
  std::vector<double> offsets;
  for (double t = from; t < to; t += 0.1) {
    if (const auto sweep = SweepTime(audio, t)) offsets.push_back(*sweep - t);
  }
  if (offsets.size() < 5) return std::nullopt;
  std::sort(offsets.begin(), offsets.end());
  if (spread != nullptr) *spread = offsets[offsets.size() * 9 / 10] - offsets[offsets.size() / 10];
  return offsets[offsets.size() / 2];
}

struct Clipped {
  int status = -1;
  std::string text;
};

Clipped RunClip(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv{QUILLOP_CLIP_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Clipped clipped;
  std::string errors;
  std::vector<std::string> withEnv;
  for (const auto& [name, value] : env) withEnv.push_back(name + "=" + value);
  if (!withEnv.empty()) {
    withEnv.insert(withEnv.begin(), "env");
    argv.insert(argv.begin(), withEnv.begin(), withEnv.end());
  }
  clipped.text = RunAndCapture(argv, &clipped.status, &errors);
  clipped.text += errors;
  return clipped;
}

const journal::Event* Find(const std::vector<journal::Event>& events, journal::EventKind kind,
                           const std::string& file) {
  for (const journal::Event& e : events)
    if (e.kind == kind && e.file == file) return &e;
  return nullptr;
}

class JournalEndToEnd : public ProgramEndToEnd {};

// 13:04:50 at the start; the sweep from 1.5 s crosses the 13:05:00 split; a pause of
// 3 s of silence ends the second file. In the pause the clock is set forward by
// 4:40 (an operator's correction), so that the second sweep from about 13:09:55
// crosses the 13:10:00 split within the same run.
TEST_F(JournalEndToEnd, ClipAcrossTwoSplitsAndAPauseIsContinuousAndOnTheJournalsClock) {
  const fs::path sweep = folder_.parent_path() / "sweep.wav";
  WriteSweep(sweep);
  // 2024-03-07 13:04:50 in New York, where the zone of the run is set.
  SteppedClock clock(folder_.parent_path() / "faketime.rc", 1709834690);
  ProgramRun program;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/auto", "/st", "/br 128", "/sec 3", "/log", folder_.string()},
                            clock.Env("America/New_York"), StderrPath()));
  std::this_thread::sleep_until(started + 1500ms);
  ASSERT_TRUE(pulse_.Play(sweep.string()).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(kSweepSeconds + 8));
  std::this_thread::sleep_until(started + Seconds(1.5 + kSweepSeconds + 5));  // paused by now
  clock.Step(280);
  std::this_thread::sleep_until(started + Seconds(1.5 + kSweepSeconds + 6.5));
  ASSERT_TRUE(pulse_.Play(sweep.string()).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(kSweepSeconds + 8));
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  const fs::path day = folder_ / "audiolog" / "2024-03-07";
  const std::vector<std::string> reasons = JournalReasons(day.string());
  ASSERT_EQ(reasons.size(), 4u) << ::testing::PrintToString(reasons) << program.Output();
  const std::vector<journal::Event> events = JournalEvents(day.string());
  std::vector<std::string> files;
  for (const journal::Event& e : events)
    if (e.kind == journal::EventKind::Start) files.push_back(e.file);
  EXPECT_EQ(reasons[0], files[0] + " start split");
  EXPECT_EQ(reasons[1], "13-05-00.mp3 split silence");
  EXPECT_EQ(reasons[2], files[2] + " sound split");
  EXPECT_EQ(reasons[3], "13-10-00.mp3 split stop");
  for (const journal::Event& e : events) {
    EXPECT_NE(e.kind, journal::EventKind::Loss) << journal::FormatLine(e);
    if (e.kind == journal::EventKind::Start) {
      EXPECT_EQ(e.sampleRate, 44100u);
      EXPECT_EQ(e.channels, 2);
      EXPECT_EQ(e.bitRate, 128);
    }
  }
  // With nothing lost at a split, the next recording starts where the previous
  // one ended on the stream's timeline, to the microsecond of the journal's text,
  // and that is the previous start and its frames.
  for (std::size_t k : {0u, 2u}) {
    const journal::Event* start = Find(events, journal::EventKind::Start, files[k]);
    const journal::Event* end = Find(events, journal::EventKind::End, files[k]);
    const journal::Event* next = Find(events, journal::EventKind::Start, files[k + 1]);
    ASSERT_TRUE(start && end && next);
    EXPECT_NEAR(next->time, end->time, 1.5e-6) << files[k + 1];
    EXPECT_NEAR(next->time, start->time + static_cast<double>(end->frames) / kRate, 0.002) << files[k + 1];
  }

  // Each sweep's place in its files: the file's journal start plus the file's own time.
  std::map<std::string, double> journalOfSweepZero;  // the journal time at which a sweep's time was 0
  for (const std::string& file : files) {
    const DecodedAudio audio = DecodeMp3((day / file).string());
    ASSERT_TRUE(audio.ok) << file;
    const auto offset = SweepOffset(audio, 0, audio.Seconds());
    ASSERT_TRUE(offset) << file;
    journalOfSweepZero[file] = Find(events, journal::EventKind::Start, file)->time - *offset;
  }
  // The two files of each sweep agree on where it began, to 10 ms.
  EXPECT_NEAR(journalOfSweepZero[files[0]], journalOfSweepZero[files[1]], 0.010);
  EXPECT_NEAR(journalOfSweepZero[files[2]], journalOfSweepZero[files[3]], 0.010);

  // The clip: from 5 s into the first sweep to 5 s before the second one ends.
  const double from = std::round((journalOfSweepZero[files[0]] + 5) * 1000) / 1000;
  const double to = std::round((journalOfSweepZero[files[2]] + kSweepSeconds - 5) * 1000) / 1000;
  const fs::path output = folder_.parent_path() / "clip.mp3";
  const std::map<std::string, std::string> zone{{"TZ", "America/New_York"}};
  const Clipped clipped =
      RunClip({"--log", folder_.string(), journal::FormatTime(from), journal::FormatTime(to), output.string()}, zone);
  // FormatTime runs in this process's zone; the offset it writes makes the time exact anywhere.
  ASSERT_EQ(clipped.status, 0) << clipped.text;
  EXPECT_NE(clipped.text.find("silence"), std::string::npos) << clipped.text;
  const DecodedAudio clip = DecodeMp3(output.string());
  ASSERT_TRUE(clip.ok);
  EXPECT_NEAR(clip.Seconds(), to - from, kFrame);

  // Clip positions of the joins, on the journal's clock.
  const double joinA =
      journal::ParseTime(journal::FormatTime(Find(events, journal::EventKind::Start, files[1])->time)).value_or(0) -
      from;
  const double pauseFrom = Find(events, journal::EventKind::End, files[1])->time - from;
  const double pauseTo = Find(events, journal::EventKind::Start, files[2])->time - from;
  const double joinB = Find(events, journal::EventKind::Start, files[3])->time - from;
  double spread = 0;
  // First sweep, both sides of the first split: one offset, the one FROM asked for.
  const auto before = SweepOffset(clip, 0.1, joinA - 0.05, &spread);
  ASSERT_TRUE(before);
  EXPECT_LT(spread, 0.010);
  const auto after = SweepOffset(clip, joinA + 0.05, pauseFrom - 0.1, &spread);
  ASSERT_TRUE(after);
  EXPECT_LT(spread, 0.010);
  EXPECT_NEAR(*after, *before, kJoin) << "continuous at the first split";
  // Clip time 0 is the journal's FROM: the sweep's time there is FROM less where it began.
  EXPECT_NEAR(*before, from - journalOfSweepZero[files[0]], kFrame) << "the clip starts at FROM";
  // Second sweep: continuous at the second split, and after a filled pause of its
  // journal length it is where the journal puts it; so the clip ends at TO.
  const auto second = SweepOffset(clip, pauseTo + 0.1, joinB - 0.05, &spread);
  const auto last = SweepOffset(clip, joinB + 0.05, clip.Seconds() - 0.1);
  ASSERT_TRUE(second && last);
  EXPECT_NEAR(*last, *second, kJoin) << "continuous at the second split";
  EXPECT_NEAR(*second, from - journalOfSweepZero[files[2]], kFrame) << "the pause is filled with its length";
  // The pause is silent in the clip.
  const DecodedAudio& a = clip;
  int loudest = 0;
  for (long k = std::lround((pauseFrom + 0.1) * kRate); k < std::lround((pauseTo - 0.1) * kRate); ++k)
    loudest = std::max(loudest, std::abs(static_cast<int>(a.samples[static_cast<std::size_t>(k * a.channels)])));
  EXPECT_LT(loudest, 300);
}

// Berlin, 2024-10-27: 02:59:52 summer time, and ten seconds later 02:00:00 winter
// time, so both files have the same hour. A range in that hour needs its offset.
TEST_F(JournalEndToEnd, ClipInTheRepeatedHourNeedsItsOffset) {
  SteppedClock clock(folder_.parent_path() / "faketime.rc", 1729990792);
  ProgramRun program;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/auto", "/dp", "/log", folder_.string()}, clock.Env("Europe/Berlin"),
                            StderrPath()));
  std::this_thread::sleep_until(started + 1500ms);
  ASSERT_TRUE(pulse_.PlayTone(1000, 14, 0.5).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(20));
  std::this_thread::sleep_for(1s);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();
  const fs::path day = folder_ / "audiolog" / "2024-10-27";
  const std::vector<std::string> reasons = JournalReasons(day.string());
  ASSERT_EQ(reasons.size(), 2u) << ::testing::PrintToString(reasons);
  const std::string summer = reasons[0].substr(0, reasons[0].find(' '));
  EXPECT_EQ(reasons[1], "02-00-00.mp3 split stop");

  const std::map<std::string, std::string> zone{{"TZ", "Europe/Berlin"}};
  struct Row {
    const char* from;
    const char* to;
    std::string source;  // the file the clip is cut from; empty: refused
  };
  const Row rows[] = {
      {"2024-10-27 02:59:57+02:00", "2024-10-27 02:59:59+02:00", summer},
      {"2024-10-27 02:00:02+01:00", "2024-10-27 02:00:04+01:00", "02-00-00.mp3"},
      {"2024-10-27 02:59:57", "02:59:59", ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from);
    const fs::path output = folder_.parent_path() / ("dst-" + std::to_string(++n) + ".mp3");
    const Clipped clipped = RunClip({"--log", folder_.string(), row.from, row.to, output.string()}, zone);
    if (row.source.empty()) {
      EXPECT_NE(clipped.status, 0);
      EXPECT_NE(clipped.text.find("ambiguous"), std::string::npos) << clipped.text;
      EXPECT_NE(clipped.text.find("give the offset"), std::string::npos) << clipped.text;
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    ASSERT_EQ(clipped.status, 0) << clipped.text;
    EXPECT_NE(clipped.text.find(row.source), std::string::npos) << clipped.text;
    EXPECT_EQ(clipped.text.find("silence"), std::string::npos) << clipped.text;
    const DecodedAudio clip = DecodeMp3(output.string());
    ASSERT_TRUE(clip.ok);
    EXPECT_NEAR(clip.Seconds(), 2.0, kFrame);
    EXPECT_GT(SoundingSeconds(clip), 1.5);
  }
}

}  // namespace
