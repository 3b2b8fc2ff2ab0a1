// The stream input of the real logger against real servers on loopback:
// Debian's icecast2 fed by ffmpeg (MP3, AAC, Ogg Vorbis mounts) and an HLS
// playlist served from a folder. A steady stream decodes at its tone's frequency
// and level on the wall clock's times; and each fault, one test apiece: the
// source gone and back (one loss of the stream's, the alerts, a split and a clip
// across it), the server stalled, the listener closed while the source goes on
// (its burst is not recorded twice), a mount not there yet, a title change, and
// the format changing on a new connection and inside one response; the stream's
// worker process killed or hung, and what of the URL and of FFmpeg it keeps away
// from the logger's process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FileText.h"
#include "EndToEnd.h"
#include "Media.h"
#include "PrivateHome.h"
#include "ProgramRun.h"
#include "Spawn.h"
#include "StreamServer.h"
#include "TempFolder.h"
#include "journal/Journal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kAlertProgram = std::string(QUILLOP_TEST_PROGRAM_DIR) + "/record_alert";

double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A test on the real clock that expects one recording keeps clear of the
// logger's five-minute splits: it waits when the next one is less than
// `seconds` away (every zone's offset is a whole number of five minutes).
void KeepClearOfTheNextSplit(double seconds) {
  const double toSplit = 300.0 - std::fmod(WallNow(), 300.0);
  if (toSplit < seconds) std::this_thread::sleep_for(std::chrono::duration<double>(toSplit + 1.0));
}

// A tone whose frequency tells the time: 400 Hz rising 20 Hz a second from
// `from` seconds on, so audio recorded twice shows as a fall and audio lost as a jump.
std::vector<std::string> Chirp(double from) {
  std::ostringstream one;
  one << "0.5*sin(2*PI*(400*(t+" << from << ")+10*(t+" << from << ")*(t+" << from << ")))";
  std::ostringstream expression;
  expression << "aevalsrc=exprs='" << one.str() << "|" << one.str() << "':s=44100:c=stereo";
  return {"-f", "lavfi", "-i", expression.str()};
}

// A tone at half scale.
std::vector<std::string> Tone(int frequency, int rate, const std::string& layout) {
  const std::string one = "0.5*sin(2*PI*" + std::to_string(frequency) + "*t)";
  return {"-f", "lavfi", "-i",
          "aevalsrc=exprs='" + one + (layout == "stereo" ? "|" + one : "") + "':s=" + std::to_string(rate) +
              ":c=" + layout};
}

// The logger's stream workers now (children of any of its threads).
std::vector<pid_t> StreamWorkers(pid_t logger) {
  std::vector<pid_t> workers;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(logger) + "/task", ignored)) {
    std::ifstream in(task.path() / "children");
    pid_t child = 0;
    while (in >> child)
      if (FileText("/proc/" + std::to_string(child) + "/comm").rfind("quillop-stream", 0) == 0) workers.push_back(child);
  }
  return workers;
}

