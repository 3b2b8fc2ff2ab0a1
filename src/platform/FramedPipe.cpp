// A small record goes out in one write (within the pipe's atomic size), so it is
// never torn between two writers' records.
#include "platform/FramedPipe.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/ChildProcess.h"

namespace platform {
namespace {

constexpr std::size_t kHeaderBytes = 2 * sizeof(std::uint32_t);

Result WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put > 0) {
      data += put;
      size -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && WouldBlock(errno)) {
      pollfd entry{fd, POLLOUT, 0};
      poll(&entry, 1, 1000);
      continue;
    }
    return Result::Failure(put < 0 ? errno : EPIPE, "the pipe's reader has gone: " + ErrorText(put < 0 ? errno : EPIPE));
  }
  return Result::Success();
}

}  // namespace

Result WriteFrame(int fd, std::uint32_t kind, const void* data, std::size_t size) {
  if (size > kMostFrameBytes) return Result::Failure(EMSGSIZE, "a record of " + std::to_string(size) + " bytes is too large");
  const std::uint32_t header[2] = {kind, static_cast<std::uint32_t>(size)};
  if (size <= 4096 - sizeof header) {
    char whole[4096];
    std::memcpy(whole, header, sizeof header);
    if (size > 0) std::memcpy(whole + sizeof header, data, size);
    return WriteAll(fd, whole, sizeof header + size);
  }
  if (Result written = WriteAll(fd, reinterpret_cast<const char*>(header), sizeof header); !written.Ok()) return written;
  return WriteAll(fd, static_cast<const char*>(data), size);
}

Result WriteFrame(int fd, std::uint32_t kind, std::string_view bytes) {
  return WriteFrame(fd, kind, bytes.data(), bytes.size());
}

std::string FrameBytes(std::uint32_t kind, std::string_view bytes) {
  const std::uint32_t header[2] = {kind, static_cast<std::uint32_t>(bytes.size())};
  std::string whole(reinterpret_cast<const char*>(header), sizeof header);
  whole.append(bytes);
  return whole;
}

Result WriteBatch(int fd, std::string_view bytes, int pidFd, const std::function<bool(double)>& giveUp,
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

bool FrameReader::Take(Frame& frame) {
  if (pending_.size() < kHeaderBytes) return false;
  std::uint32_t header[2];
  std::memcpy(header, pending_.data(), kHeaderBytes);
  if (pending_.size() < kHeaderBytes + header[1]) return false;
  frame.kind = header[0];
  frame.bytes.assign(pending_, kHeaderBytes, header[1]);
  pending_.erase(0, kHeaderBytes + header[1]);
  return true;
}

FrameReader::Got FrameReader::Next(Frame& frame, int timeoutMs, int wakeFd) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Take(frame)) return Got::kFrame;
    if (pending_.size() >= kHeaderBytes) {
      std::uint32_t length = 0;
      std::memcpy(&length, pending_.data() + 4, sizeof length);
      if (length > kMostFrameBytes) return Got::kBroken;
    }
    if (fd_ < 0) return Got::kEnd;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Got::kTimeout;
    pollfd entries[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = poll(entries, wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Got::kBroken;
    }
    if (wakeFd >= 0 && (entries[1].revents & POLLIN) != 0) return Got::kWoken;
    if (entries[0].revents == 0) continue;
    char chunk[64 * 1024];
    const ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got > 0) {
      pending_.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return Got::kEnd;
    if (errno == EINTR || WouldBlock(errno)) continue;
    return Got::kBroken;
  }
}

}  // namespace platform
