// The buffer pump against a scripted device and the real encoder code (feeding
// the fake encoder program): which done buffers a pass services and in what
// order, what reaches the meter and the encoder, and how each failure ends a pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWaveIn.h"
#include "FakeWindow.h"
#include "capture/Capture.h"
#include "capture/Pump.h"
#include "encoder/Encoder.h"
#include "platform/Seams.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kBytes = 2204;  // 11025 Hz mono

enum class Encoder { kNone, kRunning, kStalled };

class PumpTest;

struct PumpCase {
  const char* name;
  std::int32_t lastBuffer;
  Encoder encoder;
  std::function<void(PumpTest&)> run;
  // What the passes did: AddBuffer calls in order, with the first sample that
  // Samples held at that moment (each recorded buffer carries its number in the
  // recording throughout).
  std::vector<int> handedBack;
  std::vector<std::int16_t> copied;
  int vuCalls;
  std::vector<std::int16_t> written;  // buffers that reached the encoder's file, by recording number
  std::vector<std::string> shown;
  std::int32_t lastBufferAfter;
  Flag bufferDoneAfter;
  Flag writingAfter;
};

class PumpTest : public ::testing::Test {
 public:
  // The device fills the next `count` queued buffers, numbered on in recording order.
  void Recorded(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(device.CompleteNextFilled(++recorded_));
  }
  void Pump() { PumpBuffers(window); }
  // Kills the current encoder and waits until it has died, without reaping it.
  void KillEncoder() {
    ASSERT_GT(encoderPid_, 0);
    ASSERT_EQ(kill(encoderPid_, SIGKILL), 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(encoderPid_), &info, WEXITED | WNOWAIT), 0);
  }
  int VuCalls() const { return window.meterWidthSets * 10 + Meter.MeterCount; }

  FakeWaveIn device;
  FakeMessages messages;
  FakeWindow window;
  FakeClock clock;
  std::vector<int> handedBack;
  std::vector<std::int16_t> copied;

 protected:
  PumpTest() : seams_(platform::Seams{&clock, &messages, &device, nullptr}) {
    folder_ = fs::temp_directory_path() / ("quillop_pump_" + std::to_string(getpid()));
    SetEncoderProgram(std::string(QUILLOP_TEST_PROGRAM_DIR) + "/fake_lame");
    SetStartupCheckMilliseconds(50);
  }
  ~PumpTest() override {
    ResetRecorderState();
    SetEncoderProgram("");
    SetStartupCheckMilliseconds(100);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void Begin(const PumpCase& c) {
    ResetLogicState();
    device = FakeWaveIn{};
    messages.Clear();
    window = FakeWindow{};
    handedBack.clear();
    copied.clear();
    recorded_ = 0;
    encoderPid_ = 0;
    output_.clear();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    Record.LogFolder = (folder_ / "audiolog").string() + "/";
    Record.BitRate = 8;
    ASSERT_EQ(OpenCapture(1, 1, window), kTrue);
    ASSERT_EQ(Record.BufferBytes, kBytes);
    device.calls.clear();
    device.onCall = [this](const std::string& call) {
      if (call.rfind("Add ", 0) != 0) return;
      handedBack.push_back(std::stoi(call.substr(4)));
      copied.push_back(Record.Samples[0]);
    };
    Record.LastBuffer = c.lastBuffer;
    if (c.encoder != Encoder::kNone) {
      if (c.encoder == Encoder::kStalled) setenv("FAKE_LAME_MODE", "stall", 1);
      ASSERT_EQ(StartEncoder(), kTrue);  // an encoder under way, as after a recording's first block
      unsetenv("FAKE_LAME_MODE");
      encoderPid_ = CurrentEncoderPid();
      output_ = LastOutputPath();
    }
  }

  // Ends the recording and reads back, by recording number, the buffers the
  // encoder received.
  std::vector<std::int16_t> End(Encoder encoder) {
    if (encoder == Encoder::kStalled && encoderPid_ > 0) kill(encoderPid_, SIGKILL);
    StopWriting();
    WaitForEncoders(5000);
    CloseCapture(window);
    std::vector<std::int16_t> numbers;
    if (encoder != Encoder::kRunning) return numbers;
    std::ifstream file(output_, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(data.size() % kBytes, 0u);
    for (std::size_t at = 0; at + kBytes <= data.size(); at += kBytes) {
      std::int16_t first = 0;
      std::memcpy(&first, data.data() + at, sizeof first);
      numbers.push_back(first);
    }
    return numbers;
  }

 private:
  platform::ScopedSeams seams_;
  fs::path folder_;
  std::int16_t recorded_ = 0;
  pid_t encoderPid_ = 0;
  std::string output_;
};

std::vector<std::int16_t> Numbers(int from, int to) {
  std::vector<std::int16_t> numbers;
  for (int n = from; n <= to; ++n) numbers.push_back(static_cast<std::int16_t>(n));
  return numbers;
}

// Marks queued buffers done out of queue order, each carrying its own number.
void MarkDone(PumpTest& t, std::initializer_list<int> buffers) {
  for (const int b : buffers) ASSERT_TRUE(t.device.CompleteOutOfOrder(b, static_cast<std::int16_t>(b)));
}

TEST_F(PumpTest, EachPassServicesTheDoneBuffersInRingOrderAndEndsAtAFailure) {
  const std::string refused = "waveInAddBuffer failed";
  // Said as it happened: how lame ended, not that it can't be found.
  const std::string gone = "The encoder has ended: lame was killed by signal 9 (Killed)";
  const std::string writeFailed = "WriteFile failed";
  const PumpCase cases[] = {
      {"the first pass looks at buffers 1 to 10 in that order",
       0,
       Encoder::kNone,
       [](PumpTest& t) {
         MarkDone(t, {10, 3, 1});
         t.Pump();
       },
       {1, 3, 10},
       {1, 3, 10},
       3,
       {},
       {},
       10,
       kFalse,
       kFalse},
      {"after buffer 10 the pass starts at buffer 1",
       10,
       Encoder::kNone,
       [](PumpTest& t) {
         MarkDone(t, {10, 3, 1});
         t.Pump();
       },
       {1, 3, 10},
       {1, 3, 10},
       3,
       {},
       {},
       10,
       kFalse,
       kFalse},
      {"the pass starts after the buffer serviced last",
       3,
       Encoder::kNone,
       [](PumpTest& t) {
         MarkDone(t, {1, 3, 10});
         t.Pump();
       },
       {10, 1, 3},
       {10, 1, 3},
       3,
       {},
       {},
       3,
       kFalse,
       kFalse},
      {"two buffers done: both measured and written in recording order",
       0,
       Encoder::kRunning,
       [](PumpTest& t) {
         t.Recorded(2);
         t.Pump();
       },
       {1, 2},
       {1, 2},
       2,
       {1, 2},
       {},
       2,
       kFalse,
       kTrue},
      {"ten buffers done at once: one pass takes them oldest first",
       0,
       Encoder::kRunning,
       [](PumpTest& t) {
         t.Recorded(4);
         t.Pump();
         t.Recorded(10);
         t.Pump();
       },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4},
       Numbers(1, 14),
       14,
       Numbers(1, 14),
       {},
       4,
       kFalse,
       kTrue},
      {"BufferDone set with nothing done changes nothing but BufferDone",
       6,
       Encoder::kNone,
       [](PumpTest& t) {
         Record.BufferDone.store(kTrue);
         Record.Samples[0] = 99;
         t.Pump();
         EXPECT_EQ(Record.Samples[0], 99);
         EXPECT_TRUE(t.device.calls.empty());
       },
       {},
       {},
       0,
       {},
       {},
       6,
       kFalse,
       kFalse},
      {"a buffer done after the pass looked at it waits for the next pass",
       0,
       Encoder::kNone,
       [](PumpTest& t) {
         // Buffer 1 is refused once, so the next pass reaches it last and buffer 2,
         // filled while buffer 1 goes back, has already been looked at.
         t.device.addResults[1] = platform::kErrInvalidParam;
         t.Recorded(1);
         t.Pump();
         t.device.addResults.clear();
         bool once = true;
         t.device.onAdd = [&t, &once](int buffer) {
           if (buffer == 1 && once) {
             once = false;
             t.Recorded(1);
           }
         };
         t.Pump();
         EXPECT_EQ(Record.BufferHeaders[1].dwFlags.load() & kWaveHeaderDone, kWaveHeaderDone);
         // The signal of buffer 2 was overwritten by the end of the pass, which
         // therefore raises it again: the next tick must come back for buffer 2.
         EXPECT_EQ(Record.BufferDone.load(), kTrue);
         t.device.onAdd = nullptr;
         t.Recorded(1);
         t.Pump();
       },
       {1, 1, 2, 3},
       {1, 1, 2, 3},
       3,
       {},
       {"waveInAddBuffer failed"},
       3,
       kFalse,
       kFalse},
      {"a refused buffer stays out: the message, no meter, no write, writing goes on",
       0,
       Encoder::kRunning,
       [](PumpTest& t) {
         t.device.addResults[1] = platform::kErrInvalidParam;
         t.Recorded(2);
         t.Pump();
         EXPECT_EQ(Record.BufferDone.load(), kTrue);
         t.Pump();
       },
       {1, 2, 1},
       {1, 2, 1},
       1,
       {2},
       {refused, refused},
       1,
       kTrue,
       kTrue},
      {"Writing clear: a running encoder gets nothing",
       0,
       Encoder::kRunning,
       [](PumpTest& t) {
         Record.Writing = kFalse;
         t.Recorded(3);
         t.Pump();
       },
       {1, 2, 3},
       {1, 2, 3},
       3,
       {},
       {},
       3,
       kFalse,
       kFalse},
      {"Writing clear: a vanished encoder is not even looked for",
       0,
       Encoder::kRunning,
       [](PumpTest& t) {
         t.KillEncoder();
         Record.Writing = kFalse;
         t.Recorded(2);
         t.Pump();
       },
       {1, 2},
       {1, 2},
       2,
       {},
       {},
       2,
       kFalse,
       kFalse},
      {"the encoder vanishes: told once, writing stops, metering goes on",
       0,
       Encoder::kRunning,
       [](PumpTest& t) {
         t.Recorded(2);
         t.Pump();
         EXPECT_EQ(Record.BytesWritten, kBytes);
         t.KillEncoder();
         Record.BytesWritten = 0;
         t.Recorded(3);
         t.Pump();
         EXPECT_EQ(Record.BufferDone.load(), kTrue);
         t.Pump();
         EXPECT_EQ(Record.BytesWritten, 0);
       },
       // A killed encoder leaves no file content to read back.
       {1, 2, 3, 4, 5},
       Numbers(1, 5),
       5,
       {},
       {gone},
       5,
       kFalse,
       kFalse},
      {"a write that fails (encoder stopped reading): told once, writing stops",
       0,
       Encoder::kStalled,
       [](PumpTest& t) {
         // Twenty buffers are two seconds of audio waiting; the 21st is one too many.
         t.Recorded(10);
         t.Pump();
         t.Recorded(10);
         t.Pump();
         EXPECT_TRUE(t.messages.shown.empty());
         t.Recorded(1);
         t.Pump();
         EXPECT_EQ(Record.BufferDone.load(), kTrue);
         t.Recorded(2);
         t.Pump();
       },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3},
       Numbers(1, 23),
       23,
       {},
       {writeFailed},
       3,
       kFalse,
       kFalse},
      {"a pass entered while a pass runs does nothing",
       0,
       Encoder::kRunning,
       [](PumpTest& t) {
         t.device.onAdd = [&t](int buffer) {
           if (buffer == 1) t.Pump();
         };
         t.Recorded(2);
         t.Pump();
       },
       {1, 2},
       {1, 2},
       2,
       {1, 2},
       {},
       2,
       kFalse,
       kTrue},
  };
  for (const PumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Begin(c);
    if (HasFatalFailure()) return;
    c.run(*this);
    EXPECT_EQ(handedBack, c.handedBack);
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(VuCalls(), c.vuCalls);
    EXPECT_EQ(messages.shown, c.shown);
    EXPECT_EQ(Record.LastBuffer, c.lastBufferAfter);
    EXPECT_EQ(Record.BufferDone.load(), c.bufferDoneAfter);
    EXPECT_EQ(Record.Writing, c.writingAfter);
    EXPECT_EQ(End(c.encoder), c.written);
  }
}

}  // namespace
