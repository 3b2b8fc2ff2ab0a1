// Opening and closing the capture device against a scripted device: the derived
// format and buffer sizes, the capability check, every failure of the open and
// what it leaves behind, and a close that always gives everything back once.
#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWaveIn.h"
#include "FakeWindow.h"
#include "capture/Capture.h"
#include "capture/Pump.h"
#include "platform/Seams.h"

using platform::kWimClose;
using platform::kWimData;
using platform::kWimOpen;

namespace {

class CaptureTest : public ::testing::Test {
 protected:
  CaptureTest() : seams_(platform::Seams{nullptr, &messages, &device, nullptr}) { ResetRecorderState(); }
  ~CaptureTest() override {
    CaptureBlockAllocator() = savedAllocator_;
    ResetRecorderState();
  }

  int BlocksHeld() const {
    int held = 0;
    for (const auto& block : Record.BufferMemory) held += block ? 1 : 0;
    return held;
  }

  static std::vector<std::string> OpenCalls() {
    std::vector<std::string> calls{"GetDevCaps", "Open"};
    for (int i = 1; i <= 10; ++i) calls.push_back("Prepare " + std::to_string(i));
    for (int i = 1; i <= 10; ++i) calls.push_back("Add " + std::to_string(i));
    calls.emplace_back("Start");
    return calls;
  }

  static std::vector<std::string> CloseCalls() {
    std::vector<std::string> calls{"Reset", "Stop"};
    for (int i = 1; i <= 10; ++i) calls.push_back("Unprepare " + std::to_string(i));
    calls.emplace_back("Close");
    return calls;
  }

  FakeWaveIn device;
  FakeMessages messages;
  FakeWindow window;

 private:
  platform::ScopedSeams seams_;
  BufferBlockAllocator savedAllocator_ = CaptureBlockAllocator();
};

struct FormatCase {
  std::int16_t channels;
  std::int16_t rateClass;
  std::uint32_t rate;
  std::int32_t bufferBytes;
  std::size_t samples;
  std::uint32_t capabilityBit;
};

TEST_F(CaptureTest, FormatBufferSizeAndCapabilityBitFollowChannelsAndRateClass) {
  const FormatCase cases[] = {
      {1, 1, 11025, 2204, 1102, platform::kFormat1M16},      {2, 1, 11025, 4408, 2204, platform::kFormat1S16},
      {1, 2, 22050, 4410, 2205, platform::kFormat2M16},      {2, 2, 22050, 8820, 4410, platform::kFormat2S16},
      {1, 4, 44100, 8820, 4410, platform::kFormat4M16},      {2, 4, 44100, 17640, 8820, platform::kFormat4S16},
      {1, 0, 11025, 2204, 1102, platform::kFormat1M16},      {2, -1, 11025, 4408, 2204, platform::kFormat1S16},
      {1, -32768, 11025, 2204, 1102, platform::kFormat1M16}, {1, 3, 44100, 8820, 4410, platform::kFormat4M16},
      {2, 32767, 44100, 17640, 8820, platform::kFormat4S16},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "channels " << c.channels << ", rateClass " << c.rateClass);
    ResetRecorderState();
    device = FakeWaveIn{};
    messages.Clear();
    window.timerInterval = 1000;
    EXPECT_EQ(SampleRateOf(c.rateClass), c.rate);
    EXPECT_EQ(BufferBytesOf(c.rate, static_cast<std::uint16_t>(c.channels)), c.bufferBytes);

    // Every other bit on, 8-bit ones included: the one bit that matters is missing.
    device.formats = 0xFFF & ~c.capabilityBit;
    EXPECT_EQ(OpenCapture(c.channels, c.rateClass, window), kFalse);
    EXPECT_EQ(messages.shown, std::vector<std::string>{"The default audio Capture device can't do this"});
    EXPECT_EQ(Record.Capturing, kFalse);
    EXPECT_EQ(BlocksHeld(), 0);
    EXPECT_EQ(window.timerInterval, 1000);
    // The refused open already describes the new format.
    EXPECT_EQ(Record.BufferBytes, c.bufferBytes);
    EXPECT_EQ(Record.Samples.size(), c.samples);

    device = FakeWaveIn{};
    messages.Clear();
    device.formats = c.capabilityBit;
    ASSERT_EQ(OpenCapture(c.channels, c.rateClass, window), kTrue);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(device.calls, OpenCalls());

    const WaveFormatRecord& f = Record.WaveFormat;
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, c.channels);
    EXPECT_EQ(f.nSamplesPerSec, c.rate);
    EXPECT_EQ(f.nBlockAlign, c.channels * 2);
    EXPECT_EQ(f.nAvgBytesPerSec, c.rate * c.channels * 2);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
    EXPECT_EQ(device.openedFormat.nSamplesPerSec, c.rate);
    EXPECT_EQ(device.openedFormat.nChannels, c.channels);
    EXPECT_EQ(device.openedInstance, 0u);

