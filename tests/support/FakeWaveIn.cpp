// The scriptable capture device of the unit tests.
#include "FakeWaveIn.h"

#include <algorithm>
#include <cstring>

using namespace platform;

// Each device operation first logs itself, then refuses a bad handle or returns its scripted code,
// and only after that changes state, so a failed call still shows in `calls`. Buffers move as
// pointers into Record.BufferHeaders: AddBuffer puts them at the back of `queue_`, and the
// completing methods or Reset take them out, flag them done and signal the callback. A test can
// complete a buffer only after Open, PrepareHeader, AddBuffer and Start have succeeded.
std::int32_t FakeWaveIn::GetDevCaps(WaveInCaps& caps) {
  Log("GetDevCaps");
  if (capsResult != kNoError) return capsResult;
  caps.dwFormats = formats;
  caps.wChannels = 2;
  return kNoError;
}

std::int32_t FakeWaveIn::Open(std::int32_t& handle, const WaveFormatRecord& format, WaveInCallback callback,
                              std::uint32_t instance) {
  Log("Open");
  // Kept before the scripted failure, so a test can see the format of a refused open too.
  openedFormat = format;
  openedInstance = instance;
  if (openResult != kNoError) return openResult;
  handle = kHandle;
  // Stored before the signal, or the callback would miss kWimOpen.
  callback_ = callback;
  open = true;
  Signal(kWimOpen);
  return kNoError;
}

std::int32_t FakeWaveIn::PrepareHeader(std::int32_t handle, WaveHeader& header) {
  const int index = IndexOf(header);
  Log("Prepare " + std::to_string(index));
  if (!Valid(handle)) return kErrInvalidHandle;
  if (auto it = prepareResults.find(index); it != prepareResults.end()) return it->second;
  header.dwFlags.fetch_or(kWaveHeaderPrepared);
  return kNoError;
}

std::int32_t FakeWaveIn::AddBuffer(std::int32_t handle, WaveHeader& header) {
  const int index = IndexOf(header);
  Log("Add " + std::to_string(index));
  if (!Valid(handle)) return kErrInvalidHandle;
  // A scripted code wins over the prepared check and leaves the header's flags and the queue as
  // they were.
  if (auto it = addResults.find(index); it != addResults.end()) return it->second;
  if ((header.dwFlags.load() & kWaveHeaderPrepared) == 0) return kErrUnprepared;
  header.dwFlags.fetch_and(~kWaveHeaderDone);
  header.dwFlags.fetch_or(kWaveHeaderInQueue);
  queue_.push_back(&header);
  // Runs once the buffer is queued, so the hook already finds it in QueuedBuffers().
  if (onAdd) onAdd(index);
  return kNoError;
}

std::int32_t FakeWaveIn::Start(std::int32_t handle) {
  Log("Start");
  if (!Valid(handle)) return kErrInvalidHandle;
  if (startResult != kNoError) return startResult;
  recording = true;
  return kNoError;
}

std::int32_t FakeWaveIn::Reset(std::int32_t handle) {
  Log("Reset");
  if (!Valid(handle)) return kErrInvalidHandle;
  recording = false;
  // Every queued buffer comes back as done, each with its callback.
  while (!queue_.empty()) {
    // The header leaves the queue and gets its flags before the signal, so the callback sees it as
    // done; a buffer the callback adds again is handed back by this same loop.
    WaveHeader* header = queue_.front();
    queue_.pop_front();
    header->dwFlags.fetch_and(~kWaveHeaderInQueue);
    header->dwFlags.fetch_or(kWaveHeaderDone);
    Signal(kWimData);
  }
  return kNoError;
}

std::int32_t FakeWaveIn::Stop(std::int32_t handle) {
  Log("Stop");
  if (!Valid(handle)) return kErrInvalidHandle;
  // The queue stays as it is, so a later Start goes on with the same buffers.
  recording = false;
  return kNoError;
}