// The first worker of the logger's other than `known`, waited for up to `seconds`.
pid_t NextStreamWorker(pid_t logger, const std::vector<pid_t>& known, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    for (const pid_t worker : StreamWorkers(logger))
      if (std::find(known.begin(), known.end(), worker) == known.end()) return worker;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

const std::vector<std::string> kMp3 = {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"};
const std::vector<std::string> kAac = {"-c:a", "aac", "-b:a", "64k", "-content_type", "audio/aac", "-f", "adts"};
const std::vector<std::string> kVorbis = {"-c:a", "libvorbis", "-b:a", "96k", "-content_type", "application/ogg",
                                          "-f", "ogg"};

// The RMS level of the middle half of the audio (dBFS).
double RmsDb(const DecodedAudio& audio) {
  const std::size_t from = audio.samples.size() / 4, to = audio.samples.size() * 3 / 4;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(audio.samples[i]) * audio.samples[i];
  return to > from ? 10 * std::log10(sum / static_cast<double>(to - from) / (32768.0 * 32768.0)) : -200;
}

double MedianFrequency(const DecodedAudio& audio) {
  std::vector<double> track = FrequencyTrack(audio.samples, audio.channels, audio.sampleRate, 0.25);
  std::erase(track, 0.0);
  if (track.empty()) return 0;
  std::nth_element(track.begin(), track.begin() + static_cast<std::ptrdiff_t>(track.size() / 2), track.end());
  return track[track.size() / 2];
}

class StreamInput : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder("quillop-stream");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ + "/ice");
    fs::create_directories(root_ + "/logs");
  }
  void TearDown() override {
    if (logger_.Running()) {
      logger_.Signal(SIGTERM);
      logger_.Wait(20);
    }
    icecast_.Stop();
    hls_.Stop();
    EndProcess(hlsWriter_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  bool StartLogger(const std::string& url, std::vector<std::string> more = {},
                   std::map<std::string, std::string> env = {}) {
    std::vector<std::string> arguments = {"/auto", "/dp", "/br", "128", "/st", "/log", root_ + "/logs", "/in", url,
                                          "/alert", kAlertProgram};
    arguments.insert(arguments.end(), more.begin(), more.end());
    env["RECORD_ALERT_FILE"] = AlertFile();
    env["QT_QPA_PLATFORM"] = "offscreen";
    PrivateHome::Prepare(root_ + "/home");
    for (const auto& [name, value] : PrivateHome::Variables(root_ + "/home")) env[name] = value;
    return logger_.Start(QUILLOP_BINARY, arguments, env, root_ + "/stderr.txt");
  }
  void StopLogger() {
    logger_.Signal(SIGTERM);
    EXPECT_EQ(logger_.Wait(20), 0) << logger_.Output();
  }

  std::string AlertFile() const { return root_ + "/alerts.txt"; }
  std::string Alerts() const {
    return FileText(AlertFile());
  }
  fs::path LogFolder() const { return fs::path(root_) / "logs" / "audiolog"; }

  // Every journal line of every day, in order.
  std::vector<journal::Event> Journal() const {
    std::vector<journal::Event> events;
    std::vector<fs::path> days;
    if (fs::exists(LogFolder()))
      for (const auto& entry : fs::directory_iterator(LogFolder()))
        if (entry.is_directory()) days.push_back(entry.path());
    std::sort(days.begin(), days.end());
    for (const fs::path& day : days) {
      const auto read = journal::Read((day / "journal.tsv").string());
      events.insert(events.end(), read.events.begin(), read.events.end());
    }
    return events;
  }
  std::vector<journal::Event> Of(journal::EventKind kind) const {
    std::vector<journal::Event> picked;
    for (const journal::Event& event : Journal())
      if (event.kind == kind) picked.push_back(event);
    return picked;
  }

  // All recordings decoded one after the other.
  DecodedAudio AllAudio() const {
    DecodedAudio all;
    for (const fs::path& file : Recordings(LogFolder())) {
      const DecodedAudio part = DecodeMp3(file.string());
      if (!part.ok) continue;
      all.ok = true;
      all.sampleRate = part.sampleRate;
      all.channels = part.channels;
      all.samples.insert(all.samples.end(), part.samples.begin(), part.samples.end());
    }
    return all;
  }

  // The chirp's frequency through the recordings: never falling (nothing twice)
  // and never jumping (nothing lost) but `jumps` times. The windows at a file's
  // ends (the encoder's padding) are left out.
  void ExpectChirpContinuous(int jumps) {
    int falls = 0;
    int seenJumps = 0;
    bool jumped = false;
    double previous = 0;
    for (const fs::path& file : Recordings(LogFolder())) {
      const DecodedAudio audio = DecodeMp3(file.string());
      std::vector<double> track = FrequencyTrack(audio.samples, audio.channels, audio.sampleRate, 0.25);
      if (track.size() < 3) continue;
      if (getenv("STREAM_TEST_TRACK") != nullptr) {
        std::string line;
        for (const double f : track) line += std::to_string(static_cast<int>(f)) + " ";
        std::cout << file << ": " << line << "\n";
      }
      for (std::size_t i = 1; i + 1 < track.size(); ++i) {
        // The median of three: a window across a join of two stretches reads neither.
        double three[] = {track[i - 1], track[i], track[i + 1]};
        std::sort(std::begin(three), std::end(three));
        const double f = three[1];
        if (f <= 0) continue;
        // The window after a jump may still read a mix of both sides: it neither
        // jumps again nor falls back.
        const bool afterJump = std::exchange(jumped, false);
        if (previous > 0 && f < previous - 8 && !afterJump)
          ADD_FAILURE() << file << " window " << i << ": " << f << " Hz after " << previous
                        << " Hz: audio recorded twice";
        if (previous > 0 && f > previous + 40) {
          if (!afterJump) ++seenJumps;
          jumped = true;
        }
        previous = f;
      }
    }
    EXPECT_EQ(falls, 0);
    EXPECT_EQ(seenJumps, jumps);
  }

  std::string root_;
  Icecast icecast_;
  FolderServer hls_;
  pid_t hlsWriter_ = -1;
  ProgramRun logger_;
};

// Each kind of stream: the tone decodes at its frequency and level, and the
// journal's times are the wall clock's.
TEST_F(StreamInput, SteadyStreamsOfEachKindRecordAtTheirToneOnTheWallClock) {
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> codec;
    bool hls;
    bool pieces;  // comes in pieces of a second
  };
  const Case cases[] = {
      {"MP3 stereo 44.1 kHz", Tone(1000, 44100, "stereo"), kMp3, false, false},
      {"AAC mono 22.05 kHz", Tone(1000, 22050, "mono"), kAac, false, false},
      {"Ogg Vorbis stereo 48 kHz", Tone(1000, 48000, "stereo"), kVorbis, false, true},
      {"HLS of AAC 48 kHz", Tone(1000, 48000, "stereo"), {"-c:a", "aac", "-b:a", "96k"}, true, true},
  };
  ASSERT_TRUE(icecast_.Start(root_ + "/ice"));
  for (const Case& c : cases) {
    KeepClearOfTheNextSplit(20);  // one recording a case: no split of the clock inside it
    SCOPED_TRACE(c.name);
    fs::remove_all(LogFolder());
    fs::remove(root_ + "/stderr.txt");
    std::string url;
    if (c.hls) {
      fs::create_directories(root_ + "/hls");
      std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re"};
      arguments.insert(arguments.end(), c.input.begin(), c.input.end());
      arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
      for (const char* a : {"-f", "hls", "-hls_time", "1", "-hls_list_size", "4", "-hls_flags", "delete_segments"})
        arguments.emplace_back(a);
      arguments.push_back(root_ + "/hls/live.m3u8");
      hlsWriter_ = SpawnLogged(arguments, CurrentEnvironment(), root_ + "/hls.out");
      ASSERT_TRUE(hls_.Start(root_ + "/hls"));
      for (int i = 0; i < 100 && !fs::exists(root_ + "/hls/live.m3u8"); ++i) std::this_thread::sleep_for(50ms);
      std::this_thread::sleep_for(2s);
      url = "http://127.0.0.1:" + std::to_string(hls_.Port()) + "/live.m3u8";
    } else {
      ASSERT_TRUE(icecast_.StartSource("/steady", c.input, c.codec));
      url = icecast_.Url("/steady");
    }
    const double started = WallNow();
    ASSERT_TRUE(StartLogger(url));
    std::this_thread::sleep_for(8s);
    const double stopped = WallNow();
    StopLogger();
    icecast_.StopSource("/steady");
    hls_.Stop();
    EndProcess(hlsWriter_);

    const DecodedAudio audio = AllAudio();
    ASSERT_TRUE(audio.ok) << logger_.Output();
    EXPECT_NEAR(MedianFrequency(audio), 1000, 5);
    // Half scale as sent, -9 dB RMS (mono from stereo is their mean, stereo from mono the same twice).
    EXPECT_NEAR(RmsDb(audio), -9.0, 1.0);
    const auto starts = Of(journal::EventKind::Start);
    const auto ends = Of(journal::EventKind::End);
    ASSERT_EQ(starts.size(), 1u) << logger_.Output();
    ASSERT_EQ(ends.size(), 1u);
    for (const auto& loss : Of(journal::EventKind::Loss)) ADD_FAILURE() << journal::FormatLine(loss);
    // Dated by arrival: the first audio within seconds of the start, the last
    // before the stop by no more than the allowance for a stream that comes in
    // pieces (an Ogg page, an HLS segment) and half a second.
    EXPECT_GT(starts[0].time, started);
    EXPECT_LT(starts[0].time, started + 4);
    EXPECT_LT(ends[0].time, stopped + 0.2);
    EXPECT_GT(ends[0].time, stopped - (c.pieces ? 2.5 : 1.0));
    // The audio's length is the journal's span: paced by the wall clock.
    EXPECT_NEAR(audio.Seconds(), ends[0].time - starts[0].time, 0.15);
    EXPECT_EQ(logger_.Output().find("failed"), std::string::npos) << logger_.Output();
  }
}

