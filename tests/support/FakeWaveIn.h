// A capture device that does only what a test tells it to: capability bits and
// a failure code for each operation are scriptable, every call is recorded in
// order, and buffers are filled only when the test completes them, in the order
// in which they were queued, with the callback made at once on the test's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/WaveIn.h"

class FakeWaveIn final : public platform::WaveInDevice {
 public:
  static constexpr std::int32_t kHandle = 77;
  // Every 16-bit bit of the standard formats, no 8-bit ones.
  static constexpr std::uint32_t kAll16Bit = platform::kFormat1M16 | platform::kFormat1S16 | platform::kFormat2M16 |
                                             platform::kFormat2S16 | platform::kFormat4M16 | platform::kFormat4S16;

  // The device's side of the contract.
  std::int32_t GetDevCaps(platform::WaveInCaps& caps) override;
  std::int32_t Open(std::int32_t& handle, const WaveFormatRecord& format, platform::WaveInCallback callback,
                    std::uint32_t instance) override;
  std::int32_t PrepareHeader(std::int32_t handle, WaveHeader& header) override;
  std::int32_t AddBuffer(std::int32_t handle, WaveHeader& header) override;
  std::int32_t Start(std::int32_t handle) override;
  std::int32_t Reset(std::int32_t handle) override;
  std::int32_t Stop(std::int32_t handle) override;
  std::int32_t UnprepareHeader(std::int32_t handle, WaveHeader& header) override;
  std::int32_t Close(std::int32_t handle) override;
  void GetErrorText(std::int32_t code, char* text, std::size_t capacity) override;

  // The text GetErrorText gives for a code.
  static std::string TextOf(std::int32_t code);

  // Fills the buffer at the head of the queue: the samples from its start (the
  // rest zero), the recorded count, the done bit, then the data callback.
  // False when nothing is queued or recording is not running.
  bool CompleteNext(const std::vector<std::int16_t>& samples);
  // Fills the head buffer with one value throughout.
  bool CompleteNextFilled(std::int16_t value);
  // Hands back queued buffer `index` filled with one value, wherever it stands in
  // the queue (a device that does not keep to queue order).
  bool CompleteOutOfOrder(int index, std::int16_t value);
  // The number 1..10 of a header of Record.BufferHeaders.
  static int IndexOf(const WaveHeader& header);
  // Buffer numbers in queue order, head first.
  std::vector<int> QueuedBuffers() const;

  // Script. Codes are returned instead of doing the operation.
  std::uint32_t formats = kAll16Bit;
  std::int32_t capsResult = 0;
  std::int32_t openResult = 0;
  std::int32_t startResult = 0;
  std::map<int, std::int32_t> prepareResults;  // by buffer number
  std::map<int, std::int32_t> addResults;      // by buffer number, until erased
  // Called after every accepted AddBuffer with the buffer's number.
  std::function<void(int)> onAdd;
  // Called as each operation begins, with its entry for `calls`; a test can look
  // at the state the operation finds.
  std::function<void(const std::string&)> onCall;

  // What happened, in order: "GetDevCaps", "Open", "Prepare 3", "Add 3", "Start",
  // "Reset", "Stop", "Unprepare 3", "Close", "ErrorText 7".
  std::vector<std::string> calls;
  std::vector<std::uint32_t> callbackMessages;
  WaveFormatRecord openedFormat{};
  std::uint32_t openedInstance = 0xFFFFFFFF;
  bool open = false;
  bool recording = false;

 private:
  bool Valid(std::int32_t handle) const { return open && handle == kHandle; }
  void Signal(std::uint32_t message);
  void Log(std::string call);
  void Fill(WaveHeader& header, const std::vector<std::int16_t>& samples);

  platform::WaveInCallback callback_ = nullptr;
  std::deque<WaveHeader*> queue_;
};
