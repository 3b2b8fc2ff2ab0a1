// quillop-clip end to end: recordings made by the real lame with tone bursts at
// known clock times, journals written by the journal's own writer, and the real
// executable cutting clips that are decoded again to find where the bursts landed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FileText.h"
#include "Media.h"
#include "TempFolder.h"
#include "journal/Journal.h"

extern char** environ;

namespace {

constexpr int kRate = 44100;
const double kDayStart = *journal::ParseTime("2026-12-20T14:25:00.000+01:00");

struct Outcome {
  int status = -1;
  std::string text;  // standard output and standard error together
};

Outcome RunClip(const std::vector<std::string>& arguments, const std::string& folder) {
  const std::string capture = folder + "/clip-output.txt";
  std::vector<std::string> argv{QUILLOP_CLIP_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  Outcome outcome;
  if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.text = FileText(capture);
  std::filesystem::remove(capture);
  return outcome;
}

// Start times of the tone bursts in decoded audio: where the signal rises after a
// tenth of a second of quiet.
std::vector<double> BurstOnsets(const DecodedAudio& audio) {
  std::vector<double> onsets;
  const std::size_t frames = audio.samples.size() / audio.channels;
  std::size_t lastLoud = 0;
  bool any = false;
  for (std::size_t i = 0; i < frames; ++i) {
    if (std::abs(audio.samples[i * audio.channels]) < 8000) continue;
    if (!any || i - lastLoud > std::size_t(audio.sampleRate / 10)) onsets.push_back(double(i) / audio.sampleRate);
    lastLoud = i;
    any = true;
  }
  return onsets;
}

class ClipEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    root_ = MakeTempFolder("clip");
    ASSERT_FALSE(root_.empty());
    day_ = root_ + "/audiolog/2026-12-20/";
    std::filesystem::create_directories(day_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Copies of one recording under other names (hard links: a long day costs no disk).
  void Copies(const std::string& of, const std::vector<std::string>& names) {
    for (const std::string& name : names) std::filesystem::create_hard_link(day_ + of, day_ + name);
  }

  // A recording by the real lame: quiet but for a 1 kHz burst of 0.3 s at each of burstsAt.
  void MakeRecording(const std::string& name, double seconds, const std::vector<double>& burstsAt, int bitRate = 128) {
    const std::string raw = root_ + "/input.raw";
    {
      std::ofstream out(raw, std::ios::binary);
      const auto frames = static_cast<std::size_t>(seconds * kRate);
      std::vector<std::int16_t> pcm(frames * 2, 0);
      for (double at : burstsAt) {
        for (std::size_t i = std::size_t(at * kRate); i < std::size_t((at + 0.3) * kRate) && i < frames; ++i) {
          const auto v = static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 1000 * double(i) / kRate));
          pcm[2 * i] = pcm[2 * i + 1] = v;
        }
      }
      out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    }
    int status = -1;
    RunAndCapture({"lame", "--quiet", "-r", "--little-endian", "-h", "-s", "44.1", "-b", std::to_string(bitRate), "-m",
                   "j", raw, day_ + name},
                  &status);
    ASSERT_EQ(status, 0);
  }
  void Journal(const std::string& name, double start, double seconds, const char* began, const char* ended,
               int bitRate = 128) {
    journal::Writer writer(day_ + "journal.tsv");
    ASSERT_TRUE(writer.Append({journal::EventKind::Start, name, start, 3600, kRate, 2, bitRate, 0, 0, 0, began}).ok);
    ASSERT_TRUE(writer
                    .Append({journal::EventKind::End, name, start + seconds, 3600, 0, 0, 0,
                             std::int64_t(std::llround(seconds * kRate)), 0, 0, ended})
                    .ok);
  }
  // Three recordings: a split at 14:25:20, a pause on silence from 14:25:30 to 14:25:35.
  // Bursts at 14:25:15, 14:25:23 and 14:25:37.
  void MakeDay(int lastBitRate = 128) {
    MakeRecording("14-25-00.mp3", 20, {15});
    Journal("14-25-00.mp3", kDayStart, 20, "start", "split");
    MakeRecording("14-25-20.mp3", 10, {3});
    Journal("14-25-20.mp3", kDayStart + 20, 10, "split", "silence");
    MakeRecording("14-25-35.mp3", 10, {2}, lastBitRate);
    Journal("14-25-35.mp3", kDayStart + 35, 10, "sound", "stop", lastBitRate);
  }
  std::string root_, day_;
};

