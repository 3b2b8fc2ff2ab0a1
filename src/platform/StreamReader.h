// The network and decoding side of the stream input, on a thread of its own:
// connects, detects the format, decodes and resamples to the logger's format,
// and keeps doing so through every fault. Its own reconnect loop closes,
// reopens and probes again (a library's own reconnection keeps a decoder that
// no longer fits a mount that changed codec). After a reconnect, what the
// server sends first (its burst of past audio) is laid against the bytes
// already read: where it continues them, the overlap is skipped and the same
// demultiplexer goes on, so nothing is decoded twice; HLS segments are told
// apart by their timestamps instead.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

namespace platform::stream {

struct Format {
  unsigned rate = 0;
  unsigned channels = 0;
};

// What the reader hands on; every call comes on the reader's thread.
class Listener {
 public:
  virtual ~Listener() = default;
  // Decoded audio in the target format (interleaved 16-bit).
  virtual void Audio(const std::int16_t* samples, int frames) = 0;
  // The stream's title changed; it belongs to the audio handed on next.
  virtual void Title(const std::string& title) = 0;
  // Why no audio comes now ("the server answers 404 Not Found"); said at every failure.
  virtual void Trouble(const std::string& why) = 0;
  // A connection delivers audio again (what it is: "mp3, 44100 Hz, 2 channels").
  virtual void Flowing(const std::string& what) = 0;
  virtual bool Quitting() = 0;
  // Waits while the audio not yet recorded exceeds what the input keeps (a
  // server that sends faster than real time, such as a file); false when quitting.
  virtual bool WaitForRoom() = 0;
  // Waits this long unless quitting; false when quitting.
  virtual bool Pause(double seconds) = 0;
  // Where the audio handed on so far ends in the stream: a reader started anew
  // from this point goes on after it (see RunReader).
  virtual void Resume(const struct ResumePoint& /*point*/) {}
};

// The end of the audio handed on: the last bytes that made it (for a new
// connection's burst to be laid against), and for HLS the end of its last
// packet's time. Empty: nothing to go on from.
struct ResumePoint {
  std::string tail;
  std::int64_t playlistEnd = INT64_MIN;
};

// Reads `url` until the listener quits. `redacted` is the URL as texts name it.
// `from` (not empty): a reader before this one handed on audio up to there; the
// first connection's burst is laid against it, so nothing is handed on twice.
void RunReader(const std::string& url, const std::string& redacted, Format target, Listener& listener,
               const ResumePoint& from = {});

// The title in an ICY metadata block ("StreamTitle='...';"); empty when none.
// Bytes that are no UTF-8 are read as Latin-1.
std::string IcyTitle(const std::string& block);

// Where, in `fresh` (the first bytes of a new connection), the bytes after
// `old`'s end begin, when `fresh` repeats old's last bytes; -1 when it does not.
// The first match counts (a repeated pattern such as digital silence is kept
// rather than lost).
long long ContinuationOf(const std::string& old, const std::string& fresh);

}  // namespace platform::stream
