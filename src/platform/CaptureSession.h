// One open capture device: its format, its queue of buffers and its capture
// thread, which fills the head of the queue in order and hands each full
// buffer back. An unattended logger must survive its sound server, so the
// thread recovers overruns by itself and, after a lasting error or two seconds
// without audio, closes the device and reopens it about once a second until it
// works again; the caller only sees buffers that stop and then come again. A
// device not there at the open is waited for the same way, and a sound server's
// stream moved to another source than it began on counts as a lasting failure:
// the device is reopened as it was named, never recorded from the other source.
#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AlsaDevice.h"
#include "platform/LossMeter.h"
#include "platform/Messages.h"
#include "platform/PulseStreamWatch.h"
#include "platform/WaveIn.h"
#include "platform/WaveInSessions.h"
#include "state/RecorderState.h"

namespace platform {

// The queue, the fill level of its head and the requests are guarded by
// mutex_; the PCM belongs to the capture thread, which never holds the mutex
// during an ALSA call: a sound server that hangs may keep such a call waiting
// for up to half a minute, and the caller's AddBuffer, Reset and Close must not
// wait with it.
class CaptureSession final : public WaveInSession {
 public:
  // Takes over the open PCM; the notes of the capture thread go to `sink`. A null
  // PCM is a device that could not be opened yet: once started, the thread opens
  // it about once a second (`failureTold`: its failure has been said already).
  CaptureSession(std::int32_t handle, std::string pcmName, PcmFormat format, WaveInCallback callback,
                 std::uint32_t instance, MessageSink* sink, snd_pcm_t* pcm, bool failureTold = false);
  ~CaptureSession() override;
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  void Add(WaveHeader& header) override;
  void Start() override;

  // Both return once the capture thread has stopped filling and what is given
  // back has been handed back, so the caller may touch every buffer afterwards.
  void Stop() override { Request(stopPending_); }
  void Reset() override { Request(resetPending_); }

  // Hands back what is still queued and ends the thread. False when the thread
  // is stuck in ALSA: it has been let go and will end by itself (this object
  // must then stay alive, so the caller leaks it).
  bool Shutdown();

  bool Holds(const WaveHeader& header) override;

  // Ends the thread (without handing anything back); waits a second for it.
  bool Abandon();

  bool End(bool handBack) override { return handBack ? Shutdown() : Abandon(); }

 private:
  using Lock = std::unique_lock<std::mutex>;
  using SteadyClock = std::chrono::steady_clock;

  void Request(bool& pending);
  void Nudge() const;
  int WaitForData();
  void Note(const std::string& text);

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

  static CaptureTime WallClockNow();
  void HandBack(WaveHeader& header, std::uint32_t bytes, CaptureTime capturedAt);
  std::uint32_t Capacity(const WaveHeader& header) const;
  CaptureTime LastSampleCapturedAt();

  void Run();
  void GiveBack(Lock& lock);
  void Halt(Lock& lock);
  void Begin(Lock& lock);
  void Starve(Lock& lock);
  void ReadStep(Lock& lock);
  void Recover(Lock& lock, int err);
  void Lose(Lock& lock, const std::string& why);
  void Reopen(Lock& lock);
  void WatchStream();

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
  std::uint32_t filled_ = 0;            // bytes already in the head of the queue
  SteadyClock::time_point headReadAt_;  // when the last of them was read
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
  bool reopenFailed_ = false;  // the last open failed: the next reads the configuration anew
  LossMeter meter_;
  std::unique_ptr<PulseStreamWatch> watch_;  // the sound server's stream, when the device is one
  std::vector<pollfd> alsaFds_;  // the device's poll descriptors, taken at its start
  std::vector<pollfd> pollFds_;  // those and the wake-up descriptor, for one wait

  const int wakeFd_;  // written by requests, polled by the capture thread with the device
  std::thread thread_;
};

}  // namespace platform
