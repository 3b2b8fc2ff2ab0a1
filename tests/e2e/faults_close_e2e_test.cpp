// Closing the real program while it writes: SIGTERM and SIGINT close the window
// as the operator would, and the recording in progress is complete, decoding
// to its end with ffprobe's duration matching the decoded length, and holding
// the audio up to the moment of closing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "FaultsEndToEnd.h"

using namespace std::chrono_literals;

namespace {

struct CloseCase {
  const char* name;
  int signal;
};

class CloseWhileWriting : public RecordingEndToEnd, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseWhileWriting, LeavesACompleteFileUpToTheClose) {
  ASSERT_TRUE(pulse_.PlayTone(1000, 12, 0.5).Ok());
  ProgramRun program;
  ASSERT_TRUE(StartRecording(program));
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(LameChildren(program.Pid()).size(), 1u);
  program.Signal(GetParam().signal);
  const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  ASSERT_EQ(program.Wait(10), 0) << program.Output();
  EXPECT_NE(program.Output().find("stop signal received; closing the window"), std::string::npos);

  const auto files = Recordings(Day());
  ASSERT_EQ(files.size(), 1u) << program.Output();
  EXPECT_TRUE(CompleteRecording(files[0]));
  // Nothing but the last buffer or two is missing at the end.
  EXPECT_NEAR(SoundingSeconds(DecodeMp3(files[0].string())), 1.9 + recorded, 0.8);
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseWhileWriting,
                         ::testing::Values(CloseCase{"Sigterm", SIGTERM}, CloseCase{"Sigint", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