// A stop (SIGTERM, as the service manager sends) records what arrived before it:
// the input hands over at once what it held back for the network's lateness, so
// the recording ends within a buffer of the stop, not half a second or more
// before it; and its audio is as long as the journal says.
TEST_F(StreamInput, WhatArrivedBeforeAStopIsInTheRecording) {
  ASSERT_TRUE(icecast_.Start(root_ + "/ice"));
  ASSERT_TRUE(icecast_.StartSource("/live.mp3", Chirp(0), kMp3));
  KeepClearOfTheNextSplit(15);
  ASSERT_TRUE(StartLogger(icecast_.Url("/live.mp3")));
  std::this_thread::sleep_for(6s);
  const double stopped = WallNow();
  StopLogger();
  const auto starts = Of(journal::EventKind::Start);
  const auto ends = Of(journal::EventKind::End);
  ASSERT_EQ(ends.size(), 1u) << logger_.Output();
  EXPECT_LT(ends[0].time, stopped + 0.2);
  EXPECT_GT(ends[0].time, stopped - 0.25) << "the last " << stopped - ends[0].time << " s before the stop are missing";
  EXPECT_NEAR(AllAudio().Seconds(), ends[0].time - starts[0].time, 0.15);
  ExpectChirpContinuous(0);
}

// The source leaves for 20 s (the server closes its listeners and answers 404)
// and comes back: one loss of the stream's as long as the silence heard, the
// alerts lost and back saying why, recording again within seconds of the
// source's return; a split falls into the outage, and a clip across it is
// filled where the loss is.
TEST_F(StreamInput, SourceGoneAndBackIsOneLossWithAlertsAndASplitAndClipAcrossIt) {
  ASSERT_TRUE(icecast_.Start(root_ + "/ice"));
  ASSERT_TRUE(icecast_.StartSource("/live.mp3", Chirp(0), kMp3));
  const double sourceStart = WallNow();
  // The clock shifted so that a five-minute boundary comes during the outage.
  ASSERT_TRUE(StartLogger(icecast_.Url("/live.mp3"), {}, ShiftedClockEnv("2026-12-20 14:04:45")));
  std::this_thread::sleep_for(6s);
  icecast_.StopSource("/live.mp3");
  const double goneAt = WallNow();
  std::this_thread::sleep_for(20s);
  const double backAt = WallNow();
  ASSERT_TRUE(icecast_.StartSource("/live.mp3", Chirp(backAt - sourceStart), kMp3));
  std::this_thread::sleep_for(6s);
  StopLogger();

  const auto losses = Of(journal::EventKind::Loss);
  ASSERT_EQ(losses.size(), 1u) << logger_.Output();
  EXPECT_EQ(losses[0].reason, "stream");
  const double lost = static_cast<double>(losses[0].lengthFrames) / 44100;
  EXPECT_NEAR(lost, backAt - goneAt, 2.5);
  // Recording resumes within 2 s of the source's return (plus the shifted
  // clock's offset, which the journal's times carry).
  const double offset = losses[0].time - goneAt;  // the shifted clock less the real one, roughly
  EXPECT_LT(losses[0].time + lost - offset, backAt + 2.5);
  const std::string alerts = Alerts();
  EXPECT_NE(alerts.find("capture-lost|Audio capture lost: no audio from the stream \"" + icecast_.Url("/live.mp3")),
            std::string::npos)
      << alerts;
  EXPECT_NE(alerts.find("not found"), std::string::npos) << alerts;
  EXPECT_NE(alerts.find("capture-back|Audio capture from the stream"), std::string::npos) << alerts;
  // Split during the outage: two recordings, the chirp without a repeat and one jump.
  ASSERT_EQ(Recordings(LogFolder()).size(), 2u) << logger_.Output();
  ExpectChirpContinuous(1);

  const std::string clip = root_ + "/clip.mp3";
  int status = -1;
  std::string errors;
  RunAndCapture({QUILLOP_CLIP_BINARY, "--log", root_ + "/logs", "2026-12-20 14:04:50", "2026-12-20 14:05:15", clip},
                &status, &errors);
  ASSERT_EQ(status, 0) << errors;
  const DecodedAudio cut = DecodeMp3(clip);
  EXPECT_NEAR(cut.Seconds(), 25, 0.2);
  // The loss is silence in the clip, as long as the journal says.
  EXPECT_NEAR(25 - SoundingSeconds(cut), lost, 0.5);
}

