// Opening and probing an ALSA capture PCM: see AlsaDevice.h.
#include "platform/AlsaDevice.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/LossMeter.h"

namespace platform {
namespace {

// The device hands over audio every eighth of a second: each wake-up costs the
// sound server, its client thread and this one.
// Longer periods cost less still, but a sound server serves its sources at the
// latency its clients ask for, and one that records the monitor of a playback
// device loses about that much of every stream that starts playing there. The
// device's own buffer holds four seconds: with the caller's ring of one second,
// a caller held up for three seconds loses nothing.
constexpr unsigned kPeriodMicroseconds = 125000;
constexpr unsigned kDeviceBufferMicroseconds = 4000000;

constexpr std::uint32_t kStandardRates[] = {11025, 22050, 44100};

std::int32_t CodeForOpenError(int err) {
  switch (err) {
    case -EBUSY:
    case -EAGAIN:
      return kErrAllocated;
    case -ENOMEM:
      return kErrNoMemory;
    default:
      return kErrBadDeviceId;
  }
}

PcmFailure OpenFailure(const std::string& name, int err) {
  return PcmFailure{CodeForOpenError(err),
                    "The audio capture device " + Quoted(name) + " cannot be opened: " + snd_strerror(err), true};
}

const char* FormatName(snd_pcm_format_t format) { return format == SND_PCM_FORMAT_U8 ? "8-bit" : "16-bit"; }

void QuietAlsaLib(const char*, int, const char*, int, const char*, ...) {}

// Asks for the time of each position update on the wall clock, which gives the
// moment a buffer's last sample was captured. A device that cannot is used
// without: the capture session then takes the clock after the read.
void AskForTimestamps(snd_pcm_t* pcm) {
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) < 0) return;
  if (snd_pcm_sw_params_set_tstamp_mode(pcm, sw, SND_PCM_TSTAMP_ENABLE) < 0) return;
  snd_pcm_sw_params_set_tstamp_type(pcm, sw, SND_PCM_TSTAMP_TYPE_GETTIMEOFDAY);
  snd_pcm_sw_params(pcm, sw);
}

}  // namespace

void SilenceAlsaLibOnce() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaLib); });
}

std::optional<PcmFailure> OpenCapturePcm(const std::string& name, const PcmFormat& wanted, snd_pcm_t** out) {
  *out = nullptr;
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) return OpenFailure(name, err);
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_hw_params_any(pcm, hw);
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, wanted.format) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, wanted.channels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, wanted.rate, 0) < 0) {
    snd_pcm_close(pcm);
    char text[160];
    std::snprintf(text, sizeof text, "The audio capture device %s cannot record %s PCM at %u Hz with %u channel%s",
                  Quoted(name).c_str(), FormatName(wanted.format), wanted.rate, wanted.channels,
                  wanted.channels == 1 ? "" : "s");
    return PcmFailure{kErrBadFormat, text, false};
  }
  // Sizes the device cannot meet exactly are taken as near as it can.
  unsigned bufferTime = kDeviceBufferMicroseconds;
  unsigned periodTime = kPeriodMicroseconds;
  int dir = 0;
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, &dir);
  dir = 0;
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, &dir);
  err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) {
    snd_pcm_close(pcm);
    // The format was taken: what fails now is the device itself (a sound server
    // that can't connect the stream to a source that is gone), which may come back.
    return PcmFailure{kErrBadDeviceId,
                      "The audio capture device " + Quoted(name) + " cannot be set up: " + snd_strerror(err), true};
  }
  AskForTimestamps(pcm);
  *out = pcm;
  return std::nullopt;
}

void RefreshAlsaConfiguration() { snd_config_update_free_global(); }

std::optional<PcmFailure> ProbeCaptureFormats(const std::string& name, WaveInCaps& caps) {
  caps = WaveInCaps{};
  snd_pcm_t* pcm = nullptr;
  const int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) return OpenFailure(name, err);
  snd_pcm_hw_params_t* any = nullptr;
  snd_pcm_hw_params_t* trial = nullptr;
  snd_pcm_hw_params_alloca(&any);
  snd_pcm_hw_params_alloca(&trial);
  snd_pcm_hw_params_any(pcm, any);
  std::uint32_t bit = 1;  // 1M08, 1S08, 1M16, 1S16, then the same at 22050 and 44100 Hz
  for (const std::uint32_t rate : kStandardRates) {
    for (const snd_pcm_format_t format : {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE}) {
      for (const unsigned channels : {1u, 2u}) {
        snd_pcm_hw_params_copy(trial, any);
        if (snd_pcm_hw_params_set_access(pcm, trial, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
            snd_pcm_hw_params_set_format(pcm, trial, format) == 0 &&
            snd_pcm_hw_params_set_channels(pcm, trial, channels) == 0 &&
            snd_pcm_hw_params_test_rate(pcm, trial, rate, 0) == 0) {
          caps.dwFormats |= bit;
          if (channels > caps.wChannels) caps.wChannels = static_cast<std::uint16_t>(channels);
        }
        bit <<= 1;
      }
    }
  }
  snd_pcm_close(pcm);
  return std::nullopt;
}

std::string WaveInCodeText(std::int32_t code) {
  switch (code) {
    case kNoError:
      return "The operation completed successfully";
    case kErrGeneric:
      return "An unspecified error occurred in the audio capture device";
    case kErrBadDeviceId:
      return "The audio capture device cannot be found or opened";
    case kErrAllocated:
      return "The audio capture device is already in use";
    case kErrInvalidHandle:
      return "The audio capture device is not open";
    case kErrNoDriver:
      return "There is no audio capture driver";
    case kErrNoMemory:
      return "There is not enough memory for the audio capture device";
    case kErrInvalidParam:
      return "A value passed to the audio capture device is not valid";
    case kErrBadFormat:
      return "The audio capture device cannot record in this format";
    case kErrStillPlaying:
      return "The buffer is still queued on the audio capture device";
    case kErrUnprepared:
      return "The buffer has not been prepared for the audio capture device";
    default:
      return "Unknown audio capture device error " + std::to_string(code);
  }
}

}  // namespace platform