// One frame at 44.1 kHz, and a little for finding the burst's edge.
constexpr double kFrame = 1152.0 / kRate;

// "HH-NN-SS.mp3" of a time of day given in seconds.
std::string NameAt(int seconds) {
  char name[32];
  std::snprintf(name, sizeof name, "%02d-%02d-%02d.mp3", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return name;
}

TEST_F(ClipEndToEnd, AClipAcrossASplitAndAPauseKeepsTheClock) {
  MakeDay();
  const std::string out = root_ + "/clip.mp3";
  const Outcome run = RunClip({"--log", root_, "2026-12-20 14:25:10", "14:25:40", out}, root_);
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_NE(run.text.find("2026-12-20/14-25-00.mp3 from 0:10.0"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("2026-12-20/14-25-20.mp3 from 0:00.0"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("0:05.0  silence: paused on silence after 14-25-20.mp3"), std::string::npos) << run.text;

  const DecodedAudio audio = DecodeMp3(out);
  ASSERT_TRUE(audio.ok);
  EXPECT_NEAR(audio.Seconds(), 30.0, kFrame);
  const std::vector<double> onsets = BurstOnsets(audio);
  ASSERT_EQ(onsets.size(), 3u);
  EXPECT_NEAR(onsets[0], 5.0, kFrame);
  EXPECT_NEAR(onsets[1], 13.0, kFrame);
  EXPECT_NEAR(onsets[2], 27.0, kFrame);

  const StreamFacts facts = ProbeMp3(out);
  // From the Info frame's count, which holds the frames that players trim too.
  EXPECT_NEAR(facts.durationSeconds, 30.0, 3 * kFrame);
  EXPECT_EQ(facts.tags.at("title"), "Clip:_2026-12-20_14-25-10_to_14-25-40");
  EXPECT_EQ(facts.tags.at("album"), "AudioLog_Radio_Velmora_99.9_FM");
  EXPECT_EQ(facts.tags.at("comment"), "https://www.radio-velmora.example");

  // Without filling, the pause is left out and the clip is five seconds shorter.
  const Outcome joined = RunClip({"--log", root_, "--no-fill", "2026-12-20 14:25:10", "14:25:40", out}, root_);
  EXPECT_NE(joined.status, 0);  // the clip exists
  const Outcome forced =
      RunClip({"--log", root_, "--no-fill", "--force", "2026-12-20 14:25:10", "14:25:40", out}, root_);
  ASSERT_EQ(forced.status, 0) << forced.text;
  const DecodedAudio shorter = DecodeMp3(out);
  EXPECT_NEAR(shorter.Seconds(), 25.0, kFrame);
  const std::vector<double> shifted = BurstOnsets(shorter);
  ASSERT_EQ(shifted.size(), 3u);
  EXPECT_NEAR(shifted[2], 22.0, kFrame);
}

TEST_F(ClipEndToEnd, StartAndEndLieWithinAFrameOfTheTimesAsked) {
  MakeRecording("14-25-00.mp3", 20, {4, 9});
  Journal("14-25-00.mp3", kDayStart + 0.437, 20, "start", "stop");
  const std::string out = root_ + "/clip.mp3";
  // Times between frames: the burst at 14:25:04.437 must land at 0.5 s, the one at
  // 14:25:09.437 at 5.5 s; the length asked for is 7.3 s.
  const Outcome run = RunClip({"--log", root_, "2026-12-20T14:25:03.937+01:00", "14:25:11.237", out}, root_);
  ASSERT_EQ(run.status, 0) << run.text;
  const DecodedAudio audio = DecodeMp3(out);
  EXPECT_NEAR(audio.Seconds(), 7.3, kFrame);
  const std::vector<double> onsets = BurstOnsets(audio);
  ASSERT_EQ(onsets.size(), 2u);
  EXPECT_NEAR(onsets[0], 0.5, kFrame);
  EXPECT_NEAR(onsets[1], 5.5, kFrame);
}

TEST_F(ClipEndToEnd, RecordingsWithoutAJournalStartAtTheirNamesTime) {
  MakeRecording("14-25-00.mp3", 20, {15});
  const std::string out = root_ + "/clip.mp3";
  const Outcome run = RunClip({"--log", root_ + "/audiolog", "2026-12-20 14:25:12", "14:25:18", out}, root_);
  ASSERT_EQ(run.status, 0) << run.text;
  const std::vector<double> onsets = BurstOnsets(DecodeMp3(out));
  ASSERT_EQ(onsets.size(), 1u);
  EXPECT_NEAR(onsets[0], 3.0, kFrame);
  const Outcome list = RunClip({"--log", root_, "--list", "2026-12-20"}, root_);
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.text.find("14-25-00.mp3"), std::string::npos) << list.text;
  EXPECT_NE(list.text.find("0:20.0"), std::string::npos) << list.text;  // the decoded length
}

TEST_F(ClipEndToEnd, AChangeOfFormatGoesToASecondFile) {
  MakeDay(64);
  const Outcome run = RunClip({"--log", root_, "2026-12-20 14:25:10", "14:25:40", root_ + "/clip.mp3"}, root_);
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_NE(run.text.find("2 formats"), std::string::npos) << run.text;
  EXPECT_NEAR(DecodeMp3(root_ + "/clip.mp3").Seconds(), 25.0, kFrame);  // the pause stays with the first
  EXPECT_EQ(ProbeMp3(root_ + "/clip-2.mp3").bitRateKbps, 64);
  EXPECT_NEAR(DecodeMp3(root_ + "/clip-2.mp3").Seconds(), 5.0, kFrame);
}

TEST_F(ClipEndToEnd, DamagedFilesAndJournalLinesAreSkippedWithANote) {
  MakeDay();
  {
    std::ofstream journal(day_ + "journal.tsv", std::ios::app);
    journal << "start\tbroken\n";
  }
  {
    // Garbage in the middle of the second recording.
    std::fstream file(day_ + "14-25-20.mp3", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(40000);
    const std::string garbage(3000, '\x55');
    file.write(garbage.data(), std::streamsize(garbage.size()));
  }
  const std::string out = root_ + "/clip.mp3";
  const Outcome run = RunClip({"--log", root_, "2026-12-20 14:25:10", "14:25:40", out}, root_);
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_NE(run.text.find("journal.tsv line 8 skipped"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("damaged bytes"), std::string::npos) << run.text;
  EXPECT_TRUE(DecodeMp3(out).ok);
}

TEST_F(ClipEndToEnd, BadInputIsRefusedAndLeavesNoFileBehind) {
  MakeDay();
  const std::string out = root_ + "/out/clip.mp3";
  std::filesystem::create_directories(root_ + "/out");
  std::filesystem::create_directories(root_ + "/locked");
  std::ofstream(root_ + "/out/taken.mp3") << "keep";
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--log", root_ + "/nowhere", "2026-12-20 14:25:10", "14:25:40", out}, "unknown folder"},
      {{"--log", root_, "2026-12-20 14:25:40", "14:25:10", out}, "is not after FROM"},
      {{"--log", root_, "2026-12-20 14:25:10", "14:25:10", out}, "is not after FROM"},
      {{"--log", root_, "2026-12-21 09:00:00", "09:10:00", out}, "no audio"},
      {{"--log", root_, "2026-12-20 14:25:10", "14:25:40", root_ + "/out/taken.mp3"}, "exists"},
      {{"--log", root_, "2026-12-20 14:25:10", "14:25:40", root_ + "/missing/clip.mp3"}, "cannot write"},
      {{"--log", root_, "2026-10-25 02:30:00", "02:40:00", out}, "ambiguous"},
      {{"--log", root_, "at noon", "14:25:40", out}, "not a time"},
      {{"--log", root_, "2026-12-20 14:25:10"}, "FROM and TO"},
      {{"--log", root_, "--bogus", "2026-12-20 14:25:10", "14:25:40"}, "unknown option"},
      {{"--log", root_, "--list", "20.12.2026"}, "not a day"},
      {{"--log", root_, "--list", "2026-12-24"}, "no day folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome run = RunClip(c.arguments, root_);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.text.find(c.message), std::string::npos) << run.text;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/out")) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"taken.mp3"});
  }
  // An output folder that cannot be written (not as root, who may write anywhere).
  if (geteuid() != 0) {
    std::filesystem::permissions(root_ + "/locked",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const Outcome run = RunClip({"--log", root_, "2026-12-20 14:25:10", "14:25:40", root_ + "/locked/c.mp3"}, root_);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.text.find("cannot write"), std::string::npos) << run.text;
  }
}

