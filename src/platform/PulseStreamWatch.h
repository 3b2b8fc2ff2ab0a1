// Whether the sound server keeps a capture stream on the source it began on. A
// PulseAudio server moves a stream to another source when its source goes away
// (or an operator moves it), and ALSA's pulse plugin goes on delivering that
// source's audio as if nothing had happened: a logger given one source would
// record another under its name. This watch asks the server itself (libpulse's
// introspection) which source the newest capture stream of this process is on,
// and is told of every change of it. It belongs to one capture thread; every
// call is bounded and returns at once without a sound server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct pa_context;
struct pa_mainloop;

namespace platform {

class PulseStreamWatch {
 public:
  PulseStreamWatch() = default;
  ~PulseStreamWatch();
  PulseStreamWatch(const PulseStreamWatch&) = delete;
  PulseStreamWatch& operator=(const PulseStreamWatch&) = delete;

  // Right after a stream began: takes the newest capture stream of this process
  // that no other watch holds as this one's, on the source it is on now. Without
  // a server or such a stream, nothing is watched.
  void Claim();
  // Lets go of the stream (its device is closed).
  void Release();
  // The text of a move when the watched stream is on another source than it
  // began on ("the sound server moved its stream from source "a" to "b""), else nothing.
  std::optional<std::string> Moved();

  // The server's callbacks (libpulse calls them from Spin, on this thread).
  void OnChange(std::uint32_t index);

 private:
  bool Connected();
  void Disconnect();
  // Runs the main loop until `done` or the time is up; false when it is up or the loop failed.
  template <typename Done>
  bool Spin(Done done, int milliseconds);
  std::optional<std::uint32_t> SourceOf(std::uint32_t output);
  std::string SourceName(std::uint32_t source);

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::uint32_t stream_ = UINT32_MAX;  // the watched source output
  std::uint32_t source_ = UINT32_MAX;  // the source it began on
  std::string sourceName_;
  bool changed_ = false;
};

}  // namespace platform
