// The wave-input layer on ALSA, through the real "default" PCM reaching a
// private PulseAudio server: formats, buffer delivery with a played tone, reset,
// overrun recovery and the recovery from a sound server that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeMessages.h"
#include "PrivatePulse.h"
#include "platform/Seams.h"
#include "platform/WaveIn.h"

namespace {

using namespace std::chrono_literals;
using platform::WaveInDevice;
using SteadyClock = std::chrono::steady_clock;

constexpr double kToneAmplitude = 0.5;  // -6 dBFS
constexpr int kTonePeak = 16384;

std::atomic<int> gOpens{0};
std::atomic<int> gData{0};
std::atomic<int> gCloses{0};

void CountingCallback(std::uint32_t, std::uint32_t message, std::uint32_t, std::uint32_t, std::uint32_t) {
  if (message == platform::kWimOpen) ++gOpens;
  if (message == platform::kWimData) ++gData;
  if (message == platform::kWimClose) ++gCloses;
}

WaveFormatRecord Format(std::uint32_t rate, std::uint16_t channels) {
  WaveFormatRecord format;
  format.wFormatTag = 1;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.nBlockAlign = static_cast<std::uint16_t>(channels * 2);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  format.wBitsPerSample = 16;
  return format;
}

// What one handed-back buffer held.
struct Delivered {
  int index = 0;
  std::uint32_t bytes = 0;
  int peak = 0;
  int crossings = 0;  // sign changes of the first channel
  std::int64_t capturedAtNs = 0;
  std::int64_t seenAtNs = 0;  // the wall clock when the pump found it done
};

std::int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Ten buffers of 0.1 s, as the logger queues them.
class Ring {
 public:
  Ring(std::uint32_t rate, std::uint16_t channels) {
    frames_ = static_cast<std::uint32_t>(std::nearbyint(rate * 0.1));
    channels_ = channels;
    bytes_ = frames_ * channels * 2;
    for (int i = 0; i < 10; ++i) {
      memory_[i] = std::make_unique<std::uint8_t[]>(bytes_);
      headers_[i].lpData = memory_[i].get();
      headers_[i].dwBufferLength = bytes_;
    }
  }

  WaveHeader& operator[](int i) { return headers_[i]; }
  std::uint32_t Bytes() const { return bytes_; }

  Delivered Measure(int i) const {
    Delivered d;
    d.index = i;
    d.bytes = headers_[i].dwBytesRecorded.load();
    d.capturedAtNs = headers_[i].CapturedAt.load().ns;
    d.seenAtNs = WallClockNs();
    const auto* samples = reinterpret_cast<const std::int16_t*>(memory_[i].get());
    const std::uint32_t count = d.bytes / 2;
    int previousSign = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      d.peak = std::max(d.peak, std::abs(static_cast<int>(samples[k])));
      if (k % channels_ != 0) continue;
      const int sign = samples[k] > 0 ? 1 : (samples[k] < 0 ? -1 : 0);
      if (sign != 0 && previousSign != 0 && sign != previousSign) ++d.crossings;
      if (sign != 0) previousSign = sign;
    }
    return d;
  }

 private:
  std::uint32_t frames_ = 0;
  std::uint16_t channels_ = 1;
  std::uint32_t bytes_ = 0;
  std::array<std::unique_ptr<std::uint8_t[]>, 10> memory_;
  std::array<WaveHeader, 10> headers_;
};

bool IsDone(const WaveHeader& header) { return (header.dwFlags.load() & kWaveHeaderDone) != 0; }
bool InQueue(const WaveHeader& header) { return (header.dwFlags.load() & kWaveHeaderInQueue) != 0; }

bool IsTone(const Delivered& d, std::uint32_t fullBytes) {
  // 1 kHz over 0.1 s: about 200 sign changes whatever the rate.
  return d.bytes == fullBytes && d.peak > kTonePeak * 0.8 && d.peak < kTonePeak * 1.2 && d.crossings >= 185 &&
         d.crossings <= 215;
}

bool AnyNoteContains(const FakeMessages& messages, const std::string& part) {
  return std::any_of(messages.notes.begin(), messages.notes.end(),
                     [&](const std::string& note) { return note.find(part) != std::string::npos; });
}

std::string AllNotes(const FakeMessages& messages) {
  std::string all;
  for (const std::string& note : messages.notes) all += note + "\n";
  return all;
}

class AlsaWaveInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gOpens = 0;
    gData = 0;
    gCloses = 0;
    const platform::Result started = pulse_.Start();
    ASSERT_TRUE(started.Ok()) << "the private PulseAudio server is needed: " << started.text;
  }

  void TearDown() override {
    if (handle_ != 0) device_.Close(handle_);
  }

  // The ring outlives the handle: TearDown closes a device a failed test left open.
  Ring& NewRing(std::uint32_t rate, std::uint16_t channels) {
    ring_ = std::make_unique<Ring>(rate, channels);
    return *ring_;
  }

  void OpenAndQueue(Ring& ring, const WaveFormatRecord& format, int queued = 10) {
    const std::int32_t code = device_.Open(handle_, format, CountingCallback, 0);
    ASSERT_EQ(code, platform::kNoError) << ErrorText(code);
    ASSERT_NE(handle_, 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(device_.PrepareHeader(handle_, ring[i]), platform::kNoError);
    for (int i = 0; i < queued; ++i) ASSERT_EQ(device_.AddBuffer(handle_, ring[i]), platform::kNoError);
  }

  // Services done buffers in ring order, as the logger's pump does, for a while or until `enough` says so.
  std::vector<Delivered> Pump(Ring& ring, std::chrono::milliseconds limit,
                              const std::function<bool(const std::vector<Delivered>&)>& enough = nullptr) {
    std::vector<Delivered> got;
    const auto end = SteadyClock::now() + limit;
    while (SteadyClock::now() < end) {
      int i = last_;
      for (int step = 0; step < 10; ++step) {
        i = (i + 1) % 10;
        if (!IsDone(ring[i])) continue;
        last_ = i;
        got.push_back(ring.Measure(i));
        EXPECT_EQ(device_.AddBuffer(handle_, ring[i]), platform::kNoError);
      }
      if (enough && enough(got)) break;
      std::this_thread::sleep_for(10ms);
    }
    return got;
  }

  void CloseAll(Ring& ring) {
    EXPECT_EQ(device_.Reset(handle_), platform::kNoError);
    EXPECT_EQ(device_.Stop(handle_), platform::kNoError);
    for (int i = 0; i < 10; ++i) {
      EXPECT_FALSE(InQueue(ring[i])) << "buffer " << i << " still queued after the reset";
      EXPECT_EQ(device_.UnprepareHeader(handle_, ring[i]), platform::kNoError);
    }
    EXPECT_EQ(device_.Close(handle_), platform::kNoError);
    handle_ = 0;
    last_ = -1;
  }

  std::string ErrorText(std::int32_t code) {
    char text[256];
    device_.GetErrorText(code, text, sizeof text);
    return text;
  }

  PrivatePulse pulse_;
  std::unique_ptr<Ring> ring_;
  FakeMessages messages_;
  platform::ScopedSeams seams_{platform::Seams{.messages = &messages_}};
  WaveInDevice& device_ = platform::AlsaWaveIn();
  std::int32_t handle_ = 0;
  int last_ = -1;
};

TEST_F(AlsaWaveInTest, PulseDeviceOffersEverySixteenAndEightBitFormat) {
  platform::WaveInCaps caps;
  ASSERT_EQ(device_.GetDevCaps(caps), platform::kNoError) << ErrorText(platform::kErrBadDeviceId);
  EXPECT_EQ(caps.dwFormats & 0xCCCu, 0xCCCu) << std::hex << caps.dwFormats;
  EXPECT_EQ(caps.dwFormats & 0x333u, 0x333u) << std::hex << caps.dwFormats;
  EXPECT_EQ(caps.wChannels, 2);
}