// Recordings that follow one another to the sample (as the journal says) join
// without a silent frame, and every second stays where the clock puts it: the
// clip is as long as asked, and two decoders (which trim the delay and padding
// of the clip's Info frame) agree to the sample.
TEST_F(ClipEndToEnd, ContiguousRecordingsJoinWithoutFillAndPlayersAgree) {
  std::vector<double> bursts;
  for (int s = 0; s < 20; ++s) bursts.push_back(s + 0.5);
  MakeRecording("14-25-00.mp3", 20, bursts);
  std::vector<std::string> names;
  for (int i = 1; i < 6; ++i) names.push_back(NameAt(14 * 3600 + 25 * 60 + 20 * i));
  Copies("14-25-00.mp3", names);
  names.insert(names.begin(), "14-25-00.mp3");
  for (int i = 0; i < 6; ++i)
    Journal(names[static_cast<std::size_t>(i)], kDayStart + 20 * i, 20, i == 0 ? "start" : "split", "split");

  const std::string out = root_ + "/clip.mp3";
  const Outcome run = RunClip({"--log", root_, "2026-12-20 14:25:03.25", "14:26:58.75", out}, root_);
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(run.text.find("silence"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("(1:55.5)"), std::string::npos) << run.text;
  const DecodedAudio ffmpeg = DecodeMp3(out), mpg123 = DecodeMp3WithMpg123(out);
  ASSERT_TRUE(ffmpeg.ok && mpg123.ok);
  EXPECT_EQ(ffmpeg.samples.size(), std::size_t{115 * kRate + kRate / 2} * 2);
  EXPECT_EQ(mpg123.samples.size(), ffmpeg.samples.size());
  const std::vector<double> onsets = BurstOnsets(ffmpeg);
  ASSERT_EQ(onsets.size(), 116u);
  for (std::size_t i = 0; i < onsets.size(); ++i)
    EXPECT_NEAR(onsets[i], 3.5 - 3.25 + double(i), kFrame / 2) << "burst " << i;
  EXPECT_EQ(BurstOnsets(mpg123), onsets);
}

// A capture clock 0.1 % slow against its rate (the journal's times follow it): each
// recording's audio lies between its journal start and end, so the joins stay
// exact, with no silent frame and no frame dropped, and a clock time inside a file
// is found by the same measure. The frames' length alone would open a 20 ms hole
// at every join.
TEST_F(ClipEndToEnd, AudioLiesBetweenTheJournalsStartAndEndTimes) {
  constexpr double kClock = 1.001;  // clock seconds per second of audio
  std::vector<double> bursts;
  for (int s = 0; s < 20; ++s) bursts.push_back(s + 0.5);
  MakeRecording("14-25-00.mp3", 20, bursts);
  std::vector<std::string> names = {"14-25-00.mp3"};
  for (int i = 1; i < 4; ++i) names.push_back(NameAt(14 * 3600 + 25 * 60 + 20 * i));
  Copies("14-25-00.mp3", {names.begin() + 1, names.end()});
  journal::Writer writer(day_ + "journal.tsv");
  for (int i = 0; i < 4; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i)];
    const double start = kDayStart + 20 * kClock * i;
    ASSERT_TRUE(writer.Append({journal::EventKind::Start, name, start, 3600, kRate, 2, 128, 0, 0, 0, "split"}).ok);
    ASSERT_TRUE(writer
                    .Append({journal::EventKind::End, name, start + 20 * kClock, 3600, 0, 0, 0,
                             std::int64_t(20 * kRate), 0, 0, "split"})
                    .ok);
  }
  // From the clock time of the 3rd second's burst in the first file to that of the
  // 17th in the last: 3 + 20 + 20 + 17 bursts of audio apart.
  const double from = kDayStart + 3.5 * kClock - 0.25, to = kDayStart + (60 + 17.5) * kClock + 0.25;
  const std::string out = root_ + "/clip.mp3";
  const Outcome run = RunClip({"--log", root_, journal::FormatTime(from), journal::FormatTime(to), out}, root_);
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(run.text.find("silence"), std::string::npos) << run.text;
  const DecodedAudio audio = DecodeMp3(out);
  ASSERT_TRUE(audio.ok);
  const std::vector<double> onsets = BurstOnsets(audio);
  ASSERT_EQ(onsets.size(), 75u) << run.text;
  for (std::size_t i = 0; i < onsets.size(); ++i)
    EXPECT_NEAR(onsets[i], 0.25 / kClock + double(i), kFrame / 2) << "burst " << i;
}