std::int32_t FakeWaveIn::UnprepareHeader(std::int32_t handle, WaveHeader& header) {
  Log("Unprepare " + std::to_string(IndexOf(header)));
  if (!Valid(handle)) return kErrInvalidHandle;
  if ((header.dwFlags.load() & kWaveHeaderInQueue) != 0) return kErrStillPlaying;
  header.dwFlags.fetch_and(~kWaveHeaderPrepared);
  return kNoError;
}

std::int32_t FakeWaveIn::Close(std::int32_t handle) {
  Log("Close");
  if (!Valid(handle)) return kErrInvalidHandle;
  // Signalled while `callback_` is still set; clearing it first would keep kWimClose from the
  // callback.
  Signal(kWimClose);
  open = false;
  recording = false;
  callback_ = nullptr;
  queue_.clear();
  return kNoError;
}

std::string FakeWaveIn::TextOf(std::int32_t code) { return "fake device error " + std::to_string(code); }

void FakeWaveIn::GetErrorText(std::int32_t code, char* text, std::size_t capacity) {
  Log("ErrorText " + std::to_string(code));
  if (capacity == 0) return;
  const std::string message = TextOf(code);
  // One byte is kept for the terminator: with capacity 10, "fake device error 7" becomes "fake
  // devi".
  const std::size_t length = std::min(message.size(), capacity - 1);
  std::memcpy(text, message.data(), length);
  text[length] = '\0';
}

bool FakeWaveIn::CompleteNext(const std::vector<std::int16_t>& samples) {
  if (!recording || queue_.empty()) return false;
  WaveHeader* header = queue_.front();
  queue_.pop_front();
  Fill(*header, samples);
  return true;
}

bool FakeWaveIn::CompleteOutOfOrder(int index, std::int16_t value) {
  // Buffer numbers start at 1, so 3 means BufferHeaders[2]; a buffer that is not queued gives
  // false.
  auto it = std::find(queue_.begin(), queue_.end(), &Record.BufferHeaders[index - 1]);
  if (!recording || it == queue_.end()) return false;
  WaveHeader* header = *it;
  queue_.erase(it);
  Fill(*header, std::vector<std::int16_t>(header->dwBufferLength / sizeof(std::int16_t), value));
  return true;
}

// The caller has already taken the header off `queue_`. Samples beyond the buffer's length are
// cut; three samples in an 8-byte buffer fill 6 bytes, leave 2 zero and still count as 8 recorded.
void FakeWaveIn::Fill(WaveHeader& header, const std::vector<std::int16_t>& samples) {
  std::memset(header.lpData, 0, header.dwBufferLength);
  const std::size_t bytes = std::min<std::size_t>(samples.size() * sizeof(std::int16_t), header.dwBufferLength);
  std::memcpy(header.lpData, samples.data(), bytes);
  header.dwBytesRecorded.store(header.dwBufferLength);
  header.dwFlags.fetch_and(~kWaveHeaderInQueue);
  header.dwFlags.fetch_or(kWaveHeaderDone);
  Signal(kWimData);
}

bool FakeWaveIn::CompleteNextFilled(std::int16_t value) {
  // Checked here because front() needs a non-empty queue; CompleteNext checks `recording`.
  if (queue_.empty()) return false;
  return CompleteNext(std::vector<std::int16_t>(queue_.front()->dwBufferLength / sizeof(std::int16_t), value));
}

int FakeWaveIn::IndexOf(const WaveHeader& header) {
  // The pointer difference holds only for elements of Record.BufferHeaders itself, not for copies.
  return static_cast<int>(&header - Record.BufferHeaders.data()) + 1;
}

std::vector<int> FakeWaveIn::QueuedBuffers() const {
  std::vector<int> numbers;
  for (const WaveHeader* header : queue_) numbers.push_back(IndexOf(*header));
  return numbers;
}

void FakeWaveIn::Log(std::string call) {
  // The hook runs before the entry is moved into `calls`, so it finds only the earlier calls
  // there.
  if (onCall) onCall(call);
  calls.push_back(std::move(call));
}

void FakeWaveIn::Signal(std::uint32_t message) {
  callbackMessages.push_back(message);
  // The last three arguments are zero, so the callback must find the finished buffer by its flags.
  if (callback_ != nullptr) callback_(kHandle, message, 0, 0, 0);
}