    EXPECT_EQ(Record.BufferBytes, c.bufferBytes);
    ASSERT_EQ(Record.Samples.size(), c.samples);
    EXPECT_EQ(std::count(Record.Samples.begin(), Record.Samples.end(), 0), static_cast<long>(c.samples));

    std::set<const std::uint8_t*> addresses;
    for (int i = 0; i < 10; ++i) {
      const WaveHeader& h = Record.BufferHeaders[i];
      ASSERT_NE(h.lpData, nullptr);
      EXPECT_EQ(h.lpData, Record.BufferMemory[i].get());
      EXPECT_EQ(h.dwBufferLength, static_cast<std::uint32_t>(c.bufferBytes));
      EXPECT_EQ(h.dwLoops, 0u);
      EXPECT_EQ(std::count(h.lpData, h.lpData + c.bufferBytes, 0), c.bufferBytes) << "block " << i + 1;
      addresses.insert(h.lpData);
    }
    EXPECT_EQ(addresses.size(), 10u);
    EXPECT_EQ(device.QueuedBuffers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(Record.WaveIn, FakeWaveIn::kHandle);
    EXPECT_EQ(Record.LastResult, 0);
    EXPECT_EQ(Record.Capturing, kTrue);
    EXPECT_EQ(window.timerInterval, 100);
    CloseCapture(window);
  }
}

TEST_F(CaptureTest, ChannelCountsOtherThanMonoAndStereoAreRefusedWithoutACrash) {
  for (const std::int16_t channels : {std::int16_t{0}, std::int16_t{3}, std::int16_t{-1}, std::int16_t{-32768}}) {
    SCOPED_TRACE(channels);
    messages.Clear();
    device.formats = 0xFFF;
    EXPECT_EQ(OpenCapture(channels, 1, window), kFalse);
    EXPECT_EQ(messages.shown, std::vector<std::string>{"The default audio Capture device can't do this"});
    EXPECT_EQ(BlocksHeld(), 0);
    EXPECT_FALSE(device.open);
    EXPECT_EQ(Record.Samples.size(), static_cast<std::size_t>(std::max(0, Record.BufferBytes / 2)));
  }
}

constexpr const char* kTryingAgain = "; trying again every second";

struct OpenFailureCase {
  const char* what;
  std::function<void(FakeWaveIn&)> script;
  Flag result;
  std::vector<std::string> shown;
  int blocksHeld;
  bool deviceOpen;
  std::int32_t lastResult;
  std::vector<int> queued;
};