// A damaged stretch inside a recording is filled with silence to the length the
// journal gives (or, without a journal, to the length its bytes stood for), so
// the audio after it keeps its time.
TEST_F(ClipEndToEnd, ADamagedStretchIsFilledToItsLength) {
  for (const bool journaled : {true, false}) {
    SCOPED_TRACE(journaled ? "with a journal" : "without a journal");
    std::filesystem::remove_all(day_);
    std::filesystem::create_directories(day_);
    MakeRecording("14-25-00.mp3", 20, {2.5, 7.5, 12.5, 17.5});
    if (journaled) Journal("14-25-00.mp3", kDayStart, 20, "start", "stop");
    {
      // 20 KB of garbage from 9.4 s on: 1.25 s of audio at 128 kbit/s.
      std::fstream file(day_ + "14-25-00.mp3", std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(150000);
      const std::string garbage(20000, '\x55');
      file.write(garbage.data(), std::streamsize(garbage.size()));
    }
    const std::string out = root_ + "/clip.mp3";
    std::filesystem::remove(out);
    const Outcome run = RunClip({"--log", root_, "2026-12-20 14:25:00", "14:25:20", out}, root_);
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("silence: damaged audio in 14-25-00.mp3"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("filled with silence"), std::string::npos) << run.text;
    const DecodedAudio audio = DecodeMp3(out);
    EXPECT_NEAR(audio.Seconds(), 20.0, kFrame);
    const std::vector<double> onsets = BurstOnsets(audio);
    ASSERT_EQ(onsets.size(), 4u);
    EXPECT_NEAR(onsets[2], 12.5, kFrame);
    EXPECT_NEAR(onsets[3], 17.5, kFrame);
  }
}

// A loss in the journal is silence of its length inside the recording's audio:
// what comes after it keeps its clock time, to half a frame.
TEST_F(ClipEndToEnd, ALossInTheJournalKeepsTheClockAfterIt) {
  MakeRecording("14-25-00.mp3", 20, {5, 15});
  journal::Writer writer(day_ + "journal.tsv");
  ASSERT_TRUE(writer.Append({journal::EventKind::Start, "14-25-00.mp3", kDayStart, 3600, kRate, 2, 128, 0, 0, 0,
                             "start"}).ok);
  ASSERT_TRUE(writer.Append({journal::EventKind::Loss, "14-25-00.mp3", kDayStart + 10, 3600, 0, 0, 0, 0,
                             std::int64_t{10} * kRate, std::int64_t{2} * kRate, "gap"}).ok);
  ASSERT_TRUE(writer.Append({journal::EventKind::End, "14-25-00.mp3", kDayStart + 22, 3600, 0, 0, 0,
                             std::int64_t{20} * kRate, 0, 0, "stop"}).ok);
  const std::string out = root_ + "/clip.mp3";
  const Outcome run = RunClip({"--log", root_, "2026-12-20 14:25:00", "14:25:22", out}, root_);
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_NE(run.text.find("silence: audio lost (device gap)"), std::string::npos) << run.text;
  const DecodedAudio audio = DecodeMp3(out);
  EXPECT_NEAR(audio.Seconds(), 22.0, kFrame / 2);
  const std::vector<double> onsets = BurstOnsets(audio);
  ASSERT_EQ(onsets.size(), 2u);
  EXPECT_NEAR(onsets[0], 5.0, kFrame / 2);
  EXPECT_NEAR(onsets[1], 17.0, kFrame / 2);
}

// The clip starts with the first recording of the range and ends with its last:
// a range that runs a day into the future writes what there is, not a day of silence.
TEST_F(ClipEndToEnd, NoFillBeforeTheFirstOrAfterTheLastRecording) {
  MakeDay();
  const struct {
    const char* from;
    const char* to;
    double seconds;
    const char* note;
  } cases[] = {
      {"2026-12-20 14:25:38", "2026-12-21 14:25:38", 7, "the clip ends at 2026-12-20 14:25:45"},
      {"2026-12-20 14:20:00", "2026-12-20 14:25:10", 10, "the clip starts at 2026-12-20 14:25:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const std::string out = root_ + "/clip.mp3";
    std::filesystem::remove(out);
    const Outcome run = RunClip({"--log", root_, c.from, c.to, out}, root_);
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find(c.note), std::string::npos) << run.text;
    EXPECT_NEAR(DecodeMp3(out).Seconds(), c.seconds, kFrame);
    EXPECT_LT(std::filesystem::file_size(out), 200000u);
  }
  // A pause between recordings is still filled.
  const Outcome run = RunClip({"--log", root_, "2026-12-20 14:25:28", "14:25:37", root_ + "/pause.mp3"}, root_);
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_NEAR(DecodeMp3(root_ + "/pause.mp3").Seconds(), 9, kFrame);
}

// However it is named (directly, through a link to a day folder, the journal),
// a clip is never written into the log folder, not even with --force.
TEST_F(ClipEndToEnd, NeverWritesIntoTheLogFolder) {
  MakeDay();
  std::filesystem::create_directory_symlink(day_, root_ + "/today");
  const auto recording = std::filesystem::file_size(day_ + "14-25-00.mp3");
  const auto journal = std::filesystem::file_size(day_ + "journal.tsv");
  for (const std::string& target :
       {day_ + "14-25-00.mp3", day_ + "journal.tsv", root_ + "/today/14-25-20.mp3", root_ + "/audiolog/clip.mp3",
        day_ + "new.mp3"}) {
    SCOPED_TRACE(target);
    const Outcome run = RunClip({"--log", root_, "--force", "2026-12-20 14:25:10", "14:25:40", target}, root_);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.text.find("inside the log folder"), std::string::npos) << run.text;
  }
  EXPECT_EQ(std::filesystem::file_size(day_ + "14-25-00.mp3"), recording);
  EXPECT_EQ(std::filesystem::file_size(day_ + "journal.tsv"), journal);
  EXPECT_FALSE(std::filesystem::exists(day_ + "new.mp3"));
}

