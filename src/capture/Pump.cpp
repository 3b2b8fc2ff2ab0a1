// The buffer pump: walks the ring of ten capture buffers from the one after the
// buffer serviced last, so done buffers are taken in the order they were
// recorded; each is copied out, handed straight back to the device, measured and,
// while writing is on, fed to the encoder.
#include "capture/Pump.h"

#include <algorithm>
#include <cstring>

#include "capture/Meter.h"
#include "encoder/Encoder.h"
#include "encoder/CaptureTimeline.h"
#include "platform/Seams.h"

namespace {

// Keeps the pump from being entered again while a pass is still running (for
// instance from an event loop that runs while a message is on screen).
class PassGuard {
 public:
  explicit PassGuard(bool& busy) : busy_(busy), entered_(!busy) { busy_ = true; }
  ~PassGuard() {
    if (entered_) busy_ = false;
  }
  PassGuard(const PassGuard&) = delete;
  PassGuard& operator=(const PassGuard&) = delete;
  bool Entered() const { return entered_; }

 private:
  bool& busy_;
  bool entered_;
};

}  // namespace

void PumpBuffers(CaptureView& view) {
  static bool busy = false;
  PassGuard guard(busy);
  if (!guard.Entered()) return;

  platform::WaveInDevice& device = *platform::Current().waveIn;
  // A ring found full means the device had no free buffer: audio missing after
  // it, in this pass or the next, was lost to an overrun of the device.
  static bool lastPassFull = false;
  const bool full = std::all_of(Record.BufferHeaders.begin(), Record.BufferHeaders.end(),
                                [](const WaveHeader& h) { return (h.dwFlags.load() & kWaveHeaderDone) != 0; });
  const bool afterFullRing = full || lastPassFull;
  lastPassFull = full;
  // The stream's timeline, kept while capture runs, writing or not; a device
  // opened anew starts a new one.
  static CaptureTimeline timeline;
  static std::int32_t timelineDevice = 0;
  if (Record.WaveIn != timelineDevice) timeline.Restart();
  timelineDevice = Record.WaveIn;
  std::int32_t i = Record.LastBuffer;
  for (int step = 0; step < kBufferCount; ++step) {
    i = i + 1;
    if (i > kBufferCount || i < 1) i = 1;
    WaveHeader& header = Record.BufferHeaders[static_cast<std::size_t>(i - 1)];
    if ((header.dwFlags.load() & kWaveHeaderDone) == 0) continue;
    Record.LastBuffer = i;

    // A buffer done during capture is always full; the copy never runs past
    // either end, whatever the sizes say.
    const std::size_t bytes =
        std::min({static_cast<std::size_t>(std::max(0, Record.BufferBytes)),
                  Record.Samples.size() * sizeof(std::int16_t), static_cast<std::size_t>(header.dwBufferLength)});
    if (header.lpData != nullptr && bytes > 0) std::memcpy(Record.Samples.data(), header.lpData, bytes);
    // Read before the buffer goes back to the device, which sets it anew.
    const std::uint32_t frameBytes = std::max<std::uint32_t>(Record.WaveFormat.nBlockAlign, 1);
    const CaptureTimeline::Reading when =
        timeline.Next(header.CapturedAtNs.load(), static_cast<std::int64_t>(bytes / frameBytes),
                      Record.WaveFormat.nSamplesPerSec, platform::RealNow(), afterFullRing);
    const CaptureMark mark{when.firstSampleAt, when.missingFrames, when.missingAfterFullRing, when.settled,
                           when.missingBackFrames};

    Record.LastResult = device.AddBuffer(Record.WaveIn, header);
    if (Record.LastResult != platform::kNoError) {
      platform::ShowMessage("waveInAddBuffer failed");
      return;
    }

    Vu(view);

    if (Record.Writing != 0) {
      if (EncoderAlive() == 0) {
        platform::ShowMessage("Can't find lame anymore");
        StopWriting(EndReason::kEncoderFailed);
        return;
      }
      // The answer of WriteToEncoder (0 for a failed write) is no platform code,
      // so it stays in a local rather than in LastResult.
      const auto written = WriteToEncoder(Record.Samples.data(), Record.BufferBytes, Record.BytesWritten, mark);
      if (written == 0) {
        platform::ShowMessage("WriteFile failed");
        StopWriting(EndReason::kEncoderFailed);
        return;
      }
    }
  }
  Record.BufferDone.store(kFalse);
  // A buffer that completed after this pass looked at it has just had its signal
  // overwritten. When the device fills faster than real time (the backlog after
  // a hold-up) it may have filled every buffer by now, so no further signal would
  // ever come and capture would stop for good: keep the signal for the next tick.
  for (const WaveHeader& header : Record.BufferHeaders) {
    if ((header.dwFlags.load() & kWaveHeaderDone) != 0) {
      Record.BufferDone.store(kTrue);
      break;
    }
  }
}
