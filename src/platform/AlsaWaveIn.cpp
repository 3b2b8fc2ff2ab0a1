// The wave-input layer on ALSA: capture from a named PCM ("default" for the
// logger) into the buffers queued by the caller, in order, on a capture thread
// of the layer's own. An unattended logger must survive its sound server, so the
// thread recovers overruns by itself and, after a lasting error or two seconds
// without audio, closes the device and reopens it about once a second until it
// works again; the caller only sees buffers that stop and then come again.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Messages.h"
#include "platform/Seams.h"
#include "platform/WaveIn.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long one wait for data may take. Requests wake the thread at once; the
// slice only bounds how late it notices a device that went quiet.
constexpr int kWaitSliceMs = 500;
// How long a request waits for the capture thread before answering in its place
// when that thread is inside an ALSA call that touches no buffer.
constexpr auto kAnswerWait = std::chrono::milliseconds(100);
// A running device that delivers nothing for this long counts as lost. Right
// after a start a sound server may take longer for its first block (an idle
// PulseAudio sink renders in blocks of up to two seconds).
constexpr auto kSilenceLimit = std::chrono::seconds(2);
constexpr auto kFirstDataLimit = std::chrono::seconds(5);
// Losses shorter than this are the jitter of the measurement.
constexpr double kLossWorthNoting = 0.1;
constexpr auto kReopenInterval = std::chrono::seconds(1);
// A wait that overruns its slice by more than this means the capture thread
// itself did not run (the process was stopped), not that the device went quiet.
constexpr auto kHeldUpLimit = std::chrono::seconds(1);
constexpr auto kHeldUpWait = std::chrono::milliseconds(kWaitSliceMs) + kHeldUpLimit;
// The device hands over audio every eighth of a second: each wake-up costs the
// sound server, its client thread and this one.
// Longer periods cost less still, but a sound server serves its sources at the
// latency its clients ask for, and one that records the monitor of a playback
// device loses about that much of every stream that starts playing there. The
// device's own buffer holds four seconds: with the caller's ring of one second,
// a caller held up for three seconds loses nothing.
constexpr unsigned kPeriodMicroseconds = 125000;
constexpr unsigned kDeviceBufferMicroseconds = 4000000;

constexpr std::uint32_t kStandardRates[] = {11025, 22050, 44100};

struct PcmFormat {
  snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
  unsigned channels = 0;
  unsigned rate = 0;
  unsigned frameBytes = 0;
};

struct Failure {
  std::int32_t code = kNoError;
  std::string text;
};

std::string SecondsText(SteadyClock::duration span) {
  const double seconds = std::chrono::duration<double>(span).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds < 0 ? 0.0 : seconds);
  return text;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::int32_t CodeForOpenError(int err) {
  switch (err) {
    case -EBUSY:
    case -EAGAIN:
      return kErrAllocated;
    case -ENOMEM:
      return kErrNoMemory;
    default:
      return kErrBadDeviceId;
  }
}

const char* FormatName(snd_pcm_format_t format) { return format == SND_PCM_FORMAT_U8 ? "8-bit" : "16-bit"; }

// alsa-lib writes its own diagnostics to standard error; the layer reports
// every failure itself, and a device retried every second would repeat them.
void QuietAlsaLib(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaLibOnce() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaLib); });
}

// Opens the PCM for capture, non-blocking, and sets the whole hardware
// configuration; the PCM is left prepared. On failure nothing stays open.
std::optional<Failure> OpenPcm(const std::string& name, const PcmFormat& wanted, snd_pcm_t** out) {
  *out = nullptr;
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) {
    return Failure{CodeForOpenError(err),
                   "The audio capture device " + Quoted(name) + " cannot be opened: " + snd_strerror(err)};
  }
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_hw_params_any(pcm, hw);
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, wanted.format) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, wanted.channels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, wanted.rate, 0) < 0) {
    snd_pcm_close(pcm);
    char text[160];
    std::snprintf(text, sizeof text, "The audio capture device %s cannot record %s PCM at %u Hz with %u channel%s",
                  Quoted(name).c_str(), FormatName(wanted.format), wanted.rate, wanted.channels,
                  wanted.channels == 1 ? "" : "s");
    return Failure{kErrBadFormat, text};
  }
  // Sizes the device cannot meet exactly are taken as near as it can.
  unsigned bufferTime = kDeviceBufferMicroseconds;
  unsigned periodTime = kPeriodMicroseconds;
  int dir = 0;
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, &dir);
  dir = 0;
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, &dir);
  err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) {
    snd_pcm_close(pcm);
    return Failure{kErrBadFormat,
                   "The audio capture device " + Quoted(name) + " cannot be set up: " + snd_strerror(err)};
  }
  *out = pcm;
  return std::nullopt;
}