TEST_F(AlsaWaveInTest, DeviceThatCannotBeOpenedSaysWhy) {
  std::unique_ptr<WaveInDevice> missing = platform::MakeAlsaWaveIn("quillop_no_such_pcm");
  platform::WaveInCaps caps;
  caps.dwFormats = 0xFFFF;
  const std::int32_t capsCode = missing->GetDevCaps(caps);
  EXPECT_NE(capsCode, platform::kNoError);
  EXPECT_EQ(caps.dwFormats, 0u);
  char text[256];
  missing->GetErrorText(capsCode, text, sizeof text);
  EXPECT_NE(std::string(text).find("\"quillop_no_such_pcm\" cannot be opened: "), std::string::npos) << text;
  EXPECT_GT(std::strlen(text), std::strlen("The audio capture device \"quillop_no_such_pcm\" cannot be opened: "));

  EXPECT_TRUE(platform::DeviceMayCome(capsCode));

  // It may come later: the open succeeds waiting for it, hands back nothing while
  // its thread tries again (saying nothing more: the caller has its text), and closes.
  std::int32_t handle = 0;
  gOpens = 0;
  gData = 0;
  gCloses = 0;
  ASSERT_EQ(missing->Open(handle, Format(44100, 2), CountingCallback, 0), platform::kNoError);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(gOpens.load(), 1);
  ASSERT_EQ(missing->Start(handle), platform::kNoError);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(gData.load(), 0);
  EXPECT_FALSE(AnyNoteContains(messages_, "cannot be opened")) << AllNotes(messages_);
  EXPECT_EQ(missing->Close(handle), platform::kNoError);
  EXPECT_EQ(gCloses.load(), 1);
}

TEST_F(AlsaWaveInTest, ErrorTextsFitTheirBufferAndAreCutCleanly) {
  for (std::int32_t code : {0, 1, 2, 4, 5, 6, 7, 11, 32, 33, 34, 999}) {
    const std::string text = ErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_LT(text.size(), 256u) << code;
  }
  std::unique_ptr<WaveInDevice> longName = platform::MakeAlsaWaveIn(std::string(400, 'x'));
  platform::WaveInCaps caps;
  const std::int32_t code = longName->GetDevCaps(caps);
  ASSERT_NE(code, platform::kNoError);
  char text[256];
  std::memset(text, '#', sizeof text);
  longName->GetErrorText(code, text, sizeof text);
  EXPECT_EQ(std::strlen(text), 255u);
  char tiny[8];
  longName->GetErrorText(code, tiny, sizeof tiny);
  EXPECT_EQ(std::string(tiny), "The aud");
}

TEST_F(AlsaWaveInTest, RefusesWhatIsNotSixteenOrEightBitPcm) {
  struct Case {
    const char* what;
    std::uint16_t tag, channels, blockAlign, bits;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"not PCM", 3, 2, 4, 16, 44100},        {"24-bit", 1, 2, 6, 24, 44100},      {"no channels", 1, 0, 0, 16, 44100},
      {"three channels", 1, 3, 6, 16, 44100}, {"block align", 1, 2, 2, 16, 44100}, {"no rate", 1, 1, 2, 16, 0},
  };
  for (const Case& c : cases) {
    WaveFormatRecord format = Format(c.rate, c.channels);
    format.wFormatTag = c.tag;
    format.nBlockAlign = c.blockAlign;
    format.wBitsPerSample = c.bits;
    std::int32_t handle = 0;
    EXPECT_EQ(device_.Open(handle, format, CountingCallback, 0), platform::kErrBadFormat) << c.what;
    EXPECT_EQ(handle, 0) << c.what;
  }
  EXPECT_EQ(gOpens.load(), 0);
}

TEST_F(AlsaWaveInTest, HeaderRulesAndUnknownHandles) {
  Ring& ring = NewRing(22050, 1);
  WaveHeader loose;
  EXPECT_EQ(device_.PrepareHeader(12345, ring[0]), platform::kErrInvalidHandle);
  EXPECT_EQ(device_.AddBuffer(12345, ring[0]), platform::kErrInvalidHandle);
  EXPECT_EQ(device_.Start(12345), platform::kErrInvalidHandle);
  EXPECT_EQ(device_.Reset(12345), platform::kErrInvalidHandle);
  EXPECT_EQ(device_.Stop(12345), platform::kErrInvalidHandle);
  EXPECT_EQ(device_.UnprepareHeader(12345, ring[0]), platform::kErrInvalidHandle);
  EXPECT_EQ(device_.Close(12345), platform::kErrInvalidHandle);

  ASSERT_EQ(device_.Open(handle_, Format(22050, 1), CountingCallback, 0), platform::kNoError);
  EXPECT_EQ(gOpens.load(), 1);
  EXPECT_EQ(device_.AddBuffer(handle_, ring[0]), platform::kErrUnprepared);
  EXPECT_EQ(device_.PrepareHeader(handle_, loose), platform::kErrInvalidParam);
  ASSERT_EQ(device_.PrepareHeader(handle_, ring[0]), platform::kNoError);
  ring[0].dwFlags.fetch_or(kWaveHeaderDone);
  ASSERT_EQ(device_.AddBuffer(handle_, ring[0]), platform::kNoError);
  EXPECT_FALSE(IsDone(ring[0]));
  EXPECT_TRUE(InQueue(ring[0]));
  EXPECT_EQ(device_.AddBuffer(handle_, ring[0]), platform::kErrStillPlaying);
  EXPECT_EQ(device_.UnprepareHeader(handle_, ring[0]), platform::kErrStillPlaying);
  // Closing with a buffer still queued hands it back before the owner can free it.
  EXPECT_EQ(device_.Close(handle_), platform::kNoError);
  handle_ = 0;
  EXPECT_TRUE(IsDone(ring[0]));
  EXPECT_FALSE(InQueue(ring[0]));
  EXPECT_EQ(gData.load(), 1);
  EXPECT_EQ(gCloses.load(), 1);
}

