// The fingerprint worker (the real quillop-fingerprint) against fingerprinting in
// the logger's own process: the logger's feed of it (PrintFeed: framed blocks
// through a pipe, batched) gives byte for byte the fingerprints.bin files that
// Printing writes in-process, across a loss and a midnight, in both capture formats;
// input that is not the logger's frames ends the worker with a clear message and
// keeps what came before it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>

#include "SpotSignals.h"
#include "TempFolder.h"
#include "audio/BlockFrames.h"
#include "fingerprint/PrintFeed.h"
#include "fingerprint/PrintFile.h"
#include "fingerprint/Printing.h"
#include "fingerprint/WorkerPipe.h"
#include "journal/Journal.h"
#include "platform/ChildProcess.h"
#include "platform/FramedPipe.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty text, so the callers check the size of what they
// expect before they compare two files.
std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

// A programme in capture blocks of a tenth of a second, with a loss of half a
// second at `lossAt` seconds; handed to `sink` as the capture fan-out would.
void Feed(AudioSink& sink, const std::vector<float>& mono, int rate, int channels, double start, double lossAt) {
  const AudioFormat format{static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels),
                           static_cast<std::uint16_t>(2 * channels)};
  sink.Begin(format);
  const std::vector<std::int16_t> pcm = spots::Pcm(mono, channels);
  // Whole-number division: 4410 frames at 44.1 kHz, 1102 at 11.025 kHz.
  const std::size_t block = static_cast<std::size_t>(rate) / 10;
  const auto lossFrame = static_cast<std::size_t>(lossAt * rate);
  for (std::size_t frame = 0; frame < mono.size(); frame += block) {
    AudioBlock b;
    b.format = format;
    b.firstFrame = static_cast<std::int64_t>(frame);
    b.capturedAt = CaptureTime::FromSeconds(start + static_cast<double>(frame) / rate);
    // The frame number and the capture time come from the position in the programme, so they run
    // on across the blocks left out here instead of closing up.
    if (frame >= lossFrame && frame < lossFrame + static_cast<std::size_t>(rate) / 2) continue;  // lost
    if (frame == lossFrame + static_cast<std::size_t>(rate) / 2) {
      b.lossBefore.frames = rate / 2;
      sink.Gap(b.lossBefore);
    }
    // The last block may be short: 441000 frames in blocks of 1102 leave 200 for it.
    const std::size_t frames = std::min(block, mono.size() - frame);
    // Samples are interleaved, so both the offset and the length are frames times channels.
    b.samples = std::span<const std::int16_t>(pcm.data() + frame * static_cast<std::size_t>(channels),
                                              frames * static_cast<std::size_t>(channels));
    sink.Take(b);
  }
  sink.End();
}

// Gives each test a temporary log root and a fixed time zone.
class FingerprintWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    // The day folders the tests look for carry Berlin dates; in another zone 23:59:40+01:00 could
    // fall on a different day than the one expected below.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    root_ = MakeTempFolder("fingerprint-worker");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
};

