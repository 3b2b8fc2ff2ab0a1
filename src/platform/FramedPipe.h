// Frames of bytes through a pipe between the logger and a worker process of its
// own: each frame is a header of eight bytes ("QP", the frame's kind, 0, the
// payload's length as a little-endian uint32) and the payload. What a kind means is
// the two programs' business; this layer only frames, writes and reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

inline constexpr std::size_t kFrameHeaderBytes = 8;
inline constexpr std::size_t kMaxFramePayload = 16u << 20;

// Appends one frame to `out` (a batch to be written at once).
void AppendFrame(std::string& out, std::uint8_t kind, std::string_view payload);

// Takes bytes as they come and hands out whole frames.
class FrameParser {
 public:
  enum class Status { kFrame, kNeedMore, kBroken };
  void Add(std::string_view bytes);
  // The next whole frame; kBroken for bytes that are no frame (then Problem says
  // why, and nothing more is read).
  Status Next(std::uint8_t& kind, std::string& payload);
  const std::string& Problem() const { return problem_; }
  // Bytes of a frame begun and not yet complete.
  std::size_t Pending() const { return buffer_.size() - at_; }

 private:
  std::string buffer_;
  std::size_t at_ = 0;
  std::string problem_;
};

// Reads frames from a blocking descriptor (a worker's standard input).
class FrameReader {
 public:
  enum class Status { kFrame, kEnd, kBroken };
  explicit FrameReader(int fd) : fd_(fd) {}
  // Waits for the next frame. kEnd: the writer closed its end (a frame cut short
  // there is dropped); kBroken: not a frame, or a read error (Problem says which).
  Status Next(std::uint8_t& kind, std::string& payload);
  const std::string& Problem() const { return problem_; }

 private:
  int fd_;
  FrameParser parser_;
  std::string problem_;
};

// Writes all of `bytes` into a non-blocking write end, waiting while the pipe is
// full. `pidFd` (below 0: none) is a process descriptor of the reader, whose end is
// then noticed at once. `giveUp` (given the seconds waited so far) is asked about
// every 100 ms while waiting. Codes: 0 all written; EPIPE the reader closed its end;
// ECHILD the reader's process ended; ETIMEDOUT given up; else the errno of write.
// `written` tells how much went in.
Result WriteAll(int fd, std::string_view bytes, int pidFd, const std::function<bool(double)>& giveUp,
                std::size_t& written);

}  // namespace platform
