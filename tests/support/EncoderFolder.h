// The set-up shared by the tests of the encoder process: a new folder of the
// test's own, the recorder state at its defaults and capturing with the log
// folder <folder>/audiolog/, the encoder program to start ("" for the real lame,
// or the fake one), a fake clock (2024-03-07 13:05:09) and fake messages.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "TempFolder.h"
#include "encoder/Encoder.h"
#include "platform/Seams.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"

class EncoderFolder {
 protected:
  explicit EncoderFolder(platform::DiskSpace* disk = nullptr) : seams_({&clock_, &messages_, nullptr, disk}) {}

  // Call as ASSERT_NO_FATAL_FAILURE(SetUpEncoder(...)). With the fake encoder its
  // behaviour is "normal" (FAKE_LAME_MODE).
  void SetUpEncoder(const std::string& prefix, const std::string& program) {
    const std::string folder = MakeTempFolder(prefix);
    ASSERT_FALSE(folder.empty());
    root_ = folder;
    ResetRecorderState();
    Record.LogFolder = root_ + "/audiolog/";
    Record.Capturing = kTrue;
    SetEncoderProgram(program);
    SetStartupCheckMilliseconds(100);
    if (!program.empty()) setenv("FAKE_LAME_MODE", "normal", 1);
    TakeFinishedRecordings();  // nothing of an earlier test
    RetryEncoderAtOnce();      // nor its failed starts' back-off
  }

  // Stops writing, waits (bounded) for every encoder, and removes the folder.
  void TearDownEncoder(int waitMilliseconds) {
    StopWriting();
    WaitForEncoders(waitMilliseconds);
    SetEncoderProgram("");
    unsetenv("FAKE_LAME_MODE");
    unsetenv("FAKE_LAME_DELAY_MS");
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  // 16-bit PCM of the given channels and rate, in whole frames per 0.1 s buffer as
  // the capture device delivers them (11025 Hz: 1102).
  static void SetFormat(int channels, std::uint32_t rate) {
    Record.WaveFormat.wFormatTag = 1;
    Record.WaveFormat.nChannels = static_cast<std::uint16_t>(channels);
    Record.WaveFormat.nSamplesPerSec = rate;
    Record.WaveFormat.wBitsPerSample = 16;
    Record.WaveFormat.nBlockAlign = static_cast<std::uint16_t>(channels * 2);
    Record.WaveFormat.nAvgBytesPerSec = rate * static_cast<std::uint32_t>(channels) * 2;
    Record.BufferBytes = static_cast<std::int32_t>(conv::RoundHalfEven(rate * 0.1)) * channels * 2;
  }

  std::string root_;
  FakeClock clock_;
  FakeMessages messages_;
  platform::ScopedSeams seams_;
};

// Tests hand the encoder audio far faster than the 0.1 s a buffer takes in life:
// give it the real time it needs to take what was written so far (bounded), as
// the tick rate would, so a busy machine can't make its queue overflow.
inline void DrainEncoderInput() {
  for (int wait = 0; wait < 1000; ++wait) {
    ReapEncoders();
    int inPipe = 0;
    if (Record.WritePipe == 0 || ioctl(Record.WritePipe, FIONREAD, &inPipe) != 0 || inPipe == 0) return;
    usleep(1000);
  }
}
