// The capture device: derives the PCM format from the channel count and rate
// class, checks that the default device offers it, queues the ring of ten
// buffers and starts recording; and gives all of it back again on close.
#include "capture/Capture.h"

#include <algorithm>
#include <new>
#include <string>

#include "capture/CaptureView.h"
#include "capture/Pump.h"
#include "encoder/Encoder.h"
#include "platform/Seams.h"
#include "state/Conversions.h"

namespace {

constexpr std::uint16_t kWaveFormatPcm = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr int kCapturingIntervalMs = static_cast<int>(kBufferSeconds * 1000);
constexpr int kIdleIntervalMs = 1000;

std::unique_ptr<std::uint8_t[]> AllocateZeroed(std::size_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]());
}

std::int32_t FramesPerBuffer(std::uint32_t sampleRate) {
  return static_cast<std::int32_t>(conv::RoundHalfEven(static_cast<double>(sampleRate) * kBufferSeconds));
}

// Fetches the text of the code in LastResult into ErrorText and shows it (with `more`).
void ReportDeviceError(platform::WaveInDevice& device, const std::string& more = {}) {
  Record.ErrorText.fill('\0');
  device.GetErrorText(Record.LastResult, Record.ErrorText.data(), Record.ErrorText.size());
  Record.ErrorText.back() = '\0';
  platform::ShowMessage(std::string(Record.ErrorText.data()) + more);
}

// The one capability bit of the 16-bit format; 0 (never offered) for a channel
// count other than mono or stereo, which would otherwise test a wrong bit.
std::uint32_t CapabilityBit(std::int16_t channels, std::uint32_t sampleRate) {
  if (channels != 1 && channels != 2) return 0;
  std::uint32_t bit = static_cast<std::uint32_t>(channels) * 4;
  if (sampleRate == 22050) bit *= 16;
  if (sampleRate == 44100) bit *= 256;
  return bit;
}

}  // namespace

BufferBlockAllocator& CaptureBlockAllocator() {
  static BufferBlockAllocator allocator = &AllocateZeroed;
  return allocator;
}

std::uint32_t SampleRateOf(std::int16_t rateClass) {
  const std::uint32_t factor = rateClass < 2 ? 1 : rateClass == 2 ? 2 : 4;
  return 11025u * factor;
}

std::int32_t BufferBytesOf(std::uint32_t sampleRate, std::uint16_t channels) {
  const std::int32_t blockAlign = static_cast<std::int32_t>(channels) * kBitsPerSample / 8;
  return FramesPerBuffer(sampleRate) * blockAlign;
}