class AlsaFormatTest : public AlsaWaveInTest,
                       public ::testing::WithParamInterface<std::pair<std::uint32_t, std::uint16_t>> {};

TEST_P(AlsaFormatTest, DeliversFullBuffersTenPerSecondWithThePlayedTone) {
  const auto [rate, channels] = GetParam();
  Ring& ring = NewRing(rate, channels);
  OpenAndQueue(ring, Format(rate, channels));
  EXPECT_EQ(gOpens.load(), 1);
  ASSERT_TRUE(pulse_.PlayTone(1000, 3.0, kToneAmplitude).Ok());
  ASSERT_EQ(device_.Start(handle_), platform::kNoError);

  // Past the start-up of capture and player, count what two seconds bring.
  Pump(ring, 2000ms, [](const std::vector<Delivered>& got) { return got.size() >= 3; });
  const auto start = SteadyClock::now();
  const std::vector<Delivered> got = Pump(ring, 2000ms);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();

  EXPECT_NEAR(got.size() / seconds, 10.0, 2.0) << got.size() << " buffers in " << seconds << " s";
  int tones = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].bytes, ring.Bytes()) << "buffer " << k;
    if (k > 0) {
      EXPECT_EQ(got[k].index, (got[k - 1].index + 1) % 10) << "out of order at " << k;
    }
    if (IsTone(got[k], ring.Bytes())) ++tones;
  }
  EXPECT_GE(tones, 10) << "peak of the last buffer " << (got.empty() ? 0 : got.back().peak) << ", crossings "
                       << (got.empty() ? 0 : got.back().crossings);
  CloseAll(ring);
  EXPECT_EQ(gCloses.load(), 1);

  // The same format opens again and delivers again.
  const int before = gData.load();
  OpenAndQueue(ring, Format(rate, channels));
  ASSERT_EQ(device_.Start(handle_), platform::kNoError);
  const std::vector<Delivered> again =
      Pump(ring, 2000ms, [](const std::vector<Delivered>& delivered) { return delivered.size() >= 3; });
  EXPECT_GE(again.size(), 3u);
  CloseAll(ring);
  EXPECT_GE(gData.load() - before, 10);  // what came plus what the reset handed back
  EXPECT_EQ(gOpens.load(), 2);
  EXPECT_EQ(gCloses.load(), 2);
  EXPECT_TRUE(messages_.notes.empty()) << AllNotes(messages_);
}

