// The logger's journal lines through the encoder with the fake encoder program: a
// recording's start dated from its first buffer's capture time, its end from the
// frames lame was given, its losses from capture times further apart than the
// buffers are long; and a journal that cannot be written costs one note, no audio.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EncoderFolder.h"
#include "FakeFileSync.h"
#include "JournalLines.h"
#include "LoggerFolder.h"
#include "Media.h"
#include "TempFolder.h"
#include "audio/FanOut.h"
#include "capture/CaptureTimeline.h"
#include "encoder/Encoder.h"
#include "encoder/JournalKeeper.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 11025;
constexpr std::int64_t kFrames = 1102;  // per 0.1 s buffer at 11025 Hz
constexpr std::int64_t kMs = 1'000'000;
// 2024-03-07 13:05:09 local time, near where the fake clock stands.
constexpr std::int64_t kFirstNs = 1'709'813'109'250'000'000;

// One buffer as the capture thread hands it over: the capture time of its last
// sample (0: unknown) and whether the ring was full then.
struct Captured {
  std::int64_t ns = 0;
  bool afterFullRing = false;
  std::int64_t arrivedNs = 0;  // when the pump got it; 0: at the fake clock's time
};

class JournalKeeperTest : public ::testing::Test, protected EncoderFolder {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpEncoder("quillop-journal", kFakeLame));
    ::Record.BitRate = 8;
    SetFormat(1, kRate);
  }
  void TearDown() override { TearDownEncoder(5000); }

  // One recording of buffers captured at the given times (0: unknown), as the
  // pump hands them over; its journal lines once every encoder has ended.
  std::vector<journal::Event> RecordBuffers(const std::vector<Captured>& buffers,
                                            const std::string& day = "2024-03-07") {
    EXPECT_EQ(StartWriting(StartReason::kSplit), kTrue);
    const std::vector<std::int16_t> data(static_cast<std::size_t>(::Record.BufferBytes) / 2, 0);
    // The capture times go through the stream's timeline and the blocks through
    // the encoder's and the journal's sinks, as the pump's do.
    CaptureTimeline timeline;
    AudioFanOut fanOut;
    fanOut.Add(EncoderSink());
    fanOut.Add(JournalSink());
    for (const Captured& buffer : buffers) {
      AudioBlock block;
      block.format = {kRate, 1, 2};
      block.samples = data;
      const double arrived = buffer.arrivedNs > 0 ? static_cast<double>(buffer.arrivedNs) / 1e9 : clock_.RealNow();
      timeline.Date(block, {buffer.ns}, arrived, arrived, buffer.afterFullRing);
      EXPECT_TRUE(fanOut.Deliver(block));
      DrainEncoderInput();
    }
    StopWriting(EndReason::kSilence);
    WaitForEncoders(5000);  // also writes every queued line
    return JournalEvents(::Record.LogFolder + day);
  }
};

// Capture times a buffer's length apart, from kFirstNs, with `extra` ns more after buffer `at`.
std::vector<Captured> Steady(int count, int at = -1, std::int64_t extra = 0, bool full = false) {
  std::vector<Captured> marks;
  std::int64_t t = kFirstNs;
  for (int k = 0; k < count; ++k) {
    if (k == at) t += extra;
    marks.push_back({t, full && k == at, 0});
    t += kFrames * 1'000'000'000 / kRate;
  }
  return marks;
}

