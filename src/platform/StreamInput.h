// A stream input: the logger records an internet stream (Icecast or Shoutcast
// mounts, HLS playlists over HTTP or HTTPS) through the same wave-input
// interface as a sound card. FFmpeg's libraries read, demultiplex, decode and
// resample it; the input paces what arrived by the wall clock into the capture
// buffers, reconnects by itself and tells of every stretch without audio.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/WaveIn.h"

namespace platform {

// A capture-device text that names a stream: http:// or https://, in any case.
bool IsStreamUrl(std::string_view text);

// The URL without the user and password of its authority ("http://host/live"
// for "http://user:secret@host/live"): the only form a text ever shows.
std::string RedactedUrl(std::string_view url);
// The same for every URL inside a text (a library's message may quote one).
std::string WithoutCredentials(std::string_view text);

namespace stream {
// Seconds before the next try after the `failures`-th failure in a row, of which
// `lateTries` came after the trouble's first minute: at once after the first,
// then every half second for that minute, then 1, 2, 4, 8 and at most 10 s.
double RetryDelay(int failures, int lateTries);
}  // namespace stream

// The stream input on `url`; every text about it names the redacted URL. It
// starts the stream's worker process beside the logger (or on PATH).
std::unique_ptr<WaveInDevice> MakeStreamWaveIn(const std::string& url);

}  // namespace platform
