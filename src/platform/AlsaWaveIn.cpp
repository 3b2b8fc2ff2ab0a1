// Stub until the ALSA layer lands.
#include "platform/WaveIn.h"
#include <cstring>
namespace platform {
namespace {
class NoDevice final : public WaveInDevice {
 public:
  std::int32_t GetDevCaps(WaveInCaps&) override { return kErrNoDriver; }
  std::int32_t Open(std::int32_t&, const WaveFormatRecord&, WaveInCallback, std::uint32_t) override { return kErrNoDriver; }
  std::int32_t PrepareHeader(std::int32_t, WaveHeader&) override { return kErrInvalidHandle; }
  std::int32_t AddBuffer(std::int32_t, WaveHeader&) override { return kErrInvalidHandle; }
  std::int32_t Start(std::int32_t) override { return kErrInvalidHandle; }
  std::int32_t Reset(std::int32_t) override { return kErrInvalidHandle; }
  std::int32_t Stop(std::int32_t) override { return kErrInvalidHandle; }
  std::int32_t UnprepareHeader(std::int32_t, WaveHeader&) override { return kErrInvalidHandle; }
  std::int32_t Close(std::int32_t) override { return kErrInvalidHandle; }
  void GetErrorText(std::int32_t, char* text, std::size_t capacity) override { std::strncpy(text, "no device", capacity - 1); text[capacity - 1] = 0; }
};
}  // namespace
WaveInDevice& AlsaWaveIn() { static NoDevice device; return device; }
}  // namespace platform