// One open device: its format, its queue and its capture thread. The queue,
// the fill level of its head and the requests are guarded by mutex_; the PCM
// belongs to the capture thread, which never holds the mutex during an ALSA
// call: a sound server that hangs may keep such a call waiting for up to half
// a minute, and the caller's AddBuffer, Reset and Close must not wait with it.
class Session {
 public:
  Session(std::int32_t handle, std::string pcmName, PcmFormat format, WaveInCallback callback, std::uint32_t instance,
          MessageSink* sink, snd_pcm_t* pcm)
      : handle_(handle),
        pcmName_(std::move(pcmName)),
        format_(format),
        callback_(callback),
        instance_(instance),
        sink_(sink),
        pcm_(pcm),
        wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    thread_ = std::thread([this] { Run(); });
  }

  ~Session() {
    // A thread that was let go may still poll the descriptor: it stays open then.
    if (Abandon() && wakeFd_ >= 0) close(wakeFd_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Add(WaveHeader& header) {
    std::lock_guard lock(mutex_);
    queue_.push_back(&header);
    wake_.notify_all();
  }

  void Start() {
    std::lock_guard lock(mutex_);
    running_ = true;
    wake_.notify_all();
  }

  // Both return once the capture thread has stopped filling and what is given
  // back has been handed back, so the caller may touch every buffer afterwards.
  void Stop() { Request(stopPending_); }
  void Reset() { Request(resetPending_); }

  // Hands back what is still queued and ends the thread. False when the thread
  // is stuck in ALSA: it has been let go and will end by itself (this object
  // must then stay alive, so the caller leaks it).
  bool Shutdown() {
    Reset();
    return Abandon();
  }

  bool Holds(const WaveHeader& header) {
    std::lock_guard lock(mutex_);
    return std::find(queue_.begin(), queue_.end(), &header) != queue_.end();
  }

  // Ends the thread (without handing anything back); waits a second for it.
  bool Abandon() {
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

 private:
  using Lock = std::unique_lock<std::mutex>;

  void Request(bool& pending) {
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
  void Nudge() const {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
  }

  // Without the lock. Waits at most one slice for the device to have data or
  // for a nudge; true when the device has data (or an error to report).
  int WaitForData() {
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

  // Under the lock. Nothing is said any more once the device is being closed.
  void Note(const std::string& text) {
    if (sink_ != nullptr && !quit_) sink_->Note(text);
  }

  // Runs an ALSA call without the lock.
  template <typename Call>
  auto Alsa(Lock& lock, Call call) {
    inAlsa_ = true;
    lock.unlock();
    auto result = call();
    lock.lock();
    inAlsa_ = false;
    return result;
  }

  // Without the lock.
  void HandBack(WaveHeader& header, std::uint32_t bytes) {
    header.dwBytesRecorded.store(bytes);
    std::uint32_t flags = header.dwFlags.load();
    while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~kWaveHeaderInQueue) | kWaveHeaderDone)) {
    }
    if (callback_ != nullptr) callback_(static_cast<std::uint32_t>(handle_), kWimData, instance_, 0, 0);
  }

  std::uint32_t Capacity(const WaveHeader& header) const {
    return header.dwBufferLength - header.dwBufferLength % format_.frameBytes;
  }

  void Run() {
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
    lock.lock();
    exited_ = true;
    exitedSignal_.notify_all();
  }

  // Serves a Stop or Reset request: hands back the partly filled head (Stop) or
  // every queued buffer (Reset), then answers. Runs on whichever thread answers.
  void GiveBack(Lock& lock) {
    std::vector<std::pair<WaveHeader*, std::uint32_t>> back;
    if (resetPending_) {
      for (std::size_t i = 0; i < queue_.size(); ++i) back.emplace_back(queue_[i], i == 0 ? filled_ : 0);
      queue_.clear();
    } else if (filled_ > 0 && !queue_.empty()) {
      back.emplace_back(queue_.front(), filled_);
      queue_.pop_front();
    }
    filled_ = 0;
    resetPending_ = false;
    stopPending_ = false;
    lock.unlock();
    for (auto& [header, bytes] : back) HandBack(*header, bytes);
    lock.lock();
    answered_.notify_all();
  }

  void Halt(Lock& lock) {
    streaming_ = false;
    starvedSince_.reset();
    heldUpFrom_.reset();
    lastStepAt_.reset();
    Alsa(lock, [&] { return snd_pcm_drop(pcm_); });
  }

  void Begin(Lock& lock) {
    const int err = Alsa(lock, [&] {
      snd_pcm_uframes_t bufferFrames = 0;
      snd_pcm_uframes_t periodFrames = 0;
      if (snd_pcm_get_params(pcm_, &bufferFrames, &periodFrames) == 0) {
        bufferFrames_ = static_cast<snd_pcm_sframes_t>(bufferFrames);
        periodFrames_ = static_cast<snd_pcm_sframes_t>(periodFrames);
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
      return result;
    });
    if (err < 0) {
      Lose(lock, std::string("it cannot be started: ") + snd_strerror(err));
      return;
    }
    streaming_ = true;
    lastRead_ = SteadyClock::now();
    waitingSince_.reset();
    firstData_ = true;
  }

  // Remembers when the queue ran empty and what the device held then. Not every
  // device reports an overrun (PulseAudio's plugin silently keeps the newest
  // half second), so the loss is measured by the clock when buffers come again.
  void Starve(Lock& lock) {
    waitingSince_.reset();
    lastStepAt_.reset();
    if (starvedSince_) return;
    starvedSince_ = SteadyClock::now();
    const snd_pcm_sframes_t avail = Alsa(lock, [&] { return snd_pcm_avail(pcm_); });
    starvedAvail_ = avail > 0 ? avail : 0;
  }

  // The first read after the queue ran empty: notes the audio the device could
  // not keep, and any wait of a second or more for a free buffer (its owner was
  // held up), even when the device kept it all.
  void Fed(snd_pcm_sframes_t avail) {
    const auto starved = SteadyClock::now() - *starvedSince_;
    starvedSince_.reset();
    double lostSeconds = 0;
    // Audio is lost only once the device's buffer has run full; until then the
    // shortfall against the clock is what the sound server has not handed over yet.
    if (avail + periodFrames_ >= bufferFrames_) {
      const double expected =
          std::chrono::duration<double>(starved).count() * format_.rate + static_cast<double>(starvedAvail_);
      lostSeconds = std::max(0.0, (expected - static_cast<double>(avail)) / format_.rate);
    }
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.1f s", lostSeconds);
    if (lostSeconds >= kLossWorthNoting) {
      Note("Audio capture overrun on " + Quoted(pcmName_) + ": about " + amount +
           " of audio lost while no buffer was free for " + SecondsText(starved));
    } else if (starved >= kHeldUpLimit) {
      Note("Audio capture on " + Quoted(pcmName_) + " had no free buffer for " + SecondsText(starved) + ": about " +
           amount + " of audio lost");
    }
  }

  // Waits a slice for data and reads what there is into the head of the queue.
  // The head stays queued meanwhile: only this thread takes buffers off the queue.
  void ReadStep(Lock& lock) {
    if (starvedSince_) {
      // The queue may have changed meanwhile: the loop looks again before reading.
      const snd_pcm_sframes_t avail = Alsa(lock, [&] { return snd_pcm_avail(pcm_); });
      if (avail < 0) {
        Recover(lock, static_cast<int>(avail));
      } else {
        Fed(avail);
      }
      return;
    }
    // Steps follow each other every slice or faster; a gap of seconds more means
    // the thread was held up inside the previous one.
    const auto stepAt = SteadyClock::now();
    if (lastStepAt_ && stepAt - *lastStepAt_ > kHeldUpWait && !heldUpFrom_) HeldUp(*lastStepAt_, stepAt - *lastStepAt_);
    lastStepAt_ = stepAt;
    WaveHeader* head = queue_.front();
    const std::uint32_t capacity = Capacity(*head);
    const std::uint32_t offset = filled_;
    snd_pcm_sframes_t got = 0;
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
      if (got == 0) {
        const auto waitFrom = SteadyClock::now();
        const int ready = WaitForData();
        const auto waited = SteadyClock::now() - waitFrom;
        if (ready >= 0 && waited > kHeldUpWait) {
          // A wait of one slice that took seconds: this thread itself was held up
          // (the process stopped, the machine overloaded), not the device.
          lock.lock();
          HeldUp(waitFrom, waited);
          return;
        }
        if (ready < 0) {
          got = ready;
        } else if (ready > 0) {
          got = read();
        }
      }
      lock.lock();
    }
    const auto now = SteadyClock::now();
    if (got < 0) {
      Recover(lock, static_cast<int>(got));
      return;
    }
    CountAfterHoldUp(got > 0 ? got : 0, now);
    if (got > 0) {
      filled_ += static_cast<std::uint32_t>(got) * format_.frameBytes;
      lastRead_ = now;
      waitingSince_ = now;
      firstData_ = false;
    } else if (!waitingSince_) {
      waitingSince_ = now;
    } else if (now - *waitingSince_ >= (firstData_ ? kFirstDataLimit : kSilenceLimit)) {
      Lose(lock, "no audio for " + SecondsText(now - *waitingSince_));
      return;
    }
    if (filled_ >= capacity && !stopPending_ && !resetPending_) {
      const std::uint32_t bytes = filled_;
      queue_.pop_front();
      filled_ = 0;
      lock.unlock();
      HandBack(*head, bytes);
      lock.lock();
    }
  }

  // The thread was held up for `span`: from its start on, the audio read is
  // counted against the clock for a second more (a sound server may still hand
  // over what it kept meanwhile), then the shortfall is reported as lost.
  // The silence limit counts afresh from now.
  void HeldUp(SteadyClock::time_point from, SteadyClock::duration span) {
    heldUpFrom_ = from;
    heldUpSpan_ = span;
    framesSinceHeldUp_ = 0;
    waitingSince_.reset();
  }

  void CountAfterHoldUp(snd_pcm_sframes_t frames, SteadyClock::time_point now) {
    if (!heldUpFrom_) return;
    framesSinceHeldUp_ += frames;
    if (now - *heldUpFrom_ < heldUpSpan_ + kHeldUpLimit) return;
    const double expected = std::chrono::duration<double>(now - *heldUpFrom_).count() * format_.rate;
    const double lost = std::max(0.0, (expected - static_cast<double>(framesSinceHeldUp_)) / format_.rate);
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.1f s", lost);
    Note("Audio capture on " + Quoted(pcmName_) + " was held up for " + SecondsText(heldUpSpan_) + ": about " + amount +
         " of audio lost");
    heldUpFrom_.reset();
  }

  void Recover(Lock& lock, int err) {
    starvedSince_.reset();
    lastStepAt_.reset();
    if (err == -EPIPE || err == -ESTRPIPE) {
      const auto lost = SteadyClock::now() - lastRead_;
      const int result = Alsa(lock, [&] {
        int outcome = snd_pcm_recover(pcm_, err, 1);
        if (outcome >= 0 && snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) outcome = snd_pcm_start(pcm_);
        return outcome;
      });
      if (result >= 0) {
        Note(std::string("Audio capture ") + (err == -EPIPE ? "overrun" : "suspend") + " on " + Quoted(pcmName_) +
             ": about " + SecondsText(lost) + " of audio lost");
        lastRead_ = SteadyClock::now();
        waitingSince_.reset();
        return;
      }
      err = result;
    }
    Lose(lock, snd_strerror(err));
  }

  // A lasting failure: closes the device; the loop reopens it.
  void Lose(Lock& lock, const std::string& why) {
    Note("Audio capture from " + Quoted(pcmName_) + " failed (" + why + "); reopening it every second");
    snd_pcm_t* dead = pcm_;
    pcm_ = nullptr;
    streaming_ = false;
    waitingSince_.reset();
    starvedSince_.reset();
    heldUpFrom_.reset();
    lastStepAt_.reset();
    reopenNoted_ = false;
    Alsa(lock, [&] {
      snd_pcm_drop(dead);
      return snd_pcm_close(dead);
    });
  }

  void Reopen(Lock& lock) {
    snd_pcm_t* pcm = nullptr;
    const std::optional<Failure> failure = Alsa(lock, [&] { return OpenPcm(pcmName_, format_, &pcm); });
    if (!failure) {
      pcm_ = pcm;
      streaming_ = false;
      Note("Audio capture from " + Quoted(pcmName_) + " is back after about " +
           SecondsText(SteadyClock::now() - lastRead_) + " without audio");
      return;
    }
    if (!reopenNoted_) {
      Note(failure->text + "; trying again every second");
      reopenNoted_ = true;
    }
    wake_.wait_for(lock, kReopenInterval, [&] { return quit_ || !running_ || stopPending_ || resetPending_; });
  }

  const std::int32_t handle_;
  const std::string pcmName_;
  const PcmFormat format_;
  const WaveInCallback callback_;
  const std::uint32_t instance_;
  MessageSink* const sink_;

  std::mutex mutex_;
  std::condition_variable wake_;          // to the capture thread
  std::condition_variable answered_;      // from the capture thread
  std::condition_variable exitedSignal_;  // the capture thread has ended
  std::deque<WaveHeader*> queue_;
  std::uint32_t filled_ = 0;  // bytes already in the head of the queue
  bool running_ = false;
  bool stopPending_ = false;
  bool resetPending_ = false;
  bool quit_ = false;
  bool exited_ = false;
  bool inAlsa_ = false;  // the capture thread waits in an ALSA call that touches no buffer

  // The capture thread's own.
  snd_pcm_t* pcm_ = nullptr;
  bool streaming_ = false;
  bool reopenNoted_ = false;
  SteadyClock::time_point lastRead_ = SteadyClock::now();
  std::optional<SteadyClock::time_point> waitingSince_;  // since when a buffer waits for data
  bool firstData_ = true;
  std::optional<SteadyClock::time_point> starvedSince_;  // since when no buffer was queued
  snd_pcm_sframes_t starvedAvail_ = 0;
  std::vector<pollfd> alsaFds_;         // the device's poll descriptors, taken at its start
  std::vector<pollfd> pollFds_;         // those and the wake-up descriptor, for one wait
  snd_pcm_sframes_t bufferFrames_ = 0;  // the device's buffer and period, as granted
  snd_pcm_sframes_t periodFrames_ = 0;
  std::optional<SteadyClock::time_point> heldUpFrom_;  // since when the audio is counted after a hold-up
  SteadyClock::duration heldUpSpan_{};
  snd_pcm_sframes_t framesSinceHeldUp_ = 0;
  std::optional<SteadyClock::time_point> lastStepAt_;  // when the last read step began

  const int wakeFd_;  // written by requests, polled by the capture thread with the device
  std::thread thread_;
};

class AlsaDevice final : public WaveInDevice {
 public:
  explicit AlsaDevice(std::string pcmName) : pcmName_(std::move(pcmName)) { SilenceAlsaLibOnce(); }

  // Ends every capture thread still running (without handing anything back:
  // at program exit the owners of the buffers may be gone already).
  ~AlsaDevice() override {
    std::lock_guard lock(mutex_);
    for (auto& [handle, session] : sessions_) Let(std::move(session), false);
    sessions_.clear();
  }

  std::int32_t GetDevCaps(WaveInCaps& caps) override {
    caps = WaveInCaps{};
    snd_pcm_t* pcm = nullptr;
    const int err = snd_pcm_open(&pcm, pcmName_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) {
      return Fail(CodeForOpenError(err),
                  "The audio capture device " + Quoted(pcmName_) + " cannot be opened: " + snd_strerror(err));
    }
    snd_pcm_hw_params_t* any = nullptr;
    snd_pcm_hw_params_t* trial = nullptr;
    snd_pcm_hw_params_alloca(&any);
    snd_pcm_hw_params_alloca(&trial);
    snd_pcm_hw_params_any(pcm, any);
    std::uint32_t bit = 1;  // 1M08, 1S08, 1M16, 1S16, then the same at 22050 and 44100 Hz
    for (const std::uint32_t rate : kStandardRates) {
      for (const snd_pcm_format_t format : {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE}) {
        for (const unsigned channels : {1u, 2u}) {
          snd_pcm_hw_params_copy(trial, any);
          if (snd_pcm_hw_params_set_access(pcm, trial, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
              snd_pcm_hw_params_set_format(pcm, trial, format) == 0 &&
              snd_pcm_hw_params_set_channels(pcm, trial, channels) == 0 &&
              snd_pcm_hw_params_test_rate(pcm, trial, rate, 0) == 0) {
            caps.dwFormats |= bit;
            if (channels > caps.wChannels) caps.wChannels = static_cast<std::uint16_t>(channels);
          }
          bit <<= 1;
        }
      }
    }
    snd_pcm_close(pcm);
    return kNoError;
  }

  std::int32_t Open(std::int32_t& handle, const WaveFormatRecord& format, WaveInCallback callback,
                    std::uint32_t instance) override {
    PcmFormat pcmFormat;
    pcmFormat.channels = format.nChannels;
    pcmFormat.rate = format.nSamplesPerSec;
    pcmFormat.format = format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    pcmFormat.frameBytes = format.nChannels * format.wBitsPerSample / 8u;
    if (format.wFormatTag != 1 || (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) || format.nChannels < 1 ||
        format.nChannels > 2 || format.nSamplesPerSec == 0 || format.nBlockAlign != pcmFormat.frameBytes) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "The format (tag %u, %u bits, %u channels, %u Hz, block %u) is not PCM the "
                    "capture device can take",
                    format.wFormatTag, format.wBitsPerSample, format.nChannels, format.nSamplesPerSec,
                    format.nBlockAlign);
      return Fail(kErrBadFormat, text);
    }
    snd_pcm_t* pcm = nullptr;
    if (const std::optional<Failure> failure = OpenPcm(pcmName_, pcmFormat, &pcm)) {
      return Fail(failure->code, failure->text);
    }
    std::int32_t newHandle = 0;
    {
      std::lock_guard lock(mutex_);
      newHandle = nextHandle_++;
      if (nextHandle_ <= 0) nextHandle_ = 1;
    }
    // Said before the capture thread exists, so it always comes first.
    if (callback != nullptr) callback(static_cast<std::uint32_t>(newHandle), kWimOpen, instance, 0, 0);
    // The notes of the capture thread go to the sink in force at the open.
    auto session =
        std::make_unique<Session>(newHandle, pcmName_, pcmFormat, callback, instance, Current().messages, pcm);
    {
      std::lock_guard lock(mutex_);
      sessions_[newHandle] = std::move(session);
      callbacks_[newHandle] = {callback, instance};
    }
    handle = newHandle;
    return kNoError;
  }

  std::int32_t PrepareHeader(std::int32_t handle, WaveHeader& header) override {
    if (Find(handle) == nullptr) return InvalidHandle();
    if (header.lpData == nullptr || header.dwBufferLength == 0) {
      return Fail(kErrInvalidParam, "The buffer has no memory");
    }
    header.dwFlags.fetch_or(kWaveHeaderPrepared);
    return kNoError;
  }

  std::int32_t AddBuffer(std::int32_t handle, WaveHeader& header) override {
    Session* session = Find(handle);
    if (session == nullptr) return InvalidHandle();
    std::uint32_t flags = header.dwFlags.load();
    if ((flags & kWaveHeaderPrepared) == 0) return kErrUnprepared;
    if ((flags & kWaveHeaderInQueue) != 0) return kErrStillPlaying;
    header.dwBytesRecorded.store(0);
    while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~kWaveHeaderDone) | kWaveHeaderInQueue)) {
    }
    session->Add(header);
    return kNoError;
  }

  std::int32_t Start(std::int32_t handle) override {
    Session* session = Find(handle);
    if (session == nullptr) return InvalidHandle();
    session->Start();
    return kNoError;
  }

  std::int32_t Reset(std::int32_t handle) override {
    Session* session = Find(handle);
    if (session == nullptr) return InvalidHandle();
    session->Reset();
    return kNoError;
  }

  std::int32_t Stop(std::int32_t handle) override {
    Session* session = Find(handle);
    if (session == nullptr) return InvalidHandle();
    session->Stop();
    return kNoError;
  }

  std::int32_t UnprepareHeader(std::int32_t handle, WaveHeader& header) override {
    Session* session = Find(handle);
    if (session == nullptr) return InvalidHandle();
    if ((header.dwFlags.load() & kWaveHeaderInQueue) != 0 && session->Holds(header)) return kErrStillPlaying;
    header.dwFlags.fetch_and(~(kWaveHeaderPrepared | kWaveHeaderInQueue));
    return kNoError;
  }

  // Buffers still queued are handed back first: the caller frees them next, and
  // no thread may write into them afterwards.
  std::int32_t Close(std::int32_t handle) override {
    std::unique_ptr<Session> session;
    std::pair<WaveInCallback, std::uint32_t> callback{nullptr, 0};
    {
      std::lock_guard lock(mutex_);
      auto found = sessions_.find(handle);
      if (found == sessions_.end()) return InvalidHandle();
      session = std::move(found->second);
      sessions_.erase(found);
      callback = callbacks_[handle];
      callbacks_.erase(handle);
    }
    Let(std::move(session), true);
    if (callback.first != nullptr) callback.first(static_cast<std::uint32_t>(handle), kWimClose, callback.second, 0, 0);
    return kNoError;
  }

  void GetErrorText(std::int32_t code, char* text, std::size_t capacity) override {
    if (text == nullptr || capacity == 0) return;
    std::string message;
    {
      std::lock_guard lock(mutex_);
      auto found = details_.find(code);
      if (found != details_.end()) message = found->second;
    }
    if (message.empty()) message = GeneralText(code);
    // Cut at a character boundary so a partial UTF-8 sequence never ends the text.
    std::size_t length = std::min(message.size(), capacity - 1);
    if (length < message.size()) {
      while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(text, message.data(), length);
    text[length] = '\0';
  }

 private:
  static std::string GeneralText(std::int32_t code) {
    switch (code) {
      case kNoError:
        return "The operation completed successfully";
      case kErrGeneric:
        return "An unspecified error occurred in the audio capture device";
      case kErrBadDeviceId:
        return "The audio capture device cannot be found or opened";
      case kErrAllocated:
        return "The audio capture device is already in use";
      case kErrInvalidHandle:
        return "The audio capture device is not open";
      case kErrNoDriver:
        return "There is no audio capture driver";
      case kErrNoMemory:
        return "There is not enough memory for the audio capture device";
      case kErrInvalidParam:
        return "A value passed to the audio capture device is not valid";
      case kErrBadFormat:
        return "The audio capture device cannot record in this format";
      case kErrStillPlaying:
        return "The buffer is still queued on the audio capture device";
      case kErrUnprepared:
        return "The buffer has not been prepared for the audio capture device";
      default:
        return "Unknown audio capture device error " + std::to_string(code);
    }
  }

  // Keeps the detailed text of the latest failure with this code, for GetErrorText.
  std::int32_t Fail(std::int32_t code, const std::string& text) {
    std::lock_guard lock(mutex_);
    details_[code] = text;
    return code;
  }

  std::int32_t InvalidHandle() { return kErrInvalidHandle; }

  // A session whose thread is stuck in ALSA is left to end by itself, so it is
  // never freed under that thread.
  static void Let(std::unique_ptr<Session> session, bool handBack) {
    const bool ended = handBack ? session->Shutdown() : session->Abandon();
    if (!ended) static_cast<void>(session.release());
  }

  Session* Find(std::int32_t handle) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(handle);
    return found == sessions_.end() ? nullptr : found->second.get();
  }

  const std::string pcmName_;
  std::mutex mutex_;
  std::map<std::int32_t, std::unique_ptr<Session>> sessions_;
  std::map<std::int32_t, std::pair<WaveInCallback, std::uint32_t>> callbacks_;
  std::map<std::int32_t, std::string> details_;
  std::int32_t nextHandle_ = 1;
};

}  // namespace

WaveInDevice& AlsaWaveIn() {
  static AlsaDevice device("default");
  return device;
}

std::unique_ptr<WaveInDevice> MakeAlsaWaveIn(const std::string& pcmName) {
  return std::make_unique<AlsaDevice>(pcmName);
}

}  // namespace platform
