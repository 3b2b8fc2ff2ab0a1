// The wave-input layer on ALSA: open capture devices, each a capture session
// (CaptureSession.h) on a named PCM (AlsaDevice.h), kept by the bookkeeping all
// wave-input devices share (WaveInSessions.h). The logger's own device records from
// the PCM named by SetCaptureDeviceName, "default" until then.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/AlsaDevice.h"
#include "platform/CaptureSession.h"
#include "platform/Seams.h"
#include "platform/WaveIn.h"
#include "platform/WaveInSessions.h"

namespace platform {
namespace {

class AlsaWaveInDevice final : public WaveInSessions {
 public:
  explicit AlsaWaveInDevice(std::string pcmName) : pcmName_(std::move(pcmName)) { SilenceAlsaLibOnce(); }

  std::int32_t GetDevCaps(WaveInCaps& caps) override {
    if (const std::optional<PcmFailure> failure = ProbeCaptureFormats(PcmName(), caps)) {
      return Fail(failure->code, failure->text);
    }
    return kNoError;
  }

  // The PCM the next GetDevCaps and Open use; an open device keeps its own.
  void SetPcmName(std::string pcmName) {
    std::lock_guard lock(nameMutex_);
    pcmName_ = std::move(pcmName);
  }

  std::string PcmName() {
    std::lock_guard lock(nameMutex_);
    return pcmName_;
  }

  std::int32_t Open(std::int32_t& handle, const WaveFormatRecord& format, WaveInCallback callback,
                    std::uint32_t instance) override {
    PcmFormat pcmFormat;
    pcmFormat.channels = format.nChannels;
    pcmFormat.rate = format.nSamplesPerSec;
    pcmFormat.format = format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    pcmFormat.frameBytes = format.nChannels * format.wBitsPerSample / 8u;
    if (format.wFormatTag != 1 || (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) || format.nChannels < 1 ||
        format.nChannels > 2 || format.nSamplesPerSec == 0 || format.nBlockAlign != pcmFormat.frameBytes) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "The format (tag %u, %u bits, %u channels, %u Hz, block %u) is not PCM the "
                    "capture device can take",
                    format.wFormatTag, format.wBitsPerSample, format.nChannels, format.nSamplesPerSec,
                    format.nBlockAlign);
      return Fail(kErrBadFormat, text);
    }
    const std::string pcmName = PcmName();
    snd_pcm_t* pcm = nullptr;
    bool failureTold = false;
    if (const std::optional<PcmFailure> failure = OpenCapturePcm(pcmName, pcmFormat, &pcm)) {
      if (!failure->mayCome) return Fail(failure->code, failure->text);
      // Not there now: the session opens it once it is, as after a failure while
      // capturing. The caller has just been given the same text by GetDevCaps.
      failureTold = KnownFailure(failure->code, failure->text);
      Fail(failure->code, failure->text);
    }
    const std::int32_t newHandle = NewHandle();
    // Said before the capture thread exists, so it always comes first.
    if (callback != nullptr) callback(static_cast<std::uint32_t>(newHandle), kWimOpen, instance, 0, 0);
    // The notes of the capture thread go to the sink in force at the open.
    Keep(newHandle,
         std::make_unique<CaptureSession>(newHandle, pcmName, pcmFormat, callback, instance, Current().messages, pcm,
                                          failureTold),
         callback, instance);
    handle = newHandle;
    return kNoError;
  }

 private:
  std::string CodeText(std::int32_t code) override { return WaveInCodeText(code); }

  std::mutex nameMutex_;
  std::string pcmName_;
};

AlsaWaveInDevice& LoggerDevice() {
  static AlsaWaveInDevice device("default");
  return device;
}

}  // namespace

WaveInDevice& AlsaWaveIn() { return LoggerDevice(); }

void SetCaptureDeviceName(std::string pcmName) { LoggerDevice().SetPcmName(std::move(pcmName)); }

std::string CaptureDeviceName() { return LoggerDevice().PcmName(); }

std::unique_ptr<WaveInDevice> MakeAlsaWaveIn(const std::string& pcmName) {
  return std::make_unique<AlsaWaveInDevice>(pcmName);
}

}  // namespace platform
