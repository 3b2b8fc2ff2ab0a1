// The wave-input layer: a capture device that fills queued buffers in order,
// marks each filled buffer done and signals each completion through a callback
// on a thread of its own. The operations and result codes follow the classic
// wave-input interface, so the capture code above it stays the same on any
// device: 0 is success, any other code has a text from ErrorText.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "state/RecorderState.h"

namespace platform {

// Capability bits of the standard formats (dwFormats).
inline constexpr std::uint32_t kFormat1M08 = 0x1;
inline constexpr std::uint32_t kFormat1S08 = 0x2;
inline constexpr std::uint32_t kFormat1M16 = 0x4;
inline constexpr std::uint32_t kFormat1S16 = 0x8;
inline constexpr std::uint32_t kFormat2M08 = 0x10;
inline constexpr std::uint32_t kFormat2S08 = 0x20;
inline constexpr std::uint32_t kFormat2M16 = 0x40;
inline constexpr std::uint32_t kFormat2S16 = 0x80;
inline constexpr std::uint32_t kFormat4M08 = 0x100;
inline constexpr std::uint32_t kFormat4S08 = 0x200;
inline constexpr std::uint32_t kFormat4M16 = 0x400;
inline constexpr std::uint32_t kFormat4S16 = 0x800;

// Callback messages.
inline constexpr std::uint32_t kWimOpen = 0x3BE;
inline constexpr std::uint32_t kWimClose = 0x3BF;
inline constexpr std::uint32_t kWimData = 0x3C0;

// Result codes (the classic MMSYSERR / WAVERR numbers).
inline constexpr std::int32_t kNoError = 0;
inline constexpr std::int32_t kErrGeneric = 1;      // unspecified error
inline constexpr std::int32_t kErrBadDeviceId = 2;  // no such device / cannot open
inline constexpr std::int32_t kErrAllocated = 4;    // device busy
inline constexpr std::int32_t kErrInvalidHandle = 5;
inline constexpr std::int32_t kErrNoDriver = 6;
inline constexpr std::int32_t kErrNoMemory = 7;
inline constexpr std::int32_t kErrInvalidParam = 11;
inline constexpr std::int32_t kErrBadFormat = 32;  // format not supported
inline constexpr std::int32_t kErrStillPlaying = 33;
inline constexpr std::int32_t kErrUnprepared = 34;

struct WaveInCaps {
  std::uint32_t dwFormats = 0;
  std::uint16_t wChannels = 0;
};

// hwi, message, instance data, parameter 1, parameter 2 (only the message is used).
using WaveInCallback = void (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

// A device that is absent or busy now (no such device, a sound server not up
// yet, another program holding it) may come later; any other failure lasts.
inline bool DeviceMayCome(std::int32_t code) { return code == kErrBadDeviceId || code == kErrAllocated; }

// What a stream input says of one done buffer beside its samples: a title in force
// from its first sample on (empty: no news), and that the stream's audio stopped
// just before it (its server closed, refused or stalled): the stretch until the
// buffer's time is a loss of the stream's.
struct BufferMarks {
  std::string title;
  bool streamBreak = false;
};

class WaveInDevice {
 public:
  virtual ~WaveInDevice() = default;
  virtual std::int32_t GetDevCaps(WaveInCaps& caps) = 0;
  // Opens the capture device; sets handle to a non-zero value on success. A
  // device may open waiting for a device that is not there now (DeviceMayCome):
  // it hands back no buffer until it could be opened, and tries about once a second.
  virtual std::int32_t Open(std::int32_t& handle, const WaveFormatRecord& format, WaveInCallback callback,
                            std::uint32_t instance) = 0;
  virtual std::int32_t PrepareHeader(std::int32_t handle, WaveHeader& header) = 0;
  // Queues a buffer: clears its done bit; buffers are filled in the order added.
  virtual std::int32_t AddBuffer(std::int32_t handle, WaveHeader& header) = 0;
  virtual std::int32_t Start(std::int32_t handle) = 0;
  // Stops recording and hands every queued buffer back as done, with the callback.
  virtual std::int32_t Reset(std::int32_t handle) = 0;
  virtual std::int32_t Stop(std::int32_t handle) = 0;
  virtual std::int32_t UnprepareHeader(std::int32_t handle, WaveHeader& header) = 0;
  // Closes the device (a last callback with kWimClose) and joins its thread.
  virtual std::int32_t Close(std::int32_t handle) = 0;
  // The text of a result code, at most capacity - 1 characters plus a terminator.
  virtual void GetErrorText(std::int32_t code, char* text, std::size_t capacity) = 0;
  // The marks of a done buffer, asked once before it is queued again; a sound
  // card has none.
  virtual BufferMarks TakeMarks(std::int32_t /*handle*/, const WaveHeader& /*header*/) { return {}; }
  // Hands back at once every buffer whose audio the device holds and is due by
  // now, without waiting out its allowance for lateness (before a stop, so that
  // what came before it is recorded); returns once they are back. A sound card
  // holds none.
  virtual void HandOverDue(std::int32_t /*handle*/) {}
  // What the logger records from, for the alerts' texts (`the stream "http://..."`;
  // empty: the device), and why it has no audio now (empty: no reason known).
  virtual std::string SourceText() { return {}; }
  virtual std::string TroubleText() { return {}; }
};

// The real device: the ALSA PCM named by SetCaptureDeviceName, "default" until then.
WaveInDevice& AlsaWaveIn();

// Names the PCM that AlsaWaveIn's next GetDevCaps and Open use (a device already
// open keeps recording from its own); every text about the device quotes it.
void SetCaptureDeviceName(std::string pcmName);
std::string CaptureDeviceName();

// A device of its own on the named ALSA PCM (tests use it for a device that cannot be opened).
std::unique_ptr<WaveInDevice> MakeAlsaWaveIn(const std::string& pcmName);

}  // namespace platform