TEST_F(CaptureTest, EachFailureOfTheOpenIsReportedAndLeavesWhatItShould) {
  using platform::kErrAllocated;
  using platform::kErrGeneric;
  using platform::kErrInvalidParam;
  using platform::kErrNoDriver;
  using platform::kErrNoMemory;
  using platform::kErrUnprepared;
  const auto text = &FakeWaveIn::TextOf;
  std::vector<std::string> everyHeaderAndStart;
  for (int i = 0; i < 10; ++i) everyHeaderAndStart.push_back(text(kErrNoMemory));
  for (int i = 0; i < 10; ++i) everyHeaderAndStart.push_back(text(kErrUnprepared));
  everyHeaderAndStart.push_back(text(kErrGeneric));

  const OpenFailureCase cases[] = {
      {"capability query",
       [](FakeWaveIn& d) { d.capsResult = kErrNoDriver; },
       kFalse,
       {text(kErrNoDriver)},
       0,
       false,
       kErrNoDriver,
       {}},
      // Absent or busy now: opened waiting, its device tries again by itself.
      {"capability query of a device not there now",
       [](FakeWaveIn& d) { d.capsResult = platform::kErrBadDeviceId; },
       kTrue,
       {text(platform::kErrBadDeviceId) + kTryingAgain},
       10,
       true,
       0,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"a device busy now that can't be opened either",
       [](FakeWaveIn& d) {
         d.capsResult = kErrAllocated;
         d.openResult = kErrAllocated;
       },
       kFalse,
       {text(kErrAllocated) + kTryingAgain, text(kErrAllocated)},
       10,
       false,
       kErrAllocated,
       {}},
      {"8-bit but not 16-bit",
       [](FakeWaveIn& d) { d.formats = platform::kFormat1M08 | platform::kFormat1S08; },
       kFalse,
       {"The default audio Capture device can't do this"},
       0,
       false,
       0,
       {}},
      {"opening the device",
       [](FakeWaveIn& d) { d.openResult = kErrAllocated; },
       kFalse,
       {text(kErrAllocated)},
       10,
       false,
       kErrAllocated,
       {}},
      {"preparing two headers",
       [](FakeWaveIn& d) {
         d.prepareResults = {{3, kErrNoMemory}, {7, kErrNoMemory}};
       },
       kTrue,
       {text(kErrNoMemory), text(kErrNoMemory), text(kErrUnprepared), text(kErrUnprepared)},
       10,
       true,
       0,
       {1, 2, 4, 5, 6, 8, 9, 10}},
      {"adding a buffer",
       [](FakeWaveIn& d) {
         d.addResults = {{5, kErrInvalidParam}};
       },
       kTrue,
       {text(kErrInvalidParam)},
       10,
       true,
       0,
       {1, 2, 3, 4, 6, 7, 8, 9, 10}},
      {"starting",
       [](FakeWaveIn& d) { d.startResult = kErrGeneric; },
       kTrue,
       {text(kErrGeneric)},
       10,
       true,
       kErrGeneric,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"every header and the start",
       [](FakeWaveIn& d) {
         for (int i = 1; i <= 10; ++i) d.prepareResults[i] = kErrNoMemory;
         d.startResult = kErrGeneric;
       },
       kTrue,
       everyHeaderAndStart,
       10,
       true,
       kErrGeneric,
       {}},
  };
  for (const OpenFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetRecorderState();
    device = FakeWaveIn{};
    messages.Clear();
    window.timerInterval = 1234;
    c.script(device);
    Record.BufferDone.store(kTrue);

    EXPECT_EQ(OpenCapture(1, 1, window), c.result);
    EXPECT_EQ(messages.shown, c.shown);
    EXPECT_EQ(BlocksHeld(), c.blocksHeld);
    EXPECT_EQ(device.open, c.deviceOpen);
    EXPECT_EQ(Record.LastResult, c.lastResult);
    EXPECT_EQ(device.QueuedBuffers(), c.queued);
    // ErrorText keeps the text of the last device error reported.
    const bool deviceError = !c.shown.empty() && c.shown.back() != "The default audio Capture device can't do this";
    std::string lastError = deviceError ? c.shown.back() : std::string();
    if (lastError.ends_with(kTryingAgain)) lastError.resize(lastError.size() - std::strlen(kTryingAgain));
    EXPECT_EQ(std::string(Record.ErrorText.data()), lastError);
    EXPECT_EQ(Record.Capturing, c.result);
    EXPECT_EQ(window.timerInterval, c.result != 0 ? 100 : 1234);
    EXPECT_EQ(Record.BufferDone.load(), c.result != 0 ? kFalse : kTrue);

    // The caller's close always leads back to nothing held.
    CloseCapture(window);
    EXPECT_EQ(BlocksHeld(), 0);
    EXPECT_FALSE(device.open);
    EXPECT_EQ(messages.shown, c.shown);
  }
}

