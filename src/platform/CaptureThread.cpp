// One open capture device, the capture thread's side: its loop over the
// device's states (starting, reading into the head of the queue, starving,
// recovering an overrun, losing and reopening the device), the wait for data and
// the capture time of a buffer's last sample. The request protocol: CaptureSession.cpp.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/CaptureSession.h"
#include "platform/ThreadPriority.h"

namespace platform {
namespace {

// How long one wait for data may take. Requests wake the thread at once; the
// slice only bounds how late it notices a device that went quiet.
constexpr int kWaitSliceMs = 500;
static_assert(LossMeter::kHeldUpWait == std::chrono::milliseconds(kWaitSliceMs) + LossMeter::kHeldUpLimit);
constexpr auto kReopenInterval = std::chrono::seconds(1);
// A device timestamp further than this from the wall clock is on some other clock.
constexpr std::int64_t kTimestampTrustNs = 2'000'000'000;

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

// Without the lock. Waits at most one slice for the device to have data or
// for a nudge; true when the device has data (or an error to report).
int CaptureSession::WaitForData() {
  if (alsaFds_.empty() || wakeFd_ < 0) return snd_pcm_wait(pcm_, kWaitSliceMs);
  // The device's descriptors were taken when it started: each call into a
  // sound server's plugin costs, and it is asked for the revents anyway.
  std::vector<pollfd>& fds = pollFds_;
  fds.assign(alsaFds_.begin(), alsaFds_.end());
  fds.push_back(pollfd{wakeFd_, POLLIN, 0});
  const int filled = static_cast<int>(alsaFds_.size());
  const int ready = poll(fds.data(), static_cast<nfds_t>(filled) + 1, kWaitSliceMs);
  if (ready < 0) return errno == EINTR ? 0 : -errno;
  if (fds[static_cast<std::size_t>(filled)].revents != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
  }
  unsigned short revents = 0;
  const int err = snd_pcm_poll_descriptors_revents(pcm_, fds.data(), static_cast<unsigned>(filled), &revents);
  if (err < 0) return err;
  if ((revents & (POLLERR | POLLNVAL)) != 0) {
    switch (snd_pcm_state(pcm_)) {
      case SND_PCM_STATE_XRUN:
        return -EPIPE;
      case SND_PCM_STATE_SUSPENDED:
        return -ESTRPIPE;
      case SND_PCM_STATE_DISCONNECTED:
        return -ENODEV;
      default:
        return -EIO;
    }
  }
  return (revents & POLLIN) != 0 ? 1 : 0;
}

std::uint32_t CaptureSession::Capacity(const WaveHeader& header) const {
  return header.dwBufferLength - header.dwBufferLength % format_.frameBytes;
}

// Without the lock, right after the read that filled a buffer. The device's
// timestamp of its latest position, less what it holds beyond the buffer, is
// when the buffer's last sample came in; a device without timestamps on the
// wall clock leaves the moment of the read.
CaptureTime CaptureSession::LastSampleCapturedAt() {
  const std::int64_t now = WallClockNow().ns;
  snd_pcm_uframes_t avail = 0;
  snd_htimestamp_t stamp{};
  if (snd_pcm_htimestamp(pcm_, &avail, &stamp) != 0) return {now};
  const std::int64_t stampNs = Nanoseconds(stamp);
  if (stampNs == 0 || stampNs > now + kTimestampTrustNs || stampNs < now - kTimestampTrustNs) return {now};
  return {stampNs - static_cast<std::int64_t>(avail) * 1'000'000'000 / format_.rate};
}

void CaptureSession::Run() {
  NameThisThread("quillop-capture");
  Lock lock(mutex_);
  while (!quit_) {
    if (stopPending_ || resetPending_) {
      GiveBack(lock);
    } else if (!running_) {
      if (streaming_) {
        Halt(lock);
      } else {
        wake_.wait(lock, [&] { return quit_ || running_ || stopPending_ || resetPending_; });
      }
    } else if (pcm_ == nullptr) {
      Reopen(lock);
    } else if (!streaming_) {
      Begin(lock);
    } else if (queue_.empty()) {
      // Nothing to fill: the device's own buffer fills up meanwhile and overruns.
      Starve(lock);
      wake_.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
    } else {
      ReadStep(lock);
    }
  }
  snd_pcm_t* pcm = pcm_;
  pcm_ = nullptr;
  lock.unlock();
  if (pcm != nullptr) snd_pcm_close(pcm);
  watch_.reset();
  lock.lock();
  exited_ = true;
  exitedSignal_.notify_all();
}

// Without the lock, right after the stream began: a sound server's stream is
// watched for being moved to another source (PulseStreamWatch).
void CaptureSession::WatchStream() {
  if (snd_pcm_type(pcm_) != SND_PCM_TYPE_IOPLUG) return;
  if (!watch_) watch_ = std::make_unique<PulseStreamWatch>();
  watch_->Claim();
}

void CaptureSession::Halt(Lock& lock) {
  streaming_ = false;
  meter_.Halted();
  Alsa(lock, [&] { return snd_pcm_drop(pcm_); });
}

void CaptureSession::Begin(Lock& lock) {
  const int err = Alsa(lock, [&] {
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    if (snd_pcm_get_params(pcm_, &bufferFrames, &periodFrames) == 0) {
      meter_.SetDeviceBuffer(static_cast<LossMeter::Frames>(bufferFrames),
                             static_cast<LossMeter::Frames>(periodFrames));
    }
    alsaFds_.clear();
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    if (count > 0) {
      alsaFds_.resize(static_cast<std::size_t>(count));
      const int filled = snd_pcm_poll_descriptors(pcm_, alsaFds_.data(), static_cast<unsigned>(count));
      alsaFds_.resize(static_cast<std::size_t>(std::max(0, filled)));
    }
    int result = 0;
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) result = snd_pcm_prepare(pcm_);
    if (result >= 0) result = snd_pcm_start(pcm_);
    if (result >= 0) WatchStream();
    return result;
  });
  if (err < 0) {
    Lose(lock, std::string("it cannot be started: ") + snd_strerror(err));
    return;
  }
  streaming_ = true;
  meter_.Started(SteadyClock::now());
}

// Remembers when the queue ran empty and what the device held then.
void CaptureSession::Starve(Lock& lock) {
  if (!meter_.Starving(SteadyClock::now())) return;
  const snd_pcm_sframes_t avail = Alsa(lock, [&] { return snd_pcm_avail(pcm_); });
  meter_.StarvedWith(avail);
}

// Waits a slice for data and reads what there is into the head of the queue.
// The head stays queued meanwhile: only this thread takes buffers off the queue.
void CaptureSession::ReadStep(Lock& lock) {
  if (meter_.Starved()) {
    // The first read after the queue ran empty notes what was lost meanwhile.
    // The queue may have changed meanwhile: the loop looks again before reading.
    const snd_pcm_sframes_t avail = Alsa(lock, [&] { return snd_pcm_avail(pcm_); });
    if (avail < 0) {
      Recover(lock, static_cast<int>(avail));
    } else if (const std::optional<std::string> note = meter_.Fed(avail, SteadyClock::now())) {
      Note(*note);
    }
    return;
  }
  if (watch_) {
    const std::optional<std::string> moved = Alsa(lock, [&] { return watch_->Moved(); });
    if (moved) {
      Lose(lock, *moved);
      return;
    }
  }
  meter_.StepBegins(SteadyClock::now());
  WaveHeader* head = queue_.front();
  const std::uint32_t capacity = Capacity(*head);
  const std::uint32_t offset = filled_;
  snd_pcm_sframes_t got = 0;
  std::optional<std::string> moved;
  CaptureTime capturedAt;
  // The device held all that was asked for at once: it may hold a backlog still.
  bool backlog = false;
  if (offset < capacity) {
    // Not marked as a call in ALSA: it writes into the head buffer. What the
    // device holds is read first; the thread waits only when it holds nothing.
    lock.unlock();
    const auto read = [&] {
      const snd_pcm_sframes_t frames =
          snd_pcm_readi(pcm_, head->lpData + offset, (capacity - offset) / format_.frameBytes);
      return frames == -EAGAIN ? 0 : frames;
    };
    got = read();
    backlog = got > 0 && offset + static_cast<std::uint32_t>(got) * format_.frameBytes >= capacity;
    if (got == 0) {
      const auto waitFrom = SteadyClock::now();
      const int ready = WaitForData();
      // A wait of one slice that took seconds: this thread itself was held up
      // (the process stopped, the machine overloaded), not the device.
      if (ready >= 0 && meter_.WaitHeldUp(waitFrom, SteadyClock::now())) {
        lock.lock();
        return;
      }
      if (ready < 0) {
        got = ready;
      } else if (ready > 0 && watch_ && (moved = watch_->Moved())) {
        // What came after a move is another source's: it is not read.
      } else if (ready > 0) {
        got = read();
      }
    }
    if (got > 0 && offset + static_cast<std::uint32_t>(got) * format_.frameBytes >= capacity) {
      capturedAt = LastSampleCapturedAt();
    }
    lock.lock();
  }
  const auto now = SteadyClock::now();
  if (moved) {
    Lose(lock, *moved);
    return;
  }
  if (got < 0) {
    Recover(lock, static_cast<int>(got));
    return;
  }
  const LossMeter::Step step = meter_.Read(got, now, !backlog);
  if (step.note) Note(*step.note);
  if (step.lostBecause) {
    Lose(lock, *step.lostBecause);
    return;
  }
  if (got > 0) {
    filled_ += static_cast<std::uint32_t>(got) * format_.frameBytes;
    headReadAt_ = now;
  }
  if (filled_ >= capacity && !stopPending_ && !resetPending_) {
    const std::uint32_t bytes = filled_;
    queue_.pop_front();
    filled_ = 0;
    lock.unlock();
    HandBack(*head, bytes, capturedAt);
    lock.lock();
  }
}

void CaptureSession::Recover(Lock& lock, int err) {
  meter_.Interrupted();
  if (err == -EPIPE || err == -ESTRPIPE) {
    const auto brokeAt = SteadyClock::now();
    const int result = Alsa(lock, [&] {
      int outcome = snd_pcm_recover(pcm_, err, 1);
      if (outcome >= 0 && snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) outcome = snd_pcm_start(pcm_);
      if (outcome >= 0) WatchStream();  // a sound server's stream may be a new one now
      return outcome;
    });
    if (result >= 0) {
      Note(meter_.Recovered(err == -EPIPE, brokeAt, SteadyClock::now()));
      return;
    }
    err = result;
  }
  Lose(lock, snd_strerror(err));
}

// A lasting failure: closes the device; the loop reopens it.
void CaptureSession::Lose(Lock& lock, const std::string& why) {
  Note(meter_.Failed(why));
  snd_pcm_t* dead = pcm_;
  pcm_ = nullptr;
  streaming_ = false;
  reopenNoted_ = false;
  Alsa(lock, [&] {
    if (watch_) watch_->Release();
    snd_pcm_drop(dead);
    return snd_pcm_close(dead);
  });
}

void CaptureSession::Reopen(Lock& lock) {
  snd_pcm_t* pcm = nullptr;
  const bool afterFailure = reopenFailed_;
  const std::optional<PcmFailure> failure = Alsa(lock, [&] {
    // A sound server that came up meanwhile is found only in a configuration read anew.
    if (afterFailure) RefreshAlsaConfiguration();
    return OpenCapturePcm(pcmName_, format_, &pcm);
  });
  reopenFailed_ = failure.has_value();
  if (!failure) {
    pcm_ = pcm;
    streaming_ = false;
    Note(meter_.Back(SteadyClock::now()));
    return;
  }
  if (!reopenNoted_) {
    Note(failure->text + "; trying again every second");
    reopenNoted_ = true;
  }
  wake_.wait_for(lock, kReopenInterval, [&] { return quit_ || !running_ || stopPending_ || resetPending_; });
}

}  // namespace platform