TEST_F(JournalKeeperTest, LinesTellTheStartTheFramesAndEachLoss) {
  struct Row {
    const char* name;
    std::vector<Captured> marks;
    std::int64_t lossFrames;  // 0: no loss line
    const char* lossReason;
  };
  constexpr int kCount = 80;
  // Late by some milliseconds, in the first second and after, and once a little
  // early: no loss, and the start is the earliest reading of the first second.
  std::vector<Captured> jitter = Steady(kCount);
  jitter[0].ns += 14 * kMs;
  jitter[3].ns += 35 * kMs;
  jitter[12].ns += 35 * kMs;
  jitter[15].ns -= 3 * kMs;
  // One buffer handed over 200 ms late by a busy sound server, the rest on time.
  std::vector<Captured> lateDelivery = Steady(kCount);
  lateDelivery[14].ns += 200 * kMs;
  // Another client of the sound server starts playing: its timestamps run 50 ms
  // late for two seconds, and no sample is missing.
  std::vector<Captured> otherClient = Steady(kCount);
  for (int k = 15; k < 35; ++k) otherClient[static_cast<std::size_t>(k)].ns += 50 * kMs;
  // The logger held up for 5 s from buffer 12: the sound server kept the audio
  // and hands the backlog over at ten times real time, stamped with its latest
  // position less the most its buffer says it holds (1 s).
  std::vector<Captured> heldUp = Steady(kCount);
  for (int k = 0; k < kCount; ++k) {
    Captured& c = heldUp[static_cast<std::size_t>(k)];
    c.arrivedNs = c.ns + 45 * kMs;
    if (k < 12) continue;
    c.arrivedNs = std::max(c.arrivedNs, heldUp[12].ns + 5000 * kMs + (k - 12) * 10 * kMs);
    c.ns = std::max(c.ns, c.arrivedNs - 1000 * kMs);
  }
  const Row rows[] = {
      {"steady", Steady(kCount), 0, ""},
      {"jitter", jitter, 0, ""},
      {"one late delivery", lateDelivery, 0, ""},
      {"another client starts playing", otherClient, 0, ""},
      {"a hold-up whose audio the sound server kept", heldUp, 0, ""},
      {"device gap", Steady(kCount, 13, 500 * kMs), kRate / 2, "gap"},
      {"overrun after a full ring", Steady(kCount, 15, 250 * kMs, true), kRate / 4, "overrun"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(::Record.LogFolder);
    clock_.AdvanceSeconds(1);
    const std::vector<journal::Event> events = RecordBuffers(row.marks);
    ASSERT_EQ(events.size(), row.lossFrames > 0 ? 3u : 2u);
    // After the end line, the digest of the file as lame left it, as sha256sum reads it.
    const std::vector<journal::Event> hashes = JournalHashes(::Record.LogFolder + "2024-03-07");
    ASSERT_EQ(hashes.size(), 1u);
    const std::string file = ::Record.LogFolder + "2024-03-07/" + hashes[0].file;
    EXPECT_EQ(hashes[0].file, events.front().file);
    EXPECT_EQ(RunAndCapture({"sha256sum", file}).substr(0, 64), hashes[0].sha256);
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(file)), hashes[0].sizeBytes);
    const journal::Event& start = events.front();
    const journal::Event& end = events.back();
    EXPECT_EQ(start.kind, journal::EventKind::Start);
    EXPECT_EQ(start.reason, "split");
    EXPECT_EQ(start.sampleRate, kRate);
    EXPECT_EQ(start.channels, 1);
    EXPECT_EQ(start.bitRate, 8);
    // The first sample: the first buffer's capture time less its length.
    EXPECT_NEAR(start.time, (kFirstNs - kFrames * 1'000'000'000 / kRate) / 1e9, 0.0005);
    EXPECT_EQ(end.kind, journal::EventKind::End);
    EXPECT_EQ(end.reason, "silence");
    EXPECT_EQ(end.frames, kFrames * kCount);
    EXPECT_NEAR(end.time, start.time + static_cast<double>(kFrames * kCount + row.lossFrames) / kRate, 0.001);
    if (row.lossFrames > 0) {
      const journal::Event& loss = events[1];
      const std::size_t at = row.lossReason == std::string("gap") ? 13 : 15;
      EXPECT_EQ(loss.kind, journal::EventKind::Loss);
      EXPECT_EQ(loss.reason, row.lossReason);
      EXPECT_EQ(loss.offsetFrames, kFrames * static_cast<std::int64_t>(at));
      EXPECT_NEAR(static_cast<double>(loss.lengthFrames), static_cast<double>(row.lossFrames), 1.0);
      EXPECT_NEAR(loss.time, static_cast<double>(row.marks[at - 1].ns) / 1e9, 0.0005);
    }
  }
}

// A split while the stream's timeline still takes its first second: the
// recording that took only unsettled blocks is dated once the timeline settles,
// from its first captured sample, and joins the next one to the sample.
TEST_F(JournalKeeperTest, ASplitInTheFirstSecondJoinsToTheSample) {
  {
    constexpr int before = 4;
    ASSERT_EQ(StartWriting(StartReason::kMode), kTrue);
    std::string first;  // named when its first block starts it
    const std::vector<std::int16_t> data(static_cast<std::size_t>(::Record.BufferBytes) / 2, 0);
    CaptureTimeline timeline;
    AudioFanOut fanOut;
    fanOut.Add(EncoderSink());
    fanOut.Add(JournalSink());
    const std::vector<Captured> marks = Steady(30);
    for (int k = 0; k < 30; ++k) {
      if (k == before) {
        StopWriting(EndReason::kSplit);
        ASSERT_EQ(StartWriting(StartReason::kSplit), kTrue);
      }
      AudioBlock block;
      block.format = {kRate, 1, 2};
      block.samples = data;
      block.firstFrame = k * kFrames;
      const double arrived = clock_.RealNow();
      timeline.Date(block, {marks[static_cast<std::size_t>(k)].ns}, arrived, arrived);
      EXPECT_TRUE(fanOut.Deliver(block));
      if (k == 0) first = LastOutputPath();
      DrainEncoderInput();
    }
    StopWriting(EndReason::kStop);
    WaitForEncoders(5000);
    const std::vector<journal::Event> events = JournalEvents(::Record.LogFolder + "2024-03-07");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].file, std::filesystem::path(first).filename().string());
    EXPECT_NEAR(events[0].time, (kFirstNs - kFrames * 1'000'000'000 / kRate) / 1e9, 0.0005);
    EXPECT_EQ(events[1].frames, kFrames * before);
    EXPECT_NEAR(events[2].time, events[1].time, 1.5e-6);
    EXPECT_NEAR(events[2].time, events[0].time + static_cast<double>(kFrames * before) / kRate, 1.5e-6);
    EXPECT_EQ(events[3].frames, kFrames * (30 - before));
  }
}

TEST_F(JournalKeeperTest, WithoutCaptureTimesTheClockAtThePumpDatesTheStart) {
  const double now = clock_.RealNow();
  const std::vector<journal::Event> events = RecordBuffers({{}, {}, {}});  // no capture times
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NEAR(events[0].time, now - static_cast<double>(kFrames) / kRate, 0.0005);
  EXPECT_EQ(events[1].frames, kFrames * 3);
}

TEST_F(JournalKeeperTest, JournalThatCannotBeWrittenIsNotedOnceAndRecordingGoesOn) {
  // A folder where the journal file should be: every append fails.
  std::filesystem::create_directories(::Record.LogFolder + "2024-03-07/journal.tsv");
  for (int take = 0; take < 3; ++take) {
    clock_.AdvanceSeconds(1);
    RecordBuffers(Steady(5));
    ReapEncoders();  // the tick that notes what the journal thread met
  }
  int journalNotes = 0;
  for (const std::string& note : messages_.notes) journalNotes += note.find("journal") != std::string::npos ? 1 : 0;
  EXPECT_EQ(journalNotes, 1) << ::testing::PrintToString(messages_.notes);
  const std::vector<FinishedRecording> finished = TakeFinishedRecordings();
  ASSERT_EQ(finished.size(), 3u);
  for (const FinishedRecording& f : finished) {
    EXPECT_TRUE(f.endedNormally);
    EXPECT_EQ(f.bytesFed, static_cast<std::uint64_t>(::Record.BufferBytes) * 5);
  }
}

// The journal is made durable with the recording, through the sync seam: its
// lines within one interval, an end line at once, and what is left at the stop.
TEST(JournalSync, LinesAreSyncedWithinTheIntervalAnEndAtOnceAndTheRestAtTheStop) {
  const std::string folder = MakeTempFolder("quillop-journal-sync");
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/journal.tsv";
  journal::Event start;
  start.kind = journal::EventKind::Start;
  start.file = "13-05-09.mp3";
  start.time = 1'709'813'109.25;
  start.sampleRate = kRate;
  start.channels = 1;
  start.bitRate = 8;
  start.reason = "start";
  journal::Event end = start;
  end.kind = journal::EventKind::End;
  end.frames = kFrames;
  end.reason = "stop";
  {
    FakeFileSync sync;
    JournalKeeper keeper(sync, 3s);
    keeper.Append(path, start);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sync.FileSyncs(path), 0);  // due three seconds after the line
    keeper.Append(path, end);
    EXPECT_TRUE(sync.WaitForFileSyncs(path, 1));  // an end line does not wait for the interval
    keeper.Append(path, start);
    keeper.Stop();
    EXPECT_EQ(sync.FileSyncs(path), 2);  // the last line is synced before the thread ends
  }
  {
    FakeFileSync sync;
    JournalKeeper keeper(sync, 50ms);
    keeper.Append(path, start);
    EXPECT_TRUE(sync.WaitForFileSyncs(path, 1));  // one interval after the line, without another line
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sync.FileSyncs(path), 1);  // nothing new written, nothing synced again
  }
  EXPECT_EQ(journal::Read(path).events.size(), 4u);
  std::filesystem::remove_all(folder);
}

}  // namespace
