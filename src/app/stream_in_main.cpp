// quillop-stream-in: the stream input's worker process. The logger starts it for
// a stream's URL and reads it: it connects, decodes and resamples with FFmpeg's
// libraries (the stream reader, platform/StreamReader.h) and writes what it gets
// to its standard output as records (platform/StreamRecords.h), so that the
// parsing of network input runs outside the process that holds the recording.
//
//   quillop-stream-in RATE CHANNELS     (the URL comes on standard input)
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/FramedPipe.h"
#include "platform/StreamInput.h"
#include "platform/StreamReader.h"
#include "platform/StreamRecords.h"
#include "platform/WorkerProcess.h"

namespace {

namespace stream = platform::stream;

std::atomic<bool> quitting{false};

void OnStop(int /*signal*/) { quitting.store(true); }

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The reader's listener: every call becomes a record on standard output.
class Records final : public stream::Listener {
 public:
  void Audio(const std::int16_t* samples, int frames) override {
    const std::size_t bytes = static_cast<std::size_t>(frames) * channels_ * sizeof(std::int16_t);
    record_.resize(sizeof(std::int64_t) + bytes);
    const std::int64_t arrival = MonotonicNs();
    std::memcpy(record_.data(), &arrival, sizeof arrival);
    std::memcpy(record_.data() + sizeof arrival, samples, bytes);
    Send(stream::kAudioRecord, record_);
  }
  void Title(const std::string& title) override { Send(stream::kTitleRecord, title); }
  void Trouble(const std::string& why) override { Send(stream::kTroubleRecord, platform::WithoutCredentials(why)); }
  void Flowing(const std::string& what) override { Send(stream::kFlowingRecord, what); }
  void Resume(const stream::ResumePoint& point) override { Send(stream::kResumeRecord, stream::EncodeResume(point)); }
  bool Quitting() override {
    if (!quitting.load() && MonotonicNs() - lastSent_ > std::int64_t{stream::kWorkerAliveMs} * 1'000'000) {
      Send(stream::kAliveRecord, {});
    }
    return quitting.load();
  }
  // The pipe holds back a reader that runs ahead of the logger.
  bool WaitForRoom() override { return !Quitting(); }
  bool Pause(double seconds) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!Quitting() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !Quitting();
  }

  void SetChannels(unsigned channels) { channels_ = channels; }

 private:
  void Send(std::uint32_t kind, std::string_view bytes) {
    if (quitting.load()) return;
    // A logger that has gone (or closed the pipe) ends the worker.
    if (!platform::WriteFrame(1, kind, bytes).Ok()) quitting.store(true);
    lastSent_ = MonotonicNs();
  }

  unsigned channels_ = 1;
  std::string record_;
  std::int64_t lastSent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  platform::EndWithParent();
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillop-stream-in RATE CHANNELS (the URL on standard input); started by quillop\n");
    return 2;
  }
  const long rate = std::strtol(argv[1], nullptr, 10);
  const long channels = std::strtol(argv[2], nullptr, 10);
  if (rate < 1000 || rate > 384000 || channels < 1 || channels > 2) {
    std::fprintf(stderr, "quillop-stream-in: no such format: %s Hz, %s channels\n", argv[1], argv[2]);
    return 2;
  }
  platform::FrameReader input(0);
  platform::Frame frame;
  std::string url;
  stream::ResumePoint from;
  // The URL, then where a worker before this one left off (empty for the first).
  if (input.Next(frame, 10000) == platform::FrameReader::Got::kFrame && frame.kind == stream::kUrlRecord) {
    url = frame.bytes;
    if (input.Next(frame, 10000) == platform::FrameReader::Got::kFrame && frame.kind == stream::kResumeRecord) {
      stream::DecodeResume(frame.bytes, from);
    }
  }
  if (!platform::IsStreamUrl(url)) {
    std::fprintf(stderr, "quillop-stream-in: no http:// or https:// URL on standard input\n");
    return 2;
  }
  // The input's end (the logger done, or gone) ends the reader.
  std::thread watch([] {
    char byte = 0;
    while (!quitting.load()) {
      const ssize_t got = read(0, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    quitting.store(true);
  });
  watch.detach();
  Records records;
  records.SetChannels(static_cast<unsigned>(channels));
  stream::RunReader(url, platform::RedactedUrl(url), {static_cast<unsigned>(rate), static_cast<unsigned>(channels)},
                    records, from);
  return 0;
}
