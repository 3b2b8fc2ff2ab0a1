// What every wave-input device keeps alike: the handles of its open sessions
// with their callbacks, the request protocol of a buffer (prepare, queue, hand
// back, unprepare), starting, stopping, resetting and closing a session, and the
// detailed texts of the latest failures for GetErrorText. A device (ALSA's, the
// stream's) adds how it opens a session and what its session does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/WaveIn.h"
#include "state/RecorderState.h"

namespace platform {

// One open session of a device: its queue of buffers and the thread that fills them.
class WaveInSession {
 public:
  virtual ~WaveInSession() = default;
  virtual void Add(WaveHeader& header) = 0;
  virtual void Start() = 0;
  // Both return once nothing more is filled; Reset hands every queued buffer back.
  virtual void Stop() = 0;
  virtual void Reset() = 0;
  virtual bool Holds(const WaveHeader& header) = 0;
  // Ends its threads; `handBack`: what is queued is handed back first. False when
  // a thread could not be stopped (stuck in a device call): it was let go, and
  // this object must stay alive, so the caller leaks it.
  virtual bool End(bool handBack) = 0;
  virtual BufferMarks TakeMarks(const WaveHeader& /*header*/) { return {}; }
  virtual void HandOverDue() {}
  virtual std::string Trouble() { return {}; }
};

class WaveInSessions : public WaveInDevice {
 public:
  // Ends every session still open, without handing anything back: at program
  // exit the owners of the buffers may be gone already.
  ~WaveInSessions() override;

  std::int32_t PrepareHeader(std::int32_t handle, WaveHeader& header) final;
  std::int32_t AddBuffer(std::int32_t handle, WaveHeader& header) final;
  std::int32_t Start(std::int32_t handle) final;
  std::int32_t Reset(std::int32_t handle) final;
  std::int32_t Stop(std::int32_t handle) final;
  std::int32_t UnprepareHeader(std::int32_t handle, WaveHeader& header) final;
  // Buffers still queued are handed back first: the caller frees them next, and
  // no thread may write into them afterwards.
  std::int32_t Close(std::int32_t handle) final;
  void GetErrorText(std::int32_t code, char* text, std::size_t capacity) final;
  BufferMarks TakeMarks(std::int32_t handle, const WaveHeader& header) final;
  void HandOverDue(std::int32_t handle) final;

 protected:
  // A fresh handle for a session about to open.
  std::int32_t NewHandle();
  // Keeps the session opened on `handle` (its kWimOpen has been said).
  void Keep(std::int32_t handle, std::unique_ptr<WaveInSession> session, WaveInCallback callback,
            std::uint32_t instance);
  // Keeps the detailed text of the latest failure with this code, for GetErrorText.
  std::int32_t Fail(std::int32_t code, const std::string& text);
  // The latest failure with this code had this very text.
  bool KnownFailure(std::int32_t code, const std::string& text);
  // The trouble of the first open session (empty: none, or no reason known).
  std::string FirstTrouble();
  // The text of a code without a detailed one.
  virtual std::string CodeText(std::int32_t code) = 0;

 private:
  WaveInSession* Find(std::int32_t handle);
  // A session whose thread is stuck is left to end by itself, so it is never
  // freed under that thread.
  static void Let(std::unique_ptr<WaveInSession> session, bool handBack);

  std::mutex mutex_;
  std::map<std::int32_t, std::unique_ptr<WaveInSession>> sessions_;
  std::map<std::int32_t, std::pair<WaveInCallback, std::uint32_t>> callbacks_;
  std::map<std::int32_t, std::string> details_;
  std::int32_t nextHandle_ = 1;
};

}  // namespace platform