TEST_F(CaptureTest, ErrorReportShowsTheTextOfTheCodeJustStored) {
  device.openResult = platform::kErrBadFormat;
  EXPECT_EQ(OpenCapture(2, 4, window), kFalse);
  EXPECT_EQ(device.calls, (std::vector<std::string>{"GetDevCaps", "Open", "ErrorText 32"}));
  EXPECT_EQ(std::string(Record.ErrorText.data()), FakeWaveIn::TextOf(platform::kErrBadFormat));
  EXPECT_EQ(messages.shown, std::vector<std::string>{FakeWaveIn::TextOf(platform::kErrBadFormat)});
}

TEST_F(CaptureTest, ABlockThatCannotBeAllocatedFailsTheOpenWithNothingHeld) {
  static int handedOut;
  handedOut = 0;
  CaptureBlockAllocator() = [](std::size_t bytes) -> std::unique_ptr<std::uint8_t[]> {
    if (++handedOut > 3) return nullptr;
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]());
  };
  EXPECT_EQ(OpenCapture(1, 1, window), kFalse);
  EXPECT_EQ(messages.shown, std::vector<std::string>{"Not enough memory for the capture buffers"});
  EXPECT_EQ(BlocksHeld(), 0);
  for (const auto& h : Record.BufferHeaders) EXPECT_EQ(h.lpData, nullptr);
  EXPECT_EQ(device.calls, std::vector<std::string>{"GetDevCaps"});
  EXPECT_EQ(Record.Capturing, kFalse);
  EXPECT_EQ(window.timerInterval, 1000);
}

