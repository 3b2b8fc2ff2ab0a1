// A temporary log folder for tests that run the real capture, control and
// encoder code: the recorder state at its start-up defaults, the fake encoder
// program in place of lame, and the recordings read back from a day folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FreshState.h"
#include "app/StartUp.h"
#include "capture/Capture.h"
#include "control/MainWindow.h"
#include "encoder/Encoder.h"
#include "state/RecorderState.h"

inline const std::string kFakeLame = std::string(QUILLOP_TEST_PROGRAM_DIR) + "/fake_lame";

// Descriptors open in this process, but for the day folder's loudness figures and
// fingerprints: their writer threads open them when the audio's first items come,
// writing or not.
inline int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code unreadable;
    const std::filesystem::path name = std::filesystem::read_symlink(entry.path(), unreadable).filename();
    if (name != "loudness.bin" && name != "fingerprints.bin") ++count;
  }
  return count;
}

class LoggerFolder {
 protected:
  // A fresh folder named after the running test, and the defaults of start-up with it as the program's folder.
  void SetUpLogger(const std::string& prefix, double now) {
    root_ = std::filesystem::temp_directory_path() / ("quillop-" + prefix + "-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ResetLogicState();
    ApplyDefaults(root_.string(), now);
    SetEncoderProgram(kFakeLame);
  }

  void TearDownLogger(MainWindow* window) {
    if (window != nullptr) CloseCapture(*window);
    WaitForEncoders(5000);
    SetEncoderProgram("");
    SetStartupCheckMilliseconds(100);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The recordings of a day by file name, once every encoder has finished. The
  // fake encoder leaves notes (.args, .fds) beside each recording.
  std::vector<std::string> Recordings(const std::string& day = "2024-03-07") {
    WaitForEncoders(5000);
    std::vector<std::string> names;
    const std::filesystem::path dayFolder = std::filesystem::path(Record.LogFolder) / day;
    if (!std::filesystem::exists(dayFolder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(dayFolder))
      if (entry.path().extension() == ".mp3") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A simulated second passes in microseconds: the encoder is given the real time
  // it needs to take what waits in its pipe, as the tick rate would give it.
  static void KeepPaceWithTheEncoder() {
    for (int wait = 0; wait < 1000; ++wait) {
      int inPipe = 0;
      if (Record.WritePipe == 0 || ioctl(Record.WritePipe, FIONREAD, &inPipe) != 0 || inPipe <= Record.BufferBytes * 4)
        return;
      usleep(1000);
      ReapEncoders();
    }
  }

  std::filesystem::path root_;
};