INSTANTIATE_TEST_SUITE_P(SixFormats, AlsaFormatTest,
                         ::testing::Values(std::pair<std::uint32_t, std::uint16_t>{11025, 1},
                                           std::pair<std::uint32_t, std::uint16_t>{11025, 2},
                                           std::pair<std::uint32_t, std::uint16_t>{22050, 1},
                                           std::pair<std::uint32_t, std::uint16_t>{22050, 2},
                                           std::pair<std::uint32_t, std::uint16_t>{44100, 1},
                                           std::pair<std::uint32_t, std::uint16_t>{44100, 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + (info.param.second == 1 ? "Mono" : "Stereo");
                         });

TEST_F(AlsaWaveInTest, ResetHandsBackEveryQueuedBufferWithWhatItHolds) {
  Ring& ring = NewRing(44100, 2);
  OpenAndQueue(ring, Format(44100, 2));
  ASSERT_EQ(device_.Start(handle_), platform::kNoError);
  const auto end = SteadyClock::now() + 3s;
  while (!(IsDone(ring[0]) && IsDone(ring[1])) && SteadyClock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(IsDone(ring[0]) && IsDone(ring[1]));
  ASSERT_EQ(device_.Reset(handle_), platform::kNoError);

  // The device hands over audio in blocks of a few buffers: the buffers filled
  // before the reset are full, the head of the queue holds what it had, the rest nothing.
  EXPECT_EQ(gData.load(), 10);
  int head = 0;
  while (head < 10 && ring[head].dwBytesRecorded.load() == ring.Bytes()) ++head;
  EXPECT_GE(head, 2);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(IsDone(ring[i])) << i;
    EXPECT_FALSE(InQueue(ring[i])) << i;
    const std::uint32_t bytes = ring[i].dwBytesRecorded.load();
    EXPECT_EQ(bytes % 4, 0u) << i;
    if (i > head) {
      EXPECT_EQ(bytes, 0u) << "only the head of the queue had been filled, not " << i;
    }
  }

  // A reset before any start hands back every buffer empty.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(device_.AddBuffer(handle_, ring[i]), platform::kNoError);
  ASSERT_EQ(device_.Reset(handle_), platform::kNoError);
  EXPECT_EQ(gData.load(), 20);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(IsDone(ring[i])) << i;
    EXPECT_EQ(ring[i].dwBytesRecorded.load(), 0u) << i;
  }
  CloseAll(ring);
  EXPECT_TRUE(messages_.notes.empty()) << AllNotes(messages_);
}

