// The worker processes' seams: a worker's frames read with a timeout (whole
// however the bytes come, a timeout, the writer's end, a wake-up, a frame too
// large to be one), and a worker child given its input, read and ended, with the
// text of its end.
// The stream's worker itself runs in e2e/stream_e2e_test.cpp.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/FramedPipe.h"
#include "platform/WorkerProcess.h"

namespace {

using platform::FrameParser;
using platform::WorkerFrame;
using platform::WorkerRead;

std::string Framed(std::uint8_t kind, const std::string& payload) {
  std::string bytes;
  platform::AppendFrame(bytes, kind, payload);
  return bytes;
}

TEST(WorkerFrames, FramesComeWholeHoweverTheBytesArriveAndEachEndIsTold) {
  int readEnd = -1, writeEnd = -1;
  ASSERT_TRUE(platform::CreatePipe(readEnd, writeEnd, 0).Ok());
  FrameParser parser;
  WorkerFrame frame;
  const auto next = [&](int timeoutMs, int wakeFd = -1) {
    return platform::NextFrame(readEnd, parser, frame, timeoutMs, wakeFd);
  };
  // A record written in pieces is one record once its last byte is there.
  const std::string big(100000, 'x');
  const std::string bytes = Framed(7, "hello") + Framed(8, big) + Framed(9, "");
  ASSERT_EQ(write(writeEnd, bytes.data(), 3), 3);
  EXPECT_EQ(next(50), WorkerRead::kTimeout);
  ASSERT_EQ(write(writeEnd, bytes.data() + 3, 20), 20);
  ASSERT_EQ(next(50), WorkerRead::kFrame);
  EXPECT_EQ(frame.kind, 7u);
  EXPECT_EQ(frame.payload, "hello");
  EXPECT_EQ(next(50), WorkerRead::kTimeout);  // the big one is not whole yet
  // The rest from another thread (the pipe holds less than the record).
  const std::string rest = bytes.substr(23);
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < rest.size()) {
      const ssize_t put = write(writeEnd, rest.data() + at, rest.size() - at);
      if (put > 0) at += static_cast<std::size_t>(put);
      if (put < 0) usleep(1000);
    }
  });
  ASSERT_EQ(next(1000), WorkerRead::kFrame);
  EXPECT_EQ(frame.kind, 8u);
  EXPECT_EQ(frame.payload, big);
  ASSERT_EQ(next(1000), WorkerRead::kFrame);
  EXPECT_EQ(frame.kind, 9u);
  EXPECT_TRUE(frame.payload.empty());
  writer.join();
  // A wake-up ends a wait at once; the writer's end is told.
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::uint64_t one = 1;
  ASSERT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(next(5000, wake), WorkerRead::kWoken);
  platform::CloseDescriptor(writeEnd);
  EXPECT_EQ(next(5000), WorkerRead::kEnd);
  close(wake);
  close(readEnd);

  // A length no worker sends is a broken pipe, not a wait for 4 GB.
  ASSERT_TRUE(platform::CreatePipe(readEnd, writeEnd, 0).Ok());
  const std::string huge("QP\x03\0\xF0\xFF\xFF\xFF", 8);
  ASSERT_EQ(write(writeEnd, huge.data(), huge.size()), static_cast<ssize_t>(huge.size()));
  FrameParser fresh;
  EXPECT_EQ(platform::NextFrame(readEnd, fresh, frame, 1000), WorkerRead::kBroken);
  close(readEnd);
  close(writeEnd);
}

TEST(WorkerProcess, AWorkerGetsItsInputAnswersInRecordsAndItsEndIsTold) {
  // The worker copies its input to its output: the input's records come back.
  platform::WorkerProcess echo;
  ASSERT_TRUE(echo.Start("/bin/cat", {}, Framed(1, "the url") + Framed(2, "more")).Ok());
  WorkerFrame frame;
  ASSERT_EQ(echo.Next(frame, 5000), WorkerRead::kFrame);
  EXPECT_EQ(frame.payload, "the url");
  ASSERT_TRUE(echo.Send(3, "sent later").Ok());
  ASSERT_EQ(echo.Next(frame, 5000), WorkerRead::kFrame);
  EXPECT_EQ(frame.payload, "more");
  ASSERT_EQ(echo.Next(frame, 5000), WorkerRead::kFrame);
  EXPECT_EQ(frame.payload, "sent later");
  // Its input's end ends it.
  EXPECT_EQ(echo.End(2000), "exit status 0");
  EXPECT_FALSE(echo.Running());

  const struct {
    const char* script;
    const char* how;
  } cases[] = {
      {"echo 'cannot open the thing' >&2; exit 3", "exit status 3: cannot open the thing"},
      {"kill -9 $$", "killed by signal 9 (Killed)"},
  };
  for (const auto& c : cases) {
    platform::WorkerProcess worker;
    ASSERT_TRUE(worker.Start("/bin/sh", {"-c", c.script}, {}).Ok());
    EXPECT_EQ(worker.Next(frame, 5000), WorkerRead::kEnd);
    std::string how;
    for (int i = 0; i < 500 && !worker.Ended(how); ++i) usleep(10000);
    EXPECT_EQ(how, c.how);
  }
  // One that ignores SIGTERM is killed after the grace.
  platform::WorkerProcess stubborn;
  ASSERT_TRUE(stubborn.Start("/bin/sh", {"-c", "trap '' TERM; while :; do sleep 0.05; done"}, {}).Ok());
  usleep(100000);
  EXPECT_EQ(stubborn.End(200), "killed by signal 9 (Killed)");
  // A program that is not there fails to start, with why.
  platform::WorkerProcess missing;
  const platform::Result started = missing.Start("/nonexistent/worker", {}, {});
  EXPECT_FALSE(started.Ok());
  EXPECT_NE(started.text.find("/nonexistent/worker"), std::string::npos) << started.text;
}

}  // namespace
