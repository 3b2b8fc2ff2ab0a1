// The one record of module-level state shared by every procedure of the logger:
// the settings, the capture device with its ring of ten buffers, the encoder pipe
// and the run-time flags. There is exactly one instance, `Record`. The statics of
// the meter, the tick and housekeeping live with those modules.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "state/CaptureTime.h"

// Flags are 16-bit signed integers holding -1 for true and 0 for false;
// every reader tests them for non-zero.
using Flag = std::int16_t;
inline constexpr Flag kTrue = -1;
inline constexpr Flag kFalse = 0;
constexpr Flag ToFlag(bool value) { return value ? kTrue : kFalse; }

// DurationHours holds exactly this value to mean "for ever".
inline constexpr double kForeverHours = 24000000.0;

inline constexpr int kBufferCount = 10;
inline constexpr double kBufferSeconds = 0.1;

// The PCM capture format, laid out as the classic wave-format record.
struct WaveFormatRecord {
  std::uint16_t wFormatTag = 0;
  std::uint16_t nChannels = 0;
  std::uint32_t nSamplesPerSec = 0;
  std::uint32_t nAvgBytesPerSec = 0;
  std::uint16_t nBlockAlign = 0;
  std::uint16_t wBitsPerSample = 0;
  std::uint16_t cbSize = 0;
};

inline constexpr std::uint32_t kWaveHeaderDone = 1;  // WHDR_DONE
inline constexpr std::uint32_t kWaveHeaderPrepared = 2;
inline constexpr std::uint32_t kWaveHeaderInQueue = 0x10;

// One capture buffer as handed to the device. The data address is a native
// pointer here; dwFlags is atomic because the capture thread sets the done bit
// and the user-interface thread reads and clears it.
struct WaveHeader {
  std::uint8_t* lpData = nullptr;
  std::uint32_t dwBufferLength = 0;
  std::atomic<std::uint32_t> dwBytesRecorded{0};
  std::uint32_t dwUser = 0;
  std::atomic<std::uint32_t> dwFlags{0};
  std::uint32_t dwLoops = 0;
  WaveHeader* lpNext = nullptr;
  std::uint32_t reserved = 0;
  // When the buffer's last sample was captured (unknown for a buffer handed back
  // empty): from the device's own timestamps where it gives them, else the clock
  // right after the read that completed the buffer (or, for a part-filled buffer
  // handed back by Stop or Reset, its last read).
  // The capture thread stores it before it sets the done bit in dwFlags, so a
  // reader that has seen that bit set reads the buffer's time.
  std::atomic<CaptureTime> CapturedAt{};
};

// The start-time window as a stretch of real time (control/StartWindow.h): the
// instant StartTime named when it was entered and, once a tick has found itself
// inside the window, where the steady clock stood then.
struct StartWindowRecord {
  Flag InstantRead = 0;
  double ReadFor = 0;       // the StartTime (serial date) that StartInstant was read from
  double StartInstant = 0;  // seconds since 1970-01-01 UTC
  Flag Entered = 0;
  double EnteredElapsed = 0;  // seconds of the window gone when it was entered
  double EnteredSteady = 0;   // the steady clock's reading then
};

// The settings: the values start-up derives from its defaults and switches and
// the window's controls change. Kept apart so that they can be reset at once.
struct RecorderSettings {
  std::int16_t BitRate = 0;
  double DurationHours = 0;
  double OldDays = 0;
  double StartTime = 0;  // serial date, local time, as the operator sees it
  double PauseSeconds = 0;
  double PauseDb = 0;
  double MinFreeMb = 0;
  Flag DeleteOldestWhenFull = 0;
  Flag DeleteOldFolders = 0;
  std::int16_t Channels = 0;
  std::int32_t NewFileMinutes = 0;
  Flag PauseOnSilence = 0;
  // The /auto switch sets it; the mode switch changes it (only "Auto" sets it).
  Flag AutoMode = 0;
  std::string LogFolder;  // UTF-8, always ends with "audiolog/"
  // The operator's alert program (empty: none), the minutes of silence that
  // raise an alert (0: never) and the ALSA PCM to capture from.
  std::string AlertProgram;
  double SilenceMinutes = 0;
  std::string CaptureDevice;
  // The logger's channel name (empty: none), named in every alert; the album and
  // comment texts of the recordings' tags (UTF-8, Latin-1 characters only).
  std::string ChannelName;
  std::string AlbumText;
  std::string CommentText;
  // The loudness alerts: the target (LUFS) when set, and the tolerance (LU).
  bool LoudnessAlerts = false;
  double LoudnessTarget = 0;
  double LoudnessTolerance = 0;
};

// The settings and the run-time part: the capture device with its ring of
// buffers, the encoder pipe and the flags of what is running.
struct RecorderState : RecorderSettings {
  Flag Capturing = 0;
  Flag Writing = 0;
  StartWindowRecord Window;
  // Samples(1 .. BufferBytes/2) of the buffer being serviced; Samples[k - 1] is Samples(k).
  std::vector<std::int16_t> Samples;
  // Written by the capture thread, read and cleared by the user-interface thread.
  std::atomic<Flag> BufferDone{0};
  std::int32_t BufferBytes = 0;
  std::int32_t BufferIndex = 0;
  // The code of the last platform call (platform/Result.h): 0 for success,
  // otherwise the call's own error code, whose text ErrorText then holds.
  // Nothing else is kept here: a count, a handle or a yes/no of our own goes
  // into a local.
  std::int32_t LastResult = 0;
  std::array<char, 256> ErrorText{};
  // Pipe ends as file descriptors; 0 stands for no handle (start-up makes sure
  // descriptors 0 to 2 are taken, so a pipe end is never 0).
  std::int32_t ReadPipe = 0;
  std::int32_t WritePipe = 0;
  std::int32_t BytesWritten = 0;
  std::int32_t WaveIn = 0;  // handle of the open capture device, 0 when none
  WaveFormatRecord WaveFormat;
  // The ten buffer blocks, owned; an empty pointer marks a block not held.
  std::array<std::unique_ptr<std::uint8_t[]>, kBufferCount> BufferMemory;
  std::array<WaveHeader, kBufferCount> BufferHeaders;
  std::int32_t LastBuffer = 0;
};

// The one instance, alive from program start to program end.
extern RecorderState Record;

// Puts every field back to 0, false or empty, as at program start.
// Used by start-up and by tests that need a fresh state.
void ResetRecorderState();