// A clip stopped by a signal, or by the file size limit, leaves no file behind.
TEST_F(ClipEndToEnd, AnInterruptedClipLeavesNoPartFile) {
  MakeRecording("00-00-00.mp3", 300, {}, 32);
  std::vector<std::string> names;
  for (int i = 1; i < 288; ++i) names.push_back(NameAt(300 * i));
  Copies("00-00-00.mp3", names);
  const std::string out = root_ + "/out";
  std::filesystem::create_directories(out);
  for (const int signal : {SIGINT, SIGTERM, SIGXFSZ}) {
    SCOPED_TRACE(signal);
    // Past a limit of 4 MB a write raises SIGXFSZ.
    std::vector<std::string> argv{QUILLOP_CLIP_BINARY, "--log", root_, "2026-12-20 00:00:00", "2026-12-21 00:00:00",
                                  out + "/day.mp3"};
    if (signal == SIGXFSZ) argv.insert(argv.begin(), {"prlimit", "--fsize=4000000"});
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ), 0);
    if (signal != SIGXFSZ) {
      // Signalled once it has written some megabytes of the day's 345.
      for (int i = 0; i < 20000; ++i) {
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        std::string key;
        long long value = 0, written = 0;
        while (io >> key >> value)
          if (key == "wchar:") written = value;
        if (written > (4 << 20)) break;
        usleep(500);
      }
      kill(pid, signal);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
}

