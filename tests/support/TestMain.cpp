// The entry point of every test program: as the logger's own start-up does, a
// broken pipe is made an error of the write before any test runs.
#include <gtest/gtest.h>

#include "platform/ChildProcess.h"

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipe();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
