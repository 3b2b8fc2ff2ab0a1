// One open capture device, the caller's side: the request protocol with its
// capture thread (queueing, starting, stopping, handing back, ending the
// thread) and how a buffer is handed back. The thread itself: CaptureThread.cpp.
#include "platform/CaptureSession.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace platform {
namespace {

// How long a request waits for the capture thread before answering in its place
// when that thread is inside an ALSA call that touches no buffer.
constexpr auto kAnswerWait = std::chrono::milliseconds(100);

}  // namespace

CaptureTime CaptureSession::WallClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec};
}

CaptureSession::CaptureSession(std::int32_t handle, std::string pcmName, PcmFormat format, WaveInCallback callback,
                               std::uint32_t instance, MessageSink* sink, snd_pcm_t* pcm, bool failureTold)
    : handle_(handle),
      pcmName_(std::move(pcmName)),
      format_(format),
      callback_(callback),
      instance_(instance),
      sink_(sink),
      pcm_(pcm),
      reopenNoted_(pcm == nullptr && failureTold),
      meter_(pcmName_, format.rate, SteadyClock::now()),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  thread_ = std::thread([this] { Run(); });
}

CaptureSession::~CaptureSession() {
  // A thread that was let go may still poll the descriptor: it stays open then.
  if (Abandon() && wakeFd_ >= 0) close(wakeFd_);
}

void CaptureSession::Add(WaveHeader& header) {
  std::lock_guard lock(mutex_);
  queue_.push_back(&header);
  wake_.notify_all();
}

void CaptureSession::Start() {
  std::lock_guard lock(mutex_);
  running_ = true;
  wake_.notify_all();
}

bool CaptureSession::Shutdown() {
  Reset();
  return Abandon();
}

bool CaptureSession::Holds(const WaveHeader& header) {
  std::lock_guard lock(mutex_);
  return std::find(queue_.begin(), queue_.end(), &header) != queue_.end();
}

bool CaptureSession::Abandon() {
  std::unique_lock lock(mutex_);
  quit_ = true;
  wake_.notify_all();
  Nudge();
  if (!thread_.joinable()) return true;
  if (!exitedSignal_.wait_for(lock, std::chrono::seconds(1), [&] { return exited_; })) {
    thread_.detach();
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

void CaptureSession::Request(bool& pending) {
  Lock lock(mutex_);
  if (quit_ || exited_) return;
  running_ = false;
  pending = true;
  wake_.notify_all();
  Nudge();
  while (!answered_.wait_for(lock, kAnswerWait, [&] { return !pending; })) {
    // A thread waiting in ALSA writes into no buffer: answer in its place.
    if (inAlsa_) GiveBack(lock);
  }
}

// Wakes the capture thread from its wait for data.
void CaptureSession::Nudge() const {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

// Under the lock. Nothing is said any more once the device is being closed.
void CaptureSession::Note(const std::string& text) {
  if (sink_ != nullptr && !quit_) sink_->Note(text);
}

// Without the lock. The time is stored before the done bit is set, which
// publishes it to whoever sees that bit.
void CaptureSession::HandBack(WaveHeader& header, std::uint32_t bytes, CaptureTime capturedAt) {
  header.dwBytesRecorded.store(bytes);
  header.CapturedAt.store(capturedAt, std::memory_order_relaxed);
  std::uint32_t flags = header.dwFlags.load();
  while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~kWaveHeaderInQueue) | kWaveHeaderDone)) {
  }
  if (callback_ != nullptr) callback_(static_cast<std::uint32_t>(handle_), kWimData, instance_, 0, 0);
}

// Serves a Stop or Reset request: hands back the partly filled head (Stop) or
// every queued buffer (Reset), then answers. Runs on whichever thread answers.
// A partly filled head carries the time of its last read.
void CaptureSession::GiveBack(Lock& lock) {
  CaptureTime headAt;
  if (filled_ > 0) headAt = {WallClockNow().ns - std::chrono::nanoseconds(SteadyClock::now() - headReadAt_).count()};
  struct Back {
    WaveHeader* header;
    std::uint32_t bytes;
    CaptureTime capturedAt;
  };
  std::vector<Back> back;
  if (resetPending_) {
    for (std::size_t i = 0; i < queue_.size(); ++i) {
      back.push_back(i == 0 ? Back{queue_[i], filled_, headAt} : Back{queue_[i], 0, {}});
    }
    queue_.clear();
  } else if (filled_ > 0 && !queue_.empty()) {
    back.push_back(Back{queue_.front(), filled_, headAt});
    queue_.pop_front();
  }
  filled_ = 0;
  resetPending_ = false;
  stopPending_ = false;
  lock.unlock();
  for (const Back& given : back) HandBack(*given.header, given.bytes, given.capturedAt);
  lock.lock();
  answered_.notify_all();
}

}  // namespace platform