// The server holds still for 10 s with the connection open, then bursts: the
// stretch without audio is one loss of the stream's and nothing is recorded twice.
TEST_F(StreamInput, AStalledServerIsALossAndItsBurstIsNotRecordedTwice) {
  ASSERT_TRUE(icecast_.Start(root_ + "/ice"));
  ASSERT_TRUE(icecast_.StartSource("/live.mp3", Chirp(0), kMp3));
  ASSERT_TRUE(StartLogger(icecast_.Url("/live.mp3")));
  std::this_thread::sleep_for(5s);
  icecast_.Freeze();
  std::this_thread::sleep_for(10s);
  icecast_.Thaw();
  std::this_thread::sleep_for(8s);
  StopLogger();
  const auto losses = Of(journal::EventKind::Loss);
  ASSERT_GE(losses.size(), 1u) << logger_.Output();
  double lost = 0;
  for (const auto& loss : losses) {
    EXPECT_EQ(loss.reason, "stream");
    lost += static_cast<double>(loss.lengthFrames) / 44100;
  }
  // The server's ten seconds less what the logger still held (up to 3 s) and
  // what the server's burst after the thaw brings back (up to 64 KB, 4 s at
  // 128 kbit/s), plus its reconnects.
  EXPECT_GT(lost, 3);
  EXPECT_LT(lost, 14);
  EXPECT_NE(logger_.Output().find("stalled"), std::string::npos) << logger_.Output();
  ExpectChirpContinuous(1);
}

