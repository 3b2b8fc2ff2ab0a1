// The wave-input layer on ALSA: the handles of open capture devices, each with
// its capture session (CaptureSession.h) on a named PCM (AlsaDevice.h), and the
// detailed texts of the latest failures. The logger's own device records from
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

namespace platform {
namespace {

class AlsaWaveInDevice final : public WaveInDevice {
 public:
  explicit AlsaWaveInDevice(std::string pcmName) : pcmName_(std::move(pcmName)) { SilenceAlsaLibOnce(); }

  // Ends every capture thread still running (without handing anything back:
  // at program exit the owners of the buffers may be gone already).
  ~AlsaWaveInDevice() override {
    std::lock_guard lock(mutex_);
    for (auto& [handle, session] : sessions_) Let(std::move(session), false);
    sessions_.clear();
  }

  std::int32_t GetDevCaps(WaveInCaps& caps) override {
    if (const std::optional<PcmFailure> failure = ProbeCaptureFormats(PcmName(), caps)) {
      return Fail(failure->code, failure->text);
    }
    return kNoError;
  }

  // The PCM the next GetDevCaps and Open use; an open device keeps its own.
  void SetPcmName(std::string pcmName) {
    std::lock_guard lock(mutex_);
    pcmName_ = std::move(pcmName);
  }

  std::string PcmName() {
    std::lock_guard lock(mutex_);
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
      failureTold = KnownFailure(*failure);
      Fail(failure->code, failure->text);
    }
    std::int32_t newHandle = 0;
    {
      std::lock_guard lock(mutex_);
      newHandle = nextHandle_++;
      if (nextHandle_ <= 0) nextHandle_ = 1;
    }
    // Said before the capture thread exists, so it always comes first.
    if (callback != nullptr) callback(static_cast<std::uint32_t>(newHandle), kWimOpen, instance, 0, 0);
    // The notes of the capture thread go to the sink in force at the open.
    auto session = std::make_unique<CaptureSession>(newHandle, pcmName, pcmFormat, callback, instance,
                                                    Current().messages, pcm, failureTold);
    {
      std::lock_guard lock(mutex_);
      sessions_[newHandle] = std::move(session);
      callbacks_[newHandle] = {callback, instance};
    }
    handle = newHandle;
    return kNoError;
  }

  std::int32_t PrepareHeader(std::int32_t handle, WaveHeader& header) override {
    if (Find(handle) == nullptr) return InvalidHandle();
    if (header.lpData == nullptr || header.dwBufferLength == 0) {
      return Fail(kErrInvalidParam, "The buffer has no memory");
    }
    header.dwFlags.fetch_or(kWaveHeaderPrepared);
    return kNoError;
  }

  std::int32_t AddBuffer(std::int32_t handle, WaveHeader& header) override {
    CaptureSession* session = Find(handle);
    if (session == nullptr) return InvalidHandle();
    std::uint32_t flags = header.dwFlags.load();
    if ((flags & kWaveHeaderPrepared) == 0) return kErrUnprepared;
    if ((flags & kWaveHeaderInQueue) != 0) return kErrStillPlaying;
    header.dwBytesRecorded.store(0);
    header.CapturedAt.store(CaptureTime{}, std::memory_order_relaxed);
    while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~kWaveHeaderDone) | kWaveHeaderInQueue)) {
    }
    session->Add(header);
    return kNoError;
  }

  std::int32_t Start(std::int32_t handle) override {
    CaptureSession* session = Find(handle);
    if (session == nullptr) return InvalidHandle();
    session->Start();
    return kNoError;
  }

  std::int32_t Reset(std::int32_t handle) override {
    CaptureSession* session = Find(handle);
    if (session == nullptr) return InvalidHandle();
    session->Reset();
    return kNoError;
  }

  std::int32_t Stop(std::int32_t handle) override {
    CaptureSession* session = Find(handle);
    if (session == nullptr) return InvalidHandle();
    session->Stop();
    return kNoError;
  }

  std::int32_t UnprepareHeader(std::int32_t handle, WaveHeader& header) override {
    CaptureSession* session = Find(handle);
    if (session == nullptr) return InvalidHandle();
    if ((header.dwFlags.load() & kWaveHeaderInQueue) != 0 && session->Holds(header)) return kErrStillPlaying;
    header.dwFlags.fetch_and(~(kWaveHeaderPrepared | kWaveHeaderInQueue));
    return kNoError;
  }

  // Buffers still queued are handed back first: the caller frees them next, and
  // no thread may write into them afterwards.
  std::int32_t Close(std::int32_t handle) override {
    std::unique_ptr<CaptureSession> session;
    std::pair<WaveInCallback, std::uint32_t> callback{nullptr, 0};
    {
      std::lock_guard lock(mutex_);
      auto found = sessions_.find(handle);
      if (found == sessions_.end()) return InvalidHandle();
      session = std::move(found->second);
      sessions_.erase(found);
      callback = callbacks_[handle];
      callbacks_.erase(handle);
    }
    Let(std::move(session), true);
    if (callback.first != nullptr) callback.first(static_cast<std::uint32_t>(handle), kWimClose, callback.second, 0, 0);
    return kNoError;
  }

  void GetErrorText(std::int32_t code, char* text, std::size_t capacity) override {
    if (text == nullptr || capacity == 0) return;
    std::string message;
    {
      std::lock_guard lock(mutex_);
      auto found = details_.find(code);
      if (found != details_.end()) message = found->second;
    }
    if (message.empty()) message = WaveInCodeText(code);
    // Cut at a character boundary so a partial UTF-8 sequence never ends the text.
    std::size_t length = std::min(message.size(), capacity - 1);
    if (length < message.size()) {
      while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(text, message.data(), length);
    text[length] = '\0';
  }

 private:
  // Keeps the detailed text of the latest failure with this code, for GetErrorText.
  std::int32_t Fail(std::int32_t code, const std::string& text) {
    std::lock_guard lock(mutex_);
    details_[code] = text;
    return code;
  }

  std::int32_t InvalidHandle() { return kErrInvalidHandle; }

  // The latest failure with this code had this very text.
  bool KnownFailure(const PcmFailure& failure) {
    std::lock_guard lock(mutex_);
    auto found = details_.find(failure.code);
    return found != details_.end() && found->second == failure.text;
  }

  // A session whose thread is stuck in ALSA is left to end by itself, so it is
  // never freed under that thread.
  static void Let(std::unique_ptr<CaptureSession> session, bool handBack) {
    const bool ended = handBack ? session->Shutdown() : session->Abandon();
    if (!ended) static_cast<void>(session.release());
  }

  CaptureSession* Find(std::int32_t handle) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(handle);
    return found == sessions_.end() ? nullptr : found->second.get();
  }

  std::mutex mutex_;
  std::string pcmName_;
  std::map<std::int32_t, std::unique_ptr<CaptureSession>> sessions_;
  std::map<std::int32_t, std::pair<WaveInCallback, std::uint32_t>> callbacks_;
  std::map<std::int32_t, std::string> details_;
  std::int32_t nextHandle_ = 1;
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