// Without a journal, the hour that comes twice when summer time ends: a
// "02-00-00-1.mp3" after a "02-00-00.mp3" that runs past it is the second 02:00,
// and the listing gives the offset of each time in that hour.
TEST_F(ClipEndToEnd, TheRepeatedHourWithoutAJournal) {
  day_ = root_ + "/audiolog/2026-10-25/";
  std::filesystem::create_directories(day_);
  MakeRecording("02-00-00.mp3", 30, {10});
  MakeRecording("02-00-00-1.mp3", 30, {20});
  const std::string out = root_ + "/clip.mp3";
  const Outcome run = RunClip({"--log", root_, "2026-10-25T02:00:00+01:00", "2026-10-25T02:00:30+01:00", out}, root_);
  ASSERT_EQ(run.status, 0) << run.text;
  const std::vector<double> onsets = BurstOnsets(DecodeMp3(out));
  ASSERT_EQ(onsets.size(), 1u);
  EXPECT_NEAR(onsets[0], 20, kFrame);
  const Outcome list = RunClip({"--log", root_, "--list", "2026-10-25"}, root_);
  EXPECT_NE(list.text.find("2026-10-25 02:00:00.000+02:00"), std::string::npos) << list.text;
  EXPECT_NE(list.text.find("2026-10-25 02:00:00.000+01:00"), std::string::npos) << list.text;
}