// The server closes the listener while the source goes on: the logger reconnects
// at once, lays the new burst of past audio against what it has and goes on
// where it was: no loss, nothing twice, nothing missing.
TEST_F(StreamInput, AClosedConnectionResumesWhereItWasWithoutLossOrRepeat) {
  ASSERT_TRUE(icecast_.Start(root_ + "/ice"));
  ASSERT_TRUE(icecast_.StartSource("/live.mp3", Chirp(0), kMp3));
  std::this_thread::sleep_for(3s);  // a burst of some seconds for the logger to begin with
  ASSERT_TRUE(StartLogger(icecast_.Url("/live.mp3")));
  std::this_thread::sleep_for(5s);
  for (int kick = 0; kick < 3; ++kick) {
    ASSERT_TRUE(icecast_.KickListeners("/live.mp3"));
    std::this_thread::sleep_for(2s);
  }
  StopLogger();
  EXPECT_TRUE(Of(journal::EventKind::Loss).empty()) << logger_.Output();
  EXPECT_NE(logger_.Output().find("the server closed the connection"), std::string::npos) << logger_.Output();
  ExpectChirpContinuous(0);
}

// A mount without its source yet answers 404: said once, the alert says why,
// and recording begins once the source comes.
TEST_F(StreamInput, AMountNotThereYetIsSaidOnceAndRecordedOnceItComes) {
  ASSERT_TRUE(icecast_.Start(root_ + "/ice"));
  ASSERT_TRUE(StartLogger(icecast_.Url("/later.mp3")));
  std::this_thread::sleep_for(12s);
  ASSERT_TRUE(icecast_.StartSource("/later.mp3", Tone(1000, 44100, "stereo"), kMp3));
  std::this_thread::sleep_for(5s);
  StopLogger();
  const std::string output = logger_.Output();
  const std::string said = "failed (not found: the server answers 404 Not Found)";
  ASSERT_NE(output.find(said), std::string::npos) << output;
  EXPECT_EQ(output.find(said, output.find(said) + 1), std::string::npos) << output;
  EXPECT_NE(Alerts().find("capture-lost|Audio capture lost: no audio from the stream"), std::string::npos);
  EXPECT_NE(Alerts().find("(not found: the server answers 404 Not Found)"), std::string::npos) << Alerts();
  const DecodedAudio audio = AllAudio();
  EXPECT_GT(audio.Seconds(), 2);
  EXPECT_NEAR(MedianFrequency(audio), 1000, 5);
}