Flag OpenCapture(std::int16_t channels, std::int16_t rateClass, CaptureView& view) {
  if (Record.Capturing != 0) return kTrue;

  const std::uint32_t sampleRate = SampleRateOf(rateClass);
  const std::int32_t blockAlign = static_cast<std::int32_t>(channels) * kBitsPerSample / 8;
  WaveFormatRecord& format = Record.WaveFormat;
  format.wFormatTag = kWaveFormatPcm;
  format.nChannels = static_cast<std::uint16_t>(channels);
  format.nSamplesPerSec = sampleRate;
  format.nBlockAlign = static_cast<std::uint16_t>(blockAlign);
  format.nAvgBytesPerSec = static_cast<std::uint32_t>(format.nBlockAlign) * sampleRate;
  format.wBitsPerSample = kBitsPerSample;
  format.cbSize = 0;

  const std::uint32_t capabilityBit = CapabilityBit(channels, sampleRate);

  Record.BufferBytes = FramesPerBuffer(sampleRate) * blockAlign;
  // A nonsensical channel count gives no samples rather than a negative size.
  Record.Samples.assign(static_cast<std::size_t>(std::max(0, Record.BufferBytes / 2)), 0);

  platform::WaveInDevice& device = *platform::Current().waveIn;
  platform::WaveInCaps caps{};
  Record.LastResult = device.GetDevCaps(caps);
  const bool mayCome = platform::DeviceMayCome(Record.LastResult);
  if (Record.LastResult != platform::kNoError && !mayCome) {
    ReportDeviceError(device);
    return kFalse;
  }
  if (mayCome) {
    // Not there now (a sound server not up yet, a device not plugged in): it is
    // opened waiting and tried about once a second, as after a failure while
    // capturing, so the logger records as soon as it comes and the alerts tell
    // of it meanwhile. The open itself finds out whether it can do the format.
    ReportDeviceError(device, "; trying again every second");
  } else if ((caps.dwFormats & capabilityBit) == 0) {
    platform::ShowMessage("The default audio Capture device can't do this");
    return kFalse;
  }

  const auto bytes = static_cast<std::size_t>(Record.BufferBytes);
  for (std::size_t i = 0; i < Record.BufferHeaders.size(); ++i) {
    auto block = CaptureBlockAllocator()(bytes);
    if (!block) {
      // Nothing is open yet: give back what this open took and leave the device closed.
      for (std::size_t j = 0; j < i; ++j) {
        Record.BufferHeaders[j].lpData = nullptr;
        Record.BufferMemory[j].reset();
      }
      platform::ShowMessage("Not enough memory for the capture buffers");
      return kFalse;
    }
    WaveHeader& header = Record.BufferHeaders[i];
    header.lpData = block.get();
    header.dwBufferLength = static_cast<std::uint32_t>(Record.BufferBytes);
    header.dwFlags.store(0);
    header.dwLoops = 0;
    Record.BufferMemory[i] = std::move(block);
  }

  Record.LastResult = device.Open(Record.WaveIn, Record.WaveFormat, &CaptureCallback, 0);
  if (Record.LastResult != platform::kNoError) {
    ReportDeviceError(device);
    return kFalse;
  }

  // From here on a failure is reported but the open stands: the ring simply
  // works with the buffers that did get queued.
  for (WaveHeader& header : Record.BufferHeaders) {
    Record.LastResult = device.PrepareHeader(Record.WaveIn, header);
    if (Record.LastResult != platform::kNoError) ReportDeviceError(device);
  }
  for (WaveHeader& header : Record.BufferHeaders) {
    Record.LastResult = device.AddBuffer(Record.WaveIn, header);
    if (Record.LastResult != platform::kNoError) ReportDeviceError(device);
  }
  Record.LastResult = device.Start(Record.WaveIn);
  if (Record.LastResult != platform::kNoError) ReportDeviceError(device);

  Record.BufferDone.store(kFalse);
  Record.Capturing = kTrue;
  view.SetTimerInterval(kCapturingIntervalMs);
  return kTrue;
}

void DeliverDueAudio(CaptureView& view) {
  if (Record.Capturing == kFalse || Record.Writing == kFalse || Record.WaveIn == 0) return;
  // A ring the pump had not emptied yet takes what is due in more than one
  // round; at most a ring's worth (a second) in all, which the encoder's queue
  // takes on top of what it holds (a stream that comes in pieces may hold three).
  int delivered = 0;
  while (delivered < kBufferCount) {
    platform::Current().waveIn->HandOverDue(Record.WaveIn);
    const auto done = std::count_if(Record.BufferHeaders.begin(), Record.BufferHeaders.end(),
                                    [](const WaveHeader& h) { return (h.dwFlags.load() & kWaveHeaderDone) != 0; });
    if (done == 0) break;
    delivered += static_cast<int>(done);
    PumpBuffers(view);
  }
}

void CloseCapture(CaptureView& view) {
  // The encoder must see the end of its input before the device stops.
  DeliverDueAudio(view);
  if (Record.Writing != 0) StopWriting(EndReason::kStop);
  Record.Capturing = kFalse;
  Pump.FanOut().End();

  platform::WaveInDevice& device = *platform::Current().waveIn;
  Record.LastResult = device.Reset(Record.WaveIn);
  Record.LastResult = device.Stop(Record.WaveIn);
  for (auto& header : Record.BufferHeaders) Record.LastResult = device.UnprepareHeader(Record.WaveIn, header);
  Record.LastResult = device.Close(Record.WaveIn);
  Record.WaveIn = 0;

  // The blocks go only after the close, which ends the device's capture thread,
  // so a device that failed to stop can never write into released memory.
  for (std::size_t i = 0; i < Record.BufferMemory.size(); ++i) {
    if (!Record.BufferMemory[i]) continue;
    Record.BufferHeaders[i].lpData = nullptr;
    Record.BufferMemory[i].reset();
  }

  view.SetTimerInterval(kIdleIntervalMs);
}

void CaptureCallback(std::uint32_t /*hwi*/, std::uint32_t message, std::uint32_t /*instance*/, std::uint32_t /*param1*/,
                     std::uint32_t /*param2*/) {
  Record.BufferDone.store(message == platform::kWimData ? kTrue : kFalse);
}