// Feeds the same programme to Printing and to PrintFeed, each with its own folder, and compares
// the files of both days byte for byte. The two runs must therefore get the same start, loss and
// format.
TEST_F(FingerprintWorker, WritesTheSameFilesAsFingerprintingInTheLogger) {
  // 40 s from 20 s before midnight: two day folders, a loss at 12 s.
  const double start = *journal::ParseTime("2026-12-20T23:59:40.000+01:00");
  const struct {
    const char* format;
    int rate;
    int channels;
  } cases[] = {{"44.1 kHz stereo", 44100, 2}, {"11.025 kHz mono", 11025, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::vector<float> programme = spots::Sound(7, 40, c.rate);
    const std::string inProcess = root_ + "/" + c.format + "/in-process/";
    const std::string worker = root_ + "/" + c.format + "/worker/";
    fs::create_directories(inProcess);
    fs::create_directories(worker);
    {
      fingerprint::Printing printing;
      printing.SetLogFolder(inProcess);
      Feed(printing, programme, c.rate, c.channels, start, 12);
      // The files are read further down, so both sides are closed before the comparison.
      printing.Close();
    }
    fingerprint::PrintFeed feed(QUILLOP_FINGERPRINT_BINARY);
    feed.SetLogFolder(worker);
    Feed(feed, programme, c.rate, c.channels, start, 12);
    // Feed has ended the stream but not closed the sink, so the worker must still be there. This
    // also shows that a separate process was at work, without which the comparison would say
    // little.
    EXPECT_NE(feed.WorkerPid(), 0);
    feed.Close();
    EXPECT_EQ(feed.WorkerPid(), 0);
    EXPECT_EQ(feed.TakeOutcome(), std::nullopt);  // a healthy worker reports nothing

    for (const char* day : {"2026-12-20", "2026-12-21"}) {
      SCOPED_TRACE(day);
      const std::string want = Bytes(fs::path(inProcess) / day / fingerprint::kPrintFileName);
      // Two missing files would compare equal as empty texts; asking for more than one frame of 16
      // items rules that out.
      ASSERT_GT(want.size(), fingerprint::FrameBytes(16));
      EXPECT_EQ(Bytes(fs::path(worker) / day / fingerprint::kPrintFileName), want);
    }
  }
}

// Writes the record stream by hand into the worker's input: log folder, begin, one good block,
// then a tail that differs by case. Whatever the tail, the file must equal the one the good block
// gives in-process.
TEST_F(FingerprintWorker, InputThatIsNotTheLoggersFramesEndsItClearlyAndKeepsWhatCameBefore) {
  const double start = *journal::ParseTime("2026-12-20T14:00:00.000+01:00");
  const AudioFormat format{11025, 1, 2};
  const std::vector<std::int16_t> pcm = spots::Pcm(spots::Sound(8, 20, 11025), 1);
  AudioBlock block;
  block.format = format;
  block.capturedAt = CaptureTime::FromSeconds(start);
  block.samples = pcm;
  std::string oddSamples = BlockPayload(block);
  // One byte less leaves an odd number of sample bytes, while the frame around the payload is
  // built afterwards and so is whole itself.
  oddSamples.pop_back();
  std::string unknown;
  unknown += platform::FrameBytes(99, "x");
  std::string damaged;
  damaged += platform::FrameBytes(static_cast<std::uint32_t>(SinkCall::kBlock), oddSamples);
  std::string cut;
  cut += platform::FrameBytes(static_cast<std::uint32_t>(SinkCall::kBlock), BlockPayload(block));
  // Here the frame itself is broken off: it announces more bytes than follow before the input
  // ends. That counts as a normal end, with status 0.
  cut.resize(cut.size() / 2);

  const struct {
    const char* what;
    std::string tail;
    int status;
    // Text the worker's output must contain; when empty, the output is not checked.
    const char* said;
  } cases[] = {
      {"bytes that are no record (a length of 560 MB)", "garbage!garbage!", 2, "a broken record"},
      {"a record of unknown kind", unknown, 2, "a record of unknown kind 99"},
      {"a block whose samples are cut in half a sample", damaged, 2, "a damaged record of kind 3"},
      {"a frame cut short by the end of the input", cut, 0, ""},
  };
  // What the block alone gives in-process.
  const std::string alone = root_ + "/alone/";
  fs::create_directories(alone);
  {
    fingerprint::Printing printing;
    printing.SetLogFolder(alone);
    // No End between Take and Close, because the input written for the worker holds no end record
    // either.
    printing.Begin(format);
    printing.Take(block);
    printing.Close();
  }
  const std::string want = Bytes(fs::path(alone) / "2026-12-20" / fingerprint::kPrintFileName);
  ASSERT_GT(want.size(), 8 * fingerprint::FrameBytes(16));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that no case finds the file of the one before.
    const std::string log = root_ + "/" + std::to_string(++n) + "/";
    fs::create_directories(log);
    std::string input;
    input += platform::FrameBytes(fingerprint::kLogFolderFrame, log);
    input += platform::FrameBytes(static_cast<std::uint32_t>(SinkCall::kBegin), FormatPayload(format));
    input += platform::FrameBytes(static_cast<std::uint32_t>(SinkCall::kBlock), BlockPayload(block));
    input += c.tail;

    int readEnd = -1, writeEnd = -1;
    ASSERT_TRUE(platform::CreatePipe(readEnd, writeEnd, 1 << 20).Ok());
    platform::StartedChild child;
    ASSERT_TRUE(platform::StartChild(QUILLOP_FINGERPRINT_BINARY, {}, readEnd, child).Ok());
    // The child has its own copy of the read end. If this one stayed open, a write after the
    // worker's exit would not fail with a broken pipe, since a reader would still exist.
    platform::CloseDescriptor(readEnd);
    std::size_t written = 0;
    // The worker may exit on a bad tail before it has read everything, so neither the result nor
    // `written` is checked; the exit status and the file decide. The callback ends the wait if the
    // worker stops reading.
    platform::WriteBatch(writeEnd, input, child.pidFd, [](double waited) { return waited > 10; }, written);
    // Closing the last write end is what gives the worker its end of input; the cut frame depends
    // on it.
    platform::CloseDescriptor(writeEnd);
    platform::ChildExit exit;
    ASSERT_TRUE(platform::WaitChild(child.pid, child.pidFd, 10000, exit));
    std::string output;
    // Read after the exit, so what the worker said last is in the pipe by now.
    platform::DrainAvailable(child.outputFd, output, 1 << 16);
    platform::CloseDescriptor(child.outputFd);
    platform::CloseDescriptor(child.pidFd);
    EXPECT_TRUE(exit.normal);
    EXPECT_EQ(exit.code, c.status) << output;
    if (*c.said != '\0') {
      EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
    // The 20 s block before the bad input is fingerprinted and written whole.
    EXPECT_EQ(Bytes(fs::path(log) / "2026-12-20" / fingerprint::kPrintFileName), want);
  }
}

}  // namespace