TEST_F(CaptureTest, OpenWhileCapturingLeavesEverythingAsItWasEvenWithOtherArguments) {
  ASSERT_EQ(OpenCapture(1, 1, window), kTrue);
  ASSERT_TRUE(device.CompleteNextFilled(5));
  ASSERT_EQ(Record.BufferDone.load(), kTrue);
  Record.Samples[0] = 42;
  window.timerInterval = 555;
  const WaveFormatRecord format = Record.WaveFormat;
  const std::int16_t* samples = Record.Samples.data();
  const std::uint8_t* firstBlock = Record.BufferHeaders[0].lpData;
  const std::size_t calls = device.calls.size();
  Record.LastResult = 99;

  EXPECT_EQ(OpenCapture(2, 4, window), kTrue);
  EXPECT_EQ(Record.WaveFormat.nChannels, format.nChannels);
  EXPECT_EQ(Record.WaveFormat.nSamplesPerSec, format.nSamplesPerSec);
  EXPECT_EQ(Record.BufferBytes, 2204);
  EXPECT_EQ(Record.Samples.data(), samples);
  EXPECT_EQ(Record.Samples.size(), 1102u);
  EXPECT_EQ(Record.Samples[0], 42);
  EXPECT_EQ(Record.BufferHeaders[0].lpData, firstBlock);
  EXPECT_EQ(Record.BufferDone.load(), kTrue);
  EXPECT_EQ(Record.LastResult, 99);
  EXPECT_EQ(window.timerInterval, 555);
  EXPECT_EQ(device.calls.size(), calls);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(CaptureTest, CloseStopsTheDeviceAndReleasesTheBlocksOnlyAfterTheDeviceIsClosed) {
  ASSERT_EQ(OpenCapture(2, 2, window), kTrue);
  ASSERT_TRUE(device.CompleteNextFilled(1));  // buffer 1 waits for the pump
  device.calls.clear();
  device.callbackMessages.clear();
  bool capturingAtReset = true;
  int blocksAtClose = 0;
  device.onCall = [&](const std::string& call) {
    if (call == "Reset") capturingAtReset = Record.Capturing != 0;
    if (call == "Close") blocksAtClose = BlocksHeld();
  };

  CloseCapture(window);
  EXPECT_EQ(device.calls, CloseCalls());
  EXPECT_FALSE(capturingAtReset);
  EXPECT_EQ(blocksAtClose, 10);
  // The reset hands back the nine queued buffers, then the close says goodbye.
  std::vector<std::uint32_t> expected(9, kWimData);
  expected.push_back(kWimClose);
  EXPECT_EQ(device.callbackMessages, expected);
  EXPECT_EQ(Record.BufferDone.load(), kFalse);
  EXPECT_EQ(BlocksHeld(), 0);
  for (const auto& h : Record.BufferHeaders) EXPECT_EQ(h.lpData, nullptr);
  EXPECT_EQ(Record.WaveIn, 0);
  EXPECT_EQ(Record.LastResult, 0);
  EXPECT_EQ(Record.Capturing, kFalse);
  EXPECT_EQ(window.timerInterval, 1000);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(CaptureTest, CloseWhileWritingStopsTheWritingFirst) {
  ASSERT_EQ(OpenCapture(1, 1, window), kTrue);
  Record.Writing = kTrue;
  bool writingAtReset = true;
  device.onCall = [&](const std::string& call) {
    if (call == "Reset") writingAtReset = Record.Writing != 0;
  };
  CloseCapture(window);
  EXPECT_FALSE(writingAtReset);
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_EQ(Record.Capturing, kFalse);
}

TEST_F(CaptureTest, ASecondCloseReleasesNothingAndShowsNothing) {
  ASSERT_EQ(OpenCapture(1, 2, window), kTrue);
  CloseCapture(window);
  device.calls.clear();
  window.timerInterval = 777;

  CloseCapture(window);
  EXPECT_EQ(device.calls, CloseCalls());
  EXPECT_EQ(BlocksHeld(), 0);
  EXPECT_EQ(Record.LastResult, platform::kErrInvalidHandle);
  EXPECT_EQ(window.timerInterval, 1000);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(CaptureTest, CloseAtProgramStartChangesOnlyCapturingLastResultAndTheTimer) {
  Record.Capturing = kTrue;  // whatever it held, the close clears it
  window.timerInterval = 321;
  CloseCapture(window);
  EXPECT_EQ(device.calls, CloseCalls());
  EXPECT_EQ(Record.Capturing, kFalse);
  EXPECT_EQ(Record.LastResult, platform::kErrInvalidHandle);
  EXPECT_EQ(window.timerInterval, 1000);
  EXPECT_EQ(Record.BufferBytes, 0);
  EXPECT_TRUE(Record.Samples.empty());
  EXPECT_EQ(Record.WaveFormat.nSamplesPerSec, 0u);
  EXPECT_EQ(Record.WaveIn, 0);
  EXPECT_EQ(Record.BufferDone.load(), kFalse);
  EXPECT_EQ(BlocksHeld(), 0);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(CaptureTest, AReopenStartsAFreshRingOfZeroedBuffers) {
  ASSERT_EQ(OpenCapture(1, 1, window), kTrue);
  ASSERT_TRUE(device.CompleteNextFilled(1000));
  Record.Samples.assign(Record.Samples.size(), 7);
  CloseCapture(window);
  ASSERT_EQ(OpenCapture(2, 4, window), kTrue);
  EXPECT_EQ(Record.BufferBytes, 17640);
  EXPECT_EQ(std::count(Record.Samples.begin(), Record.Samples.end(), 0), 8820);
  for (const auto& h : Record.BufferHeaders) EXPECT_EQ(std::count(h.lpData, h.lpData + 17640, 0), 17640);
  EXPECT_EQ(device.QueuedBuffers().size(), 10u);
}

TEST_F(CaptureTest, CallbackSetsBufferDoneForDataAndClearsItForEveryOtherMessage) {
  const struct {
    std::uint32_t message;
    Flag before;
    Flag after;
  } cases[] = {{kWimData, kFalse, kTrue},
               {kWimData, kTrue, kTrue},
               {kWimOpen, kTrue, kFalse},
               {kWimClose, kTrue, kFalse},
               {0x3C1, kTrue, kFalse}};
  for (const auto& c : cases) {
    Record.BufferDone.store(c.before);
    CaptureCallback(FakeWaveIn::kHandle, c.message, 0, 123, 456);
    EXPECT_EQ(Record.BufferDone.load(), c.after) << std::hex << c.message;
  }
  EXPECT_TRUE(device.calls.empty());
}

}  // namespace
