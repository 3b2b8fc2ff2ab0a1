// Frames are length-prefixed; a reader that finds no "QP" where a header must
// start gives up rather than guess where the next frame begins.
#include "platform/FramedPipe.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/ChildProcess.h"

namespace platform {
namespace {

std::uint32_t ReadU32(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

void AppendFrame(std::string& out, std::uint8_t kind, std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  out += 'Q';
  out += 'P';
  out += static_cast<char>(kind);
  out += '\0';
  for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFFu);
  out.append(payload);
}

void FrameParser::Add(std::string_view bytes) {
  // What was handed out is let go before the buffer grows.
  if (at_ > 0 && at_ >= buffer_.size() / 2) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  buffer_.append(bytes);
}

FrameParser::Status FrameParser::Next(std::uint8_t& kind, std::string& payload) {
  if (!problem_.empty()) return Status::kBroken;
  if (buffer_.size() - at_ < kFrameHeaderBytes) return Status::kNeedMore;
  const char* header = buffer_.data() + at_;
  if (header[0] != 'Q' || header[1] != 'P' || header[3] != '\0') {
    problem_ = "the pipe carries no frame where one must begin";
    return Status::kBroken;
  }
  const std::uint32_t length = ReadU32(header + 4);
  if (length > kMaxFramePayload) {
    problem_ = "a frame of " + std::to_string(length) + " bytes is more than a frame may hold";
    return Status::kBroken;
  }
  if (buffer_.size() - at_ < kFrameHeaderBytes + length) return Status::kNeedMore;
  kind = static_cast<std::uint8_t>(header[2]);
  payload.assign(header + kFrameHeaderBytes, length);
  at_ += kFrameHeaderBytes + length;
  if (at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  }
  return Status::kFrame;
}

FrameReader::Status FrameReader::Next(std::uint8_t& kind, std::string& payload) {
  char chunk[65536];
  for (;;) {
    switch (parser_.Next(kind, payload)) {
      case FrameParser::Status::kFrame:
        return Status::kFrame;
      case FrameParser::Status::kBroken:
        problem_ = parser_.Problem();
        return Status::kBroken;
      case FrameParser::Status::kNeedMore:
        break;
    }
    const ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got > 0) {
      parser_.Add(std::string_view(chunk, static_cast<std::size_t>(got)));
    } else if (got == 0) {
      return Status::kEnd;
    } else if (errno != EINTR) {
      problem_ = "cannot read the pipe: " + ErrorText(errno);
      return Status::kBroken;
    }
  }
}

Result WriteAll(int fd, std::string_view bytes, int pidFd, const std::function<bool(double)>& giveUp,
                std::size_t& written) {
  using Clock = std::chrono::steady_clock;
  written = 0;
  const auto began = Clock::now();
  while (written < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + written, bytes.size() - written);
    if (put > 0) {
      written += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && !WouldBlock(errno)) {
      const int error = errno;
      return Result::Failure(error, error == EPIPE ? "the worker closed its end of the pipe" : ErrorText(error));
    }
    // The pipe is full: wait until it takes more, the reader goes, or the caller gives up.
    if (giveUp && giveUp(std::chrono::duration<double>(Clock::now() - began).count()))
      return Result::Failure(ETIMEDOUT, "the worker took nothing for too long");
    pollfd entries[2] = {{fd, POLLOUT, 0}, {pidFd, POLLIN, 0}};
    const nfds_t count = pidFd >= 0 ? 2 : 1;
    if (poll(entries, count, 100) < 0 && errno != EINTR) return Result::Failure(errno, ErrorText(errno));
    if (count == 2 && (entries[1].revents & POLLIN) != 0 && (entries[0].revents & POLLOUT) == 0)
      return Result::Failure(ECHILD, "the worker has ended");
  }
  return Result::Success();
}

}  // namespace platform