TEST_F(AlsaWaveInTest, StopHandsBackOnlyThePartlyFilledBufferAndStartGoesOn) {
  Ring& ring = NewRing(22050, 1);
  OpenAndQueue(ring, Format(22050, 1));
  ASSERT_EQ(device_.Start(handle_), platform::kNoError);
  auto end = SteadyClock::now() + 3s;
  while (!IsDone(ring[0]) && SteadyClock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(IsDone(ring[0]));
  std::this_thread::sleep_for(30ms);
  // The capture thread waits for data in long slices; a request wakes it at once.
  const auto stopFrom = SteadyClock::now();
  ASSERT_EQ(device_.Stop(handle_), platform::kNoError);
  EXPECT_LT(SteadyClock::now() - stopFrom, 150ms);
  const int doneAtStop = gData.load();
  // The device hands over audio in blocks of a few buffers: the buffers done are
  // those from the first on, all full but the last, which may be the partly
  // filled one that the stop handed back; the rest stay queued.
  int done = 0;
  while (done < 10 && IsDone(ring[done])) ++done;
  ASSERT_GE(done, 1);
  ASSERT_LT(done, 10);
  for (int i = 0; i < done; ++i) {
    EXPECT_FALSE(InQueue(ring[i])) << i;
    if (i + 1 < done) {
      EXPECT_EQ(ring[i].dwBytesRecorded.load(), ring.Bytes()) << i;
    }
  }
  for (int i = done; i < 10; ++i) {
    EXPECT_FALSE(IsDone(ring[i])) << i;
    EXPECT_TRUE(InQueue(ring[i])) << i;
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(gData.load(), doneAtStop) << "buffers were filled while stopped";

  ASSERT_EQ(device_.Start(handle_), platform::kNoError);
  const int next = std::min(done + 1, 9);
  end = SteadyClock::now() + 3s;
  while (!IsDone(ring[next]) && SteadyClock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(IsDone(ring[next]));
  EXPECT_EQ(ring[done].dwBytesRecorded.load(), ring.Bytes());
  EXPECT_EQ(ring[next].dwBytesRecorded.load(), ring.Bytes());
  CloseAll(ring);
}

// With no buffer queued the device keeps what its own buffer (four seconds) can
// hold: a short want loses nothing and says nothing, one of a second or more is
// noted as a wait with nothing lost, and a longer one than the device can hold
// as an overrun with the amount that could not be kept.
TEST_F(AlsaWaveInTest, OverrunWhileNoBufferIsQueuedIsRecoveredAndNoted) {
  struct Case {
    std::chrono::milliseconds unqueued;
    const char* noted;  // nullptr: nothing
    double lostAtLeast, lostBelow;
  };
  const Case cases[] = {
      {400ms, nullptr, 0, 0},
      {1500ms, "had no free buffer for 1.", 0, 0.05},
      {6000ms, "overrun", 1.0, 3.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unqueued.count());
    messages_.notes.clear();
    Ring& ring = NewRing(22050, 1);
    OpenAndQueue(ring, Format(22050, 1), 2);
    ASSERT_EQ(device_.Start(handle_), platform::kNoError);
    const auto end = SteadyClock::now() + 3s;
    while (!(IsDone(ring[0]) && IsDone(ring[1])) && SteadyClock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(IsDone(ring[0]) && IsDone(ring[1]));
    std::this_thread::sleep_for(c.unqueued);
    last_ = 1;
    for (int i = 2; i < 10; ++i) ASSERT_EQ(device_.AddBuffer(handle_, ring[i]), platform::kNoError);
    ASSERT_EQ(device_.AddBuffer(handle_, ring[0]), platform::kNoError);
    ASSERT_EQ(device_.AddBuffer(handle_, ring[1]), platform::kNoError);
    // What the device kept comes at once, faster than real time.
    const auto pumpFrom = SteadyClock::now();
    const std::vector<Delivered> got =
        Pump(ring, 3000ms, [](const std::vector<Delivered>& delivered) { return delivered.size() >= 12; });
    EXPECT_GE(got.size(), 12u);
    if (c.noted != nullptr && c.lostBelow < 1) {
      EXPECT_LT(SteadyClock::now() - pumpFrom, 600ms);
    }
    CloseAll(ring);
    if (c.noted == nullptr) {
      EXPECT_EQ(AllNotes(messages_), "");
      continue;
    }
    const auto note = std::find_if(messages_.notes.begin(), messages_.notes.end(),
                                   [&](const std::string& text) { return text.find(c.noted) != std::string::npos; });
    ASSERT_NE(note, messages_.notes.end()) << AllNotes(messages_);
    const std::size_t about = note->find("about ");
    ASSERT_NE(about, std::string::npos) << *note;
    const double lost = std::atof(note->c_str() + about + 6);
    EXPECT_GE(lost, c.lostAtLeast) << *note;
    EXPECT_LT(lost, c.lostBelow) << *note;
    EXPECT_NE(note->find("s of audio lost"), std::string::npos) << *note;
  }
}

TEST_F(AlsaWaveInTest, SoundServerGoneAndBackBuffersComeAgainByThemselves) {
  Ring& ring = NewRing(44100, 2);
  OpenAndQueue(ring, Format(44100, 2));
  ASSERT_TRUE(pulse_.PlayTone(1000, 8.0, kToneAmplitude).Ok());
  ASSERT_EQ(device_.Start(handle_), platform::kNoError);
  ASSERT_GE(Pump(ring, 3000ms, [](const std::vector<Delivered>& got) { return got.size() >= 3; }).size(), 3u);

  pulse_.Stop();
  Pump(ring, 1500ms);
  const platform::Result restarted = pulse_.Start();
  ASSERT_TRUE(restarted.Ok()) << restarted.text;
  const auto back = SteadyClock::now();
  ASSERT_TRUE(pulse_.PlayTone(1000, 8.0, kToneAmplitude).Ok());
  // Nothing but the usual re-queueing from here on: the tone must come through again.
  const std::vector<Delivered> after = Pump(ring, 8000ms, [&](const std::vector<Delivered>& got) {
    return std::count_if(got.begin(), got.end(), [&](const Delivered& d) { return IsTone(d, ring.Bytes()); }) >= 3;
  });
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - back).count();
  EXPECT_LT(seconds, 6.0) << "the tone came through again only after " << seconds << " s";
  EXPECT_GE(std::count_if(after.begin(), after.end(), [&](const Delivered& d) { return IsTone(d, ring.Bytes()); }), 3);
  CloseAll(ring);
  EXPECT_TRUE(AnyNoteContains(messages_, "failed")) << AllNotes(messages_);
  EXPECT_TRUE(AnyNoteContains(messages_, "is back after")) << AllNotes(messages_);
}

TEST_F(AlsaWaveInTest, HungSoundServerNeverHoldsUpTheCaller) {
  Ring& ring = NewRing(44100, 2);
  OpenAndQueue(ring, Format(44100, 2));
  ASSERT_TRUE(pulse_.PlayTone(1000, 8.0, kToneAmplitude).Ok());
  ASSERT_EQ(device_.Start(handle_), platform::kNoError);
  ASSERT_GE(Pump(ring, 3000ms, [](const std::vector<Delivered>& got) { return got.size() >= 3; }).size(), 3u);

  // Two seconds without audio, then the reopen waits on the halted server (libpulse gives up after 30 s).
  pulse_.Freeze();
  Pump(ring, 3000ms);
  const auto closing = SteadyClock::now();
  CloseAll(ring);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - closing).count();
  pulse_.Thaw();
  EXPECT_LT(seconds, 2.0) << "closing waited for the sound server";
  EXPECT_EQ(gCloses.load(), 1);
  EXPECT_TRUE(AnyNoteContains(messages_, "no audio for")) << AllNotes(messages_);
}

TEST_F(AlsaWaveInTest, TheLoggerDeviceRecordsFromThePcmItIsNamed) {
  EXPECT_EQ(platform::CaptureDeviceName(), "default");
  struct Restore {
    ~Restore() { platform::SetCaptureDeviceName("default"); }
  } restore;
  platform::SetCaptureDeviceName("quillop_no_such_pcm");
  EXPECT_EQ(platform::CaptureDeviceName(), "quillop_no_such_pcm");
  platform::WaveInCaps caps;
  const std::int32_t capsCode = device_.GetDevCaps(caps);
  ASSERT_NE(capsCode, platform::kNoError);
  EXPECT_NE(ErrorText(capsCode).find("The audio capture device \"quillop_no_such_pcm\" cannot be opened: "),
            std::string::npos)
      << ErrorText(capsCode);
  // The open waits for it; closed again, the next open records from the name set then.
  std::int32_t handle = 0;
  ASSERT_EQ(device_.Open(handle, Format(22050, 1), CountingCallback, 0), platform::kNoError);
  EXPECT_EQ(device_.Close(handle), platform::kNoError);

  platform::SetCaptureDeviceName("default");
  ASSERT_EQ(device_.GetDevCaps(caps), platform::kNoError);
  Ring& ring = NewRing(22050, 1);
  OpenAndQueue(ring, Format(22050, 1));
  ASSERT_EQ(device_.Start(handle_), platform::kNoError);
  EXPECT_GE(Pump(ring, 3000ms, [](const std::vector<Delivered>& got) { return got.size() >= 3; }).size(), 3u);
  CloseAll(ring);
}

// Each buffer says when its last sample was captured: a moment just before the
// pump found it, one buffer's length after the buffer before it.
TEST_F(AlsaWaveInTest, EachBufferCarriesTheWallClockTimeOfItsLastSample) {
  Ring& ring = NewRing(22050, 1);
  OpenAndQueue(ring, Format(22050, 1));
  ASSERT_TRUE(pulse_.PlayTone(1000, 4.0, kToneAmplitude).Ok());
  ASSERT_EQ(device_.Start(handle_), platform::kNoError);
  Pump(ring, 2000ms, [](const std::vector<Delivered>& got) { return got.size() >= 3; });
  const std::vector<Delivered> got = Pump(ring, 2000ms);
  ASSERT_GE(got.size(), 10u);
  constexpr std::int64_t kMs = 1'000'000;
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_LE(got[k].capturedAtNs, got[k].seenAtNs + 5 * kMs);
    EXPECT_GT(got[k].capturedAtNs, got[k].seenAtNs - 500 * kMs);
    if (k > 0) {
      const std::int64_t step = got[k].capturedAtNs - got[k - 1].capturedAtNs;
      EXPECT_GT(step, 0);
      EXPECT_LT(step, 250 * kMs);
    }
  }
  const double meanMs = static_cast<double>(got.back().capturedAtNs - got.front().capturedAtNs) / kMs /
                        static_cast<double>(got.size() - 1);
  EXPECT_NEAR(meanMs, 100.0, 15.0);

  // A reset hands back the head with the time of its last read, the rest empty and without a time.
  ASSERT_EQ(device_.Reset(handle_), platform::kNoError);
  const std::int64_t resetAt = WallClockNs();
  for (int i = 0; i < 10; ++i) {
    const std::int64_t at = ring[i].CapturedAt.load().ns;
    if (ring[i].dwBytesRecorded.load() == 0) {
      EXPECT_EQ(at, 0) << i;
    } else {
      EXPECT_LE(at, resetAt) << i;
      EXPECT_GT(at, resetAt - 500 * kMs) << i;
    }
  }
  CloseAll(ring);
}

}  // namespace
