// The worker processes' seams: records over a pipe (whole however the bytes
// come, a timeout, the writer's end, a wake-up, a record too large to be one),
// and a worker child given its input, read and ended, with the text of its end.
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

using platform::Frame;
using platform::FrameReader;

TEST(FramedPipe, RecordsComeWholeHoweverTheBytesArriveAndEachEndIsTold) {
  int readEnd = -1, writeEnd = -1;
  ASSERT_TRUE(platform::CreatePipe(readEnd, writeEnd, 0).Ok());
  FrameReader reader(readEnd);
  Frame frame;
  // A record written in pieces is one record once its last byte is there.
  const std::string big(100000, 'x');
  const std::string bytes = platform::FrameBytes(7, "hello") + platform::FrameBytes(8, big) + platform::FrameBytes(9, "");
  ASSERT_EQ(write(writeEnd, bytes.data(), 3), 3);
  EXPECT_EQ(reader.Next(frame, 50), FrameReader::Got::kTimeout);
  ASSERT_EQ(write(writeEnd, bytes.data() + 3, 20), 20);
  ASSERT_EQ(reader.Next(frame, 50), FrameReader::Got::kFrame);
  EXPECT_EQ(frame.kind, 7u);
  EXPECT_EQ(frame.bytes, "hello");
  EXPECT_EQ(reader.Next(frame, 50), FrameReader::Got::kTimeout);  // the big one is not whole yet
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
  ASSERT_EQ(reader.Next(frame, 1000), FrameReader::Got::kFrame);
  EXPECT_EQ(frame.kind, 8u);
  EXPECT_EQ(frame.bytes, big);
  ASSERT_EQ(reader.Next(frame, 1000), FrameReader::Got::kFrame);
  EXPECT_EQ(frame.kind, 9u);
  EXPECT_TRUE(frame.bytes.empty());
  writer.join();
  // A wake-up ends a wait at once; the writer's end is told.
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::uint64_t one = 1;
  ASSERT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(reader.Next(frame, 5000, wake), FrameReader::Got::kWoken);
  platform::CloseDescriptor(writeEnd);
  EXPECT_EQ(reader.Next(frame, 5000), FrameReader::Got::kEnd);
  close(wake);
  close(readEnd);

  // A length no worker sends is a broken pipe, not a wait for 4 GB.
  ASSERT_TRUE(platform::CreatePipe(readEnd, writeEnd, 0).Ok());
  const std::uint32_t header[2] = {3, 0xFFFFFFF0u};
  ASSERT_EQ(write(writeEnd, header, sizeof header), static_cast<ssize_t>(sizeof header));
  FrameReader broken(readEnd);
  EXPECT_EQ(broken.Next(frame, 1000), FrameReader::Got::kBroken);
  EXPECT_FALSE(platform::WriteFrame(writeEnd, 1, std::string(platform::kMostFrameBytes + 1, 'x')).Ok());
  close(readEnd);
  close(writeEnd);
}

TEST(WorkerProcess, AWorkerGetsItsInputAnswersInRecordsAndItsEndIsTold) {
  // The worker copies its input to its output: the input's records come back.
  platform::WorkerProcess echo;
  ASSERT_TRUE(echo.Start("/bin/cat", {}, platform::FrameBytes(1, "the url") + platform::FrameBytes(2, "more")).Ok());
  Frame frame;
  ASSERT_EQ(echo.Next(frame, 5000), FrameReader::Got::kFrame);
  EXPECT_EQ(frame.bytes, "the url");
  ASSERT_TRUE(echo.Send(3, "sent later").Ok());
  ASSERT_EQ(echo.Next(frame, 5000), FrameReader::Got::kFrame);
  EXPECT_EQ(frame.bytes, "more");
  ASSERT_EQ(echo.Next(frame, 5000), FrameReader::Got::kFrame);
  EXPECT_EQ(frame.bytes, "sent later");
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
    EXPECT_EQ(worker.Next(frame, 5000), FrameReader::Got::kEnd);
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
