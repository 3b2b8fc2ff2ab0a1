// Records over a pipe between the logger and a worker process of its own: each
// record is a kind, a length and that many bytes (an 8-byte header in the
// machine's own byte order, both ends being on one machine), so a reader never
// takes half of one. The reader waits with a timeout and a wake-up, so a thread
// that reads a worker can tell a silent worker from a dead one and can be stopped
// at any moment; a writer that batches many records (a second of audio) writes
// them with back-pressure and notices at once when the worker has gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

struct Frame {
  std::uint32_t kind = 0;
  std::string bytes;
};

// The largest record either side accepts (a writer that sends more is broken).
inline constexpr std::size_t kMostFrameBytes = std::size_t{8} << 20;

// Writes one record whole to `fd` (a blocking descriptor; a non-blocking one is
// waited on). Fails when the reader has gone or the record is too large.
Result WriteFrame(int fd, std::uint32_t kind, std::string_view bytes);
Result WriteFrame(int fd, std::uint32_t kind, const void* data, std::size_t size);

// One record as the bytes WriteFrame writes (to be written later, or with others).
std::string FrameBytes(std::uint32_t kind, std::string_view bytes);

// Writes a batch of records (FrameBytes one after the other) into a non-blocking
// write end, waiting while the pipe is full. `pidFd` (below 0: none) is a process
// descriptor of the reader, whose end is then noticed at once. `giveUp` (given the
// seconds waited so far) is asked about every 100 ms while waiting. Codes: 0 all
// written; EPIPE the reader closed its end; ECHILD the reader's process ended;
// ETIMEDOUT given up; else the errno of write. `written` tells how much went in.
Result WriteBatch(int fd, std::string_view bytes, int pidFd, const std::function<bool(double)>& giveUp,
                  std::size_t& written);

// Reads records from one descriptor, keeping what came of the next one.
class FrameReader {
 public:
  enum class Got {
    kFrame,    // a whole record
    kTimeout,  // nothing whole within the time
    kWoken,    // the wake-up descriptor became readable (it is left as it is)
    kEnd,      // the writer closed its end (a record cut short there is dropped)
    kBroken,   // a read error, or a record longer than kMostFrameBytes
  };

  explicit FrameReader(int fd = -1) : fd_(fd) {}
  void Reset(int fd) {
    fd_ = fd;
    pending_.clear();
  }
  // Waits at most timeoutMs for the next whole record; wakeFd (>= 0) ends the wait early.
  Got Next(Frame& frame, int timeoutMs, int wakeFd = -1);

 private:
  bool Take(Frame& frame);

  int fd_;
  std::string pending_;
};

}  // namespace platform