// The ICY title changes: journaled with its time, in force at the next
// recording's start; a URL's credentials never reach a text.
TEST_F(StreamInput, ATitleChangeIsJournaledAtItsTimeAndCredentialsAreNeverShown) {
  ASSERT_TRUE(icecast_.Start(root_ + "/ice"));
  ASSERT_TRUE(icecast_.StartSource("/live.mp3", Tone(1000, 44100, "stereo"), kMp3));
  const std::string url = "http://listener:very-secret@127.0.0.1:" + std::to_string(icecast_.Port()) + "/live.mp3";
  ASSERT_TRUE(StartLogger(url));
  std::this_thread::sleep_for(4s);
  // The URL reaches the worker on its input: neither its command line nor its
  // environment (what `ps` and /proc show every user) holds the password. The
  // logger itself has no FFmpeg demultiplexer mapped.
  const pid_t worker = NextStreamWorker(logger_.Pid(), {}, 1);
  ASSERT_GT(worker, 0) << logger_.Output();
  for (const char* what : {"cmdline", "environ"})
    EXPECT_EQ(FileText("/proc/" + std::to_string(worker) + "/" + what).find("very-secret"), std::string::npos) << what;
  EXPECT_NE(FileText("/proc/" + std::to_string(worker) + "/maps").find("libavformat"), std::string::npos);
  EXPECT_EQ(FileText("/proc/" + std::to_string(logger_.Pid()) + "/maps").find("libavformat"), std::string::npos);
  ASSERT_EQ(HttpStatus(icecast_.Port(), "/admin/metadata?mount=/live.mp3&mode=updinfo&song=Morning%20Show%09One",
                       "admin:admin-secret"),
            200);
  const double changedAt = WallNow();
  std::this_thread::sleep_for(4s);
  StopLogger();
  const auto titles = Of(journal::EventKind::Title);
  ASSERT_EQ(titles.size(), 1u) << logger_.Output();
  EXPECT_EQ(titles[0].title, "Morning Show One");
  EXPECT_EQ(titles[0].reason, "change");
  // Heard after the change: once the server's next metadata block came (a second
  // at most) and the audio before it was played out.
  EXPECT_GT(titles[0].time, changedAt);
  EXPECT_LT(titles[0].time, changedAt + 4);
  EXPECT_EQ(logger_.Output().find("very-secret"), std::string::npos) << logger_.Output();
  EXPECT_EQ(Alerts().find("very-secret"), std::string::npos);
}