// The frame being written at the end of a growing file is no damage; in a
// recording the encoder left unfinished it is said, but not as damage.
TEST_F(ClipEndToEnd, AFrameCutOffAtTheEndIsNoDamage) {
  MakeRecording("14-25-00.mp3", 20, {15});
  std::filesystem::resize_file(day_ + "14-25-00.mp3", std::filesystem::file_size(day_ + "14-25-00.mp3") - 200);
  journal::Writer writer(day_ + "journal.tsv");
  ASSERT_TRUE(writer.Append({journal::EventKind::Start, "14-25-00.mp3", kDayStart, 3600, kRate, 2, 128, 0, 0, 0,
                             "start"}).ok);
  const Outcome open = RunClip({"--log", root_, "--list", "2026-12-20"}, root_);
  EXPECT_EQ(open.text.find("damaged"), std::string::npos) << open.text;
  EXPECT_EQ(open.text.find("unfinished"), std::string::npos) << open.text;
  ASSERT_TRUE(writer.Append({journal::EventKind::End, "14-25-00.mp3", kDayStart + 20, 3600, 0, 0, 0,
                             std::int64_t{20} * kRate, 0, 0, "stop"}).ok);
  const Outcome ended =
      RunClip({"--log", root_, "2026-12-20 14:25:10", "14:25:18", root_ + "/clip.mp3"}, root_);
  ASSERT_EQ(ended.status, 0) << ended.text;
  EXPECT_EQ(ended.text.find("damaged"), std::string::npos) << ended.text;
  EXPECT_NE(ended.text.find("unfinished frame"), std::string::npos) << ended.text;
}

}  // namespace
