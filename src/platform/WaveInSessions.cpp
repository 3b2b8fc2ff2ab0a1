// The bookkeeping shared by the wave-input devices: see WaveInSessions.h.
#include "platform/WaveInSessions.h"

#include <algorithm>
#include <cstring>

namespace platform {

// Sessions still open are ended without handing their buffers back, and no kWimClose is sent.
WaveInSessions::~WaveInSessions() {
  std::lock_guard lock(mutex_);
  for (auto& [handle, session] : sessions_) Let(std::move(session), false);
  sessions_.clear();
}

// The number is given out before a session exists, because Open needs it for kWimOpen and the
// session's constructor; Find knows it only after Keep.
std::int32_t WaveInSessions::NewHandle() {
  std::lock_guard lock(mutex_);
  const std::int32_t handle = nextHandle_++;
  if (nextHandle_ <= 0) nextHandle_ = 1;
  return handle;
}

void WaveInSessions::Keep(std::int32_t handle, std::unique_ptr<WaveInSession> session, WaveInCallback callback,
                          std::uint32_t instance) {
  std::lock_guard lock(mutex_);
  sessions_[handle] = std::move(session);
  callbacks_[handle] = {callback, instance};
}

// One text is kept per code, not per handle: a later failure with the same code replaces it.
std::int32_t WaveInSessions::Fail(std::int32_t code, const std::string& text) {
  std::lock_guard lock(mutex_);
  details_[code] = text;
  return code;
}

// Must be asked before Fail stores the text, or the answer is true for the very failure being
// checked.
bool WaveInSessions::KnownFailure(std::int32_t code, const std::string& text) {
  std::lock_guard lock(mutex_);
  auto found = details_.find(code);
  return found != details_.end() && found->second == text;
}

std::string WaveInSessions::FirstTrouble() {
  std::lock_guard lock(mutex_);
  return sessions_.empty() ? std::string() : sessions_.begin()->second->Trouble();
}

// The pointer outlives the lock, so Close must not run on the same handle while a caller uses it.
// Session calls stay outside mutex_ because Reset runs the callback and HandOverDue may wait.
WaveInSession* WaveInSessions::Find(std::int32_t handle) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(handle);
  return found == sessions_.end() ? nullptr : found->second.get();
}

void WaveInSessions::Let(std::unique_ptr<WaveInSession> session, bool handBack) {
  // When End returns false the session must not be destroyed: ownership is dropped and its
  // destructor never runs here.
  if (!session->End(handBack)) static_cast<void>(session.release());
}

std::int32_t WaveInSessions::PrepareHeader(std::int32_t handle, WaveHeader& header) {
  if (Find(handle) == nullptr) return kErrInvalidHandle;
  if (header.lpData == nullptr || header.dwBufferLength == 0) return Fail(kErrInvalidParam, "The buffer has no memory");
  header.dwFlags.fetch_or(kWaveHeaderPrepared);
  return kNoError;
}

std::int32_t WaveInSessions::AddBuffer(std::int32_t handle, WaveHeader& header) {
  WaveInSession* session = Find(handle);
  if (session == nullptr) return kErrInvalidHandle;
  std::uint32_t flags = header.dwFlags.load();
  if ((flags & kWaveHeaderPrepared) == 0) return kErrUnprepared;
  if ((flags & kWaveHeaderInQueue) != 0) return kErrStillPlaying;
  header.dwBytesRecorded.store(0);
  header.CapturedAt.store(CaptureTime{}, std::memory_order_relaxed);
  // One atomic step swaps done for in-queue, and a failed exchange reloads flags. It comes before
  // Add, after which the delivery thread may fill the buffer and set done at once.
  while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~kWaveHeaderDone) | kWaveHeaderInQueue)) {
  }
  session->Add(header);
  return kNoError;
}

std::int32_t WaveInSessions::Start(std::int32_t handle) {
  WaveInSession* session = Find(handle);
  if (session == nullptr) return kErrInvalidHandle;
  session->Start();
  return kNoError;
}

std::int32_t WaveInSessions::Reset(std::int32_t handle) {
  WaveInSession* session = Find(handle);
  if (session == nullptr) return kErrInvalidHandle;
  session->Reset();
  return kNoError;
}

std::int32_t WaveInSessions::Stop(std::int32_t handle) {
  WaveInSession* session = Find(handle);
  if (session == nullptr) return kErrInvalidHandle;
  session->Stop();
  return kNoError;
}

std::int32_t WaveInSessions::UnprepareHeader(std::int32_t handle, WaveHeader& header) {
  WaveInSession* session = Find(handle);
  if (session == nullptr) return kErrInvalidHandle;
  // The bit alone does not refuse: if the session does not hold the buffer, the bit is stale and
  // is cleared below.
  if ((header.dwFlags.load() & kWaveHeaderInQueue) != 0 && session->Holds(header)) return kErrStillPlaying;
  header.dwFlags.fetch_and(~(kWaveHeaderPrepared | kWaveHeaderInQueue));
  return kNoError;
}

// The session leaves the map under the lock, so a second Close gets kErrInvalidHandle, but it is
// ended outside it, as that can join threads and run callbacks. kWimClose goes last, after the
// buffers handed back.
std::int32_t WaveInSessions::Close(std::int32_t handle) {
  std::unique_ptr<WaveInSession> session;
  std::pair<WaveInCallback, std::uint32_t> callback{nullptr, 0};
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(handle);
    if (found == sessions_.end()) return kErrInvalidHandle;
    session = std::move(found->second);
    sessions_.erase(found);
    callback = callbacks_[handle];
    callbacks_.erase(handle);
  }
  Let(std::move(session), true);
  if (callback.first != nullptr) callback.first(static_cast<std::uint32_t>(handle), kWimClose, callback.second, 0, 0);
  return kNoError;
}

void WaveInSessions::GetErrorText(std::int32_t code, char* text, std::size_t capacity) {
  // With no capacity there is no room for the terminator, and capacity - 1 would wrap.
  if (text == nullptr || capacity == 0) return;
  std::string message;
  {
    std::lock_guard lock(mutex_);
    auto found = details_.find(code);
    if (found != details_.end()) message = found->second;
  }
  if (message.empty()) message = CodeText(code);
  // Cut at a character boundary so a partial UTF-8 sequence never ends the text.
  std::size_t length = std::min(message.size(), capacity - 1);
  // message[length] is the first byte left out. With "abcéd" (6 bytes) and capacity 5, length 4
  // points at the second byte of é, so it drops to 3 and the text is "abc".
  if (length < message.size()) {
    while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(text, message.data(), length);
  text[length] = '\0';
}

// An unknown handle answers like a buffer without news.
BufferMarks WaveInSessions::TakeMarks(std::int32_t handle, const WaveHeader& header) {
  WaveInSession* session = Find(handle);
  return session == nullptr ? BufferMarks{} : session->TakeMarks(header);
}

void WaveInSessions::HandOverDue(std::int32_t handle) {
  if (WaveInSession* session = Find(handle)) session->HandOverDue();
}

}  // namespace platform
