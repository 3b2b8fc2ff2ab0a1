// The ALSA PCM itself, below the capture session: opening a named PCM for
// capture in one format, probing which standard formats it takes, and the
// texts of every failure, which always name the PCM in use.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/WaveIn.h"

namespace platform {

struct PcmFormat {
  snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
  unsigned channels = 0;
  unsigned rate = 0;
  unsigned frameBytes = 0;
};

// A result code of the wave-input layer with its detailed text.
struct PcmFailure {
  std::int32_t code = kNoError;
  std::string text;
  // The PCM may open later as asked (it is missing, busy, or its sound server
  // is not up); false when it refused the format itself.
  bool mayCome = true;
};

// Keeps alsa-lib from writing its own diagnostics to standard error: the layer
// reports every failure itself, and a device retried every second would repeat them.
void SilenceAlsaLibOnce();

// Opens the PCM for capture, non-blocking, and sets the whole configuration
// (with timestamps of the system's wall clock); the PCM is left prepared. On
// failure nothing stays open.
std::optional<PcmFailure> OpenCapturePcm(const std::string& name, const PcmFormat& wanted, snd_pcm_t** out);

// Reads ALSA's configuration afresh at the next open: whether "default" reaches
// a sound server is decided when it is read, so a server that came up after the
// logger must be seen by a reopen. PCMs already open keep the configuration they have.
void RefreshAlsaConfiguration();

// Sets the capability bits of the standard formats the PCM can record and the
// most channels among them; caps is cleared first.
std::optional<PcmFailure> ProbeCaptureFormats(const std::string& name, WaveInCaps& caps);

// The general text of a result code, used when no failure left a detailed one.
std::string WaveInCodeText(std::int32_t code);

}  // namespace platform
