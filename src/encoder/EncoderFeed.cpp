// Feeding the encoders' pipes without ever waiting: what the pipe does not take
// is queued, up to two seconds of audio per encoder, and fed on by the tick; the
// encoder as a sink of the capture stream.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "encoder/EncoderRegistry.h"
#include "platform/Seams.h"

namespace encoder {

// Moves queued bytes into the pipe as far as it takes them. False on a write error.
bool Flush(EncoderProcess& encoder) {
  while (encoder.writeFd >= 0 && encoder.PendingBytes() > 0) {
    const ssize_t put = write(encoder.writeFd, encoder.pending.data() + encoder.pendingOffset, encoder.PendingBytes());
    if (put > 0) {
      encoder.pendingOffset += static_cast<std::size_t>(put);
      encoder.fed += static_cast<std::uint64_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && platform::WouldBlock(errno)) break;
    return false;
  }
  if (encoder.pendingOffset > 0 && encoder.pendingOffset * 2 >= encoder.pending.size()) {
    encoder.pending.erase(0, encoder.pendingOffset);
    encoder.pendingOffset = 0;
  }
  return true;
}

void DropInput(EncoderProcess& encoder) {
  platform::CloseDescriptor(encoder.writeFd);
  encoder.undelivered += encoder.PendingBytes();
  encoder.pending.clear();
  encoder.pendingOffset = 0;
}

bool OwnedByAnEncoder(int fd) {
  for (const auto& encoder : Registry().encoders)
    if (encoder->writeFd == fd) return true;
  return false;
}

namespace {

// 0 when the descriptor closed, else the errno.
int CloseResult(int fd) { return close(fd) == 0 ? 0 : errno; }

}  // namespace

// Closes our copies of the current pipe (the write end only when no encoder
// record owns it), so a failed start leaves nothing open.
void ReleasePipe() {
  if (Record.WritePipe != 0) {
    if (!OwnedByAnEncoder(Record.WritePipe)) Record.LastResult = CloseResult(Record.WritePipe);
    Record.WritePipe = 0;
  }
  if (Record.ReadPipe != 0) {
    Record.LastResult = CloseResult(Record.ReadPipe);
    Record.ReadPipe = 0;
  }
}

// Ends an encoder's input: at once when nothing is queued, else once ReapEncoders
// has fed the queue on (bounded), so the end of a recording is not cut off.
void RetireInput(EncoderProcess& encoder) {
  if (encoder.writeFd < 0 || encoder.inputStopped) return;
  const bool healthy = Flush(encoder);
  if (!healthy || encoder.PendingBytes() == 0) {
    DropInput(encoder);
  } else {
    encoder.inputStopped = true;
    encoder.flushDeadline = SteadyClock::now() + kStoppedFlushLimit;
  }
}

}  // namespace encoder

using namespace encoder;

std::int32_t WriteToEncoder(const void* data, std::int32_t bytes, std::int32_t& bytesWritten) {
  bytesWritten = 0;
  EncoderProcess* current = Registry().current;
  if (bytes < 0) {
    Record.LastResult = EINVAL;
    return 0;
  }
  if (current == nullptr || current->writeFd < 0 || current->inputStopped || Record.WritePipe != current->writeFd) {
    Record.LastResult = EPIPE;  // no encoder takes input any more
    return 0;
  }
  // An encoder that has ended is found by the write itself (EPIPE: nobody reads
  // the pipe any more), and reaped by the next tick.
  if (!Flush(*current)) {
    Record.LastResult = errno;
    current->refused += static_cast<std::uint64_t>(bytes);
    return 0;
  }
  const char* bytesLeft = static_cast<const char*>(data);
  std::size_t countLeft = static_cast<std::size_t>(bytes);
  while (current->PendingBytes() == 0 && countLeft > 0) {
    const ssize_t put = write(current->writeFd, bytesLeft, countLeft);
    if (put > 0) {
      current->fed += static_cast<std::uint64_t>(put);
      bytesLeft += put;
      countLeft -= static_cast<std::size_t>(put);
      bytesWritten += static_cast<std::int32_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && platform::WouldBlock(errno)) break;
    Record.LastResult = put < 0 ? errno : EIO;
    current->refused += countLeft;
    return 0;
  }
  if (countLeft == 0 && current->PendingBytes() == 0) {
    Record.LastResult = 0;
    return 1;  // all of it is in the pipe (about a second of audio); nothing waits here
  }
  // Bytes waiting for the encoder: those in the pipe and those in our queue.
  int inPipe = 0;
  if (ioctl(current->writeFd, FIONREAD, &inPipe) != 0) inPipe = 0;
  std::size_t limit = static_cast<std::size_t>(Record.WaveFormat.nAvgBytesPerSec) * 2;
  if (limit == 0) limit = static_cast<std::size_t>(bytes) * 20;
  if (current->PendingBytes() + countLeft + static_cast<std::size_t>(inPipe) > limit) {
    Record.LastResult = EAGAIN;  // the encoder is too far behind to take more
    current->refused += countLeft;
    return 0;
  }
  current->pending.append(bytesLeft, countLeft);
  bytesWritten = bytes;
  Record.LastResult = 0;
  return 1;
}

void ServiceEncodersWhenDue() {
  EncoderRegistry& registry = Registry();
  // Queued input is fed on at every tick; with none, reaping a finished encoder
  // and reading what the encoders printed can wait up to a second, which spares
  // the tick two system calls per encoder ten times a second.
  const bool feeding = std::any_of(registry.encoders.begin(), registry.encoders.end(), [](const auto& encoder) {
    return encoder->writeFd >= 0 && (encoder->PendingBytes() > 0 || encoder->inputStopped);
  });
  const auto now = SteadyClock::now();
  if (feeding || !registry.lastService || now - *registry.lastService >= std::chrono::seconds(1)) ReapEncoders();
}

namespace {

// The encoder as a sink: while writing, each block goes to the current encoder;
// an encoder that has gone or a write that fails ends writing and the delivery.
class EncoderSinkImpl final : public AudioSink {
 public:
  bool Take(const AudioBlock& block) override {
    if (Record.Writing == 0) return true;
    if (WritingAwaitsAudio()) {
      // A start that fails leaves writing off; the block goes on to the other sinks.
      if (block.Frames() <= 0 || !BeginAwaitedRecording()) return true;
    }
    if (EncoderAlive() == 0) {
      platform::ShowMessage("The encoder has ended: " + LastEncoderEnd());
      StopWriting(EndReason::kEncoderFailed);
      return false;
    }
    // The answer of WriteToEncoder (0 for a failed write) is no platform code,
    // so it stays in a local rather than in LastResult.
    const auto written = WriteToEncoder(block.samples.data(), block.Bytes(), Record.BytesWritten);
    if (written == 0) {
      platform::ShowMessage("WriteFile failed");
      StopWriting(EndReason::kEncoderFailed);
      return false;
    }
    return true;
  }
};

}  // namespace

AudioSink& EncoderSink() {
  static EncoderSinkImpl sink;
  return sink;
}

AudioSink& JournalSink() { return Registry().journal; }