// The format changes: the mount's source comes back in another codec, rate and
// channel count (a new connection), and a fallback moves the listener to a mount
// of another format inside the same response: both decoded into the same file.
TEST_F(StreamInput, AFormatChangeOnANewConnectionAndInsideOneResponseGoesOnInTheSameFile) {
  ASSERT_TRUE(icecast_.Start(root_ + "/ice", {{"/live.mp3", "/backup.aac"}}));
  ASSERT_TRUE(icecast_.StartSource("/backup.aac", Tone(500, 22050, "mono"), kAac));
  ASSERT_TRUE(icecast_.StartSource("/live.mp3", Tone(1000, 44100, "stereo"), kMp3));
  // On a clock of its own, far from a five-minute split: one recording.
  ASSERT_TRUE(StartLogger(icecast_.Url("/live.mp3"), {}, ShiftedClockEnv("2026-12-20 14:01:00")));
  std::this_thread::sleep_for(5s);
  icecast_.StopSource("/live.mp3");  // the listener moves to /backup.aac in the same response
  std::this_thread::sleep_for(8s);
  icecast_.StopSource("/backup.aac");
  for (int i = 0; i < 100 && HttpStatus(icecast_.Port(), "/backup.aac") != 404; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(icecast_.StartSource("/live.mp3", Tone(1500, 48000, "mono"), kAac));
  // Each mount's burst of past audio (8 s at 64 kbit/s) is heard in real time.
  std::this_thread::sleep_for(14s);
  StopLogger();
  ASSERT_EQ(Recordings(LogFolder()).size(), 1u) << logger_.Output();
  const DecodedAudio audio = AllAudio();
  const std::vector<double> track = FrequencyTrack(audio.samples, audio.channels, audio.sampleRate, 0.5);
  if (getenv("STREAM_TEST_TRACK") != nullptr)
    for (const double f : track) std::cout << static_cast<int>(f) << " ";
  double seconds500 = 0, seconds1000 = 0, seconds1500 = 0;
  for (const double f : track) {
    if (std::abs(f - 500) < 10) seconds500 += 0.5;
    if (std::abs(f - 1000) < 10) seconds1000 += 0.5;
    if (std::abs(f - 1500) < 10) seconds1500 += 0.5;
  }
  EXPECT_GT(seconds1000, 3) << logger_.Output();
  EXPECT_GT(seconds500, 3) << logger_.Output();
  EXPECT_GT(seconds1500, 3) << logger_.Output();
  for (const auto& loss : Of(journal::EventKind::Loss)) EXPECT_EQ(loss.reason, "stream");
  if (seconds1500 <= 3)
    for (const auto& e : Journal()) std::cout << journal::FormatLine(e) << "\n";
}

// The stream's worker process killed mid-stream, and hung (stopped) three times
// in a row: each is a break of the stream, the worker is started again, and it
// goes on after the audio already recorded. A kill costs at most a short loss;
// the hangs cost about three times the five seconds a silent worker is given,
// with the alerts lost and back.
TEST_F(StreamInput, AWorkerThatIsKilledOrHangsIsStartedAgainAndGoesOnWhereItWas) {
  struct Case {
    const char* name;
    int signal;
    int times;
  };
  const Case cases[] = {{"killed", SIGKILL, 1}, {"hung", SIGSTOP, 3}};
  ASSERT_TRUE(icecast_.Start(root_ + "/ice"));
  ASSERT_TRUE(icecast_.StartSource("/live.mp3", Chirp(0), kMp3));
  std::this_thread::sleep_for(3s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeepClearOfTheNextSplit(30);
    fs::remove_all(LogFolder());
    fs::remove(AlertFile());
    ASSERT_TRUE(StartLogger(icecast_.Url("/live.mp3")));
    std::this_thread::sleep_for(4s);
    std::vector<pid_t> seen;
    for (int k = 0; k < c.times; ++k) {
      const pid_t worker = NextStreamWorker(logger_.Pid(), seen, 15);
      ASSERT_GT(worker, 0) << logger_.Output();
      seen.push_back(worker);
      kill(worker, c.signal);
    }
    // The worker after them runs.
    ASSERT_GT(NextStreamWorker(logger_.Pid(), seen, 15), 0) << logger_.Output();
    std::this_thread::sleep_for(6s);
    StopLogger();
    const std::string output = logger_.Output();
    const auto losses = Of(journal::EventKind::Loss);
    double lost = 0;
    for (const auto& loss : losses) {
      EXPECT_EQ(loss.reason, "stream");
      lost += static_cast<double>(loss.lengthFrames) / 44100;
    }
    if (c.signal == SIGKILL) {
      EXPECT_LE(losses.size(), 1u) << output;
      EXPECT_LT(lost, 2);
      EXPECT_NE(output.find("the stream's worker ended (killed by signal 9"), std::string::npos) << output;
    } else {
      // One loss; two when a worker got a few packets out before it was stopped.
      ASSERT_GE(losses.size(), 1u) << output;
      ASSERT_LE(losses.size(), 2u) << output;
      EXPECT_NEAR(lost, 15.5, 2.5);
      EXPECT_NE(output.find("the stream's worker sent nothing for 5 s"), std::string::npos) << output;
      const std::string alerts = Alerts();
      EXPECT_NE(alerts.find("capture-lost|Audio capture lost: no audio from the stream"), std::string::npos) << alerts;
      EXPECT_NE(alerts.find("capture-back|"), std::string::npos) << alerts;
    }
    // Recording went on after the last worker began: nothing twice, nothing else missing.
    ASSERT_EQ(Recordings(LogFolder()).size(), 1u) << output;
    ExpectChirpContinuous(static_cast<int>(losses.size()));
    const auto starts = Of(journal::EventKind::Start);
    const auto ends = Of(journal::EventKind::End);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NEAR(AllAudio().Seconds() + lost, ends[0].time - starts[0].time, 0.5);
  }
}

// An HLS stream connected anew: after its playlist went away for a few seconds
// (its folder no longer served: 404s), and at once (its worker killed, so the
// next one begins at the live playlist's third-last segment, which was recorded
// already). The segments decoded already are told apart by their timestamps and
// skipped: nothing is recorded twice; what an outage cost is one loss at most.
TEST_F(StreamInput, AnHlsReconnectSkipsTheSegmentsAlreadyRecorded) {
  fs::create_directories(root_ + "/hls");
  fs::create_directories(root_ + "/empty");
  fs::create_directories(root_ + "/served");
  fs::create_directory_symlink(root_ + "/hls", root_ + "/served/live");
  std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re"};
  for (const std::string& a : Chirp(0)) arguments.push_back(a);
  for (const char* a : {"-c:a", "aac", "-b:a", "96k", "-f", "hls", "-hls_time", "1", "-hls_list_size", "4",
                        "-hls_flags", "delete_segments"})
    arguments.emplace_back(a);
  arguments.push_back(root_ + "/hls/live.m3u8");
  hlsWriter_ = SpawnLogged(arguments, CurrentEnvironment(), root_ + "/hls.out");
  ASSERT_TRUE(hls_.Start(root_ + "/served"));
  for (int i = 0; i < 100 && !fs::exists(root_ + "/hls/live.m3u8"); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(3s);
  const auto swap = [&](const std::string& to) {
    fs::remove(root_ + "/served/live.new");
    fs::create_directory_symlink(to, root_ + "/served/live.new");
    fs::rename(root_ + "/served/live.new", root_ + "/served/live");
  };
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "worker killed" : "playlist gone");
    KeepClearOfTheNextSplit(30);
    fs::remove_all(LogFolder());
    ASSERT_TRUE(StartLogger("http://127.0.0.1:" + std::to_string(hls_.Port()) + "/live/live.m3u8"));
    std::this_thread::sleep_for(8s);
    if (killed) {
      const pid_t worker = NextStreamWorker(logger_.Pid(), {}, 1);
      ASSERT_GT(worker, 0);
      kill(worker, SIGKILL);
    } else {
      swap(root_ + "/empty");  // the playlist and its segments answer 404 for 6 s
      std::this_thread::sleep_for(6s);
      swap(root_ + "/hls");
    }
    std::this_thread::sleep_for(10s);
    StopLogger();
    const std::string output = logger_.Output();
    ASSERT_NE(output.find("is receiving again"), std::string::npos) << output;
    const auto losses = Of(journal::EventKind::Loss);
    EXPECT_LE(losses.size(), 1u) << output;
    for (const auto& loss : losses) EXPECT_EQ(loss.reason, "stream");
    ASSERT_EQ(Recordings(LogFolder()).size(), 1u) << output;
    ExpectChirpContinuous(static_cast<int>(losses.size()));
  }
}

}  // namespace
