// The fan-out of the capture stream: each block to every sink in order, a loss
// said before its block, a failing sink ending the delivery; and the queue for a
// slow sink, which keeps the order, never makes the caller wait and counts what
// it had to drop as a loss to its sink, and whose thread wakes once a round
// while blocks flow, at once where waiting would cost something.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/FanOut.h"

namespace {

using namespace std::chrono_literals;

// Writes what it is told into a shared log; refuses blocks when told to; can be
// held inside Take until released.
class LogSink final : public AudioSink {
 public:
  LogSink(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void Begin(const AudioFormat& format) override { Put("begin " + std::to_string(format.rate)); }
  void Gap(const AudioLoss& loss) override { Put("gap " + std::to_string(loss.frames)); }
  bool Take(const AudioBlock& block) override {
    {
      std::unique_lock lock(mutex_);
      entered_ = true;
      released_.notify_all();
      released_.wait(lock, [this] { return !held_; });
    }
    Put("take " + std::to_string(block.firstFrame) + "/" +
        std::to_string(block.samples.empty() ? -1 : block.samples[0]));
    return !refuse;
  }
  void End() override { Put("end"); }
  // Waits (at most 5 s) until the log holds `entry`; false if it never came.
  bool WaitFor(const std::string& entry) {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, 5s, [&] { return Holds(entry); });
  }
  bool Logged(const std::string& entry) {
    const std::lock_guard lock(mutex_);
    return Holds(entry);
  }
  void Hold(bool held) {
    {
      const std::lock_guard lock(mutex_);
      held_ = held;
    }
    released_.notify_all();
  }
  // Waits until a Take has begun.
  void WaitEntered() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return entered_; });
  }
  bool refuse = false;

 private:
  void Put(const std::string& what) {
    {
      const std::lock_guard lock(mutex_);
      log_.push_back(name_ + " " + what);
    }
    released_.notify_all();
  }
  bool Holds(const std::string& entry) const {
    return std::find(log_.begin(), log_.end(), name_ + " " + entry) != log_.end();
  }
  std::string name_;
  std::vector<std::string>& log_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool entered_ = false;
};

struct Stream {
  std::vector<std::int16_t> samples = std::vector<std::int16_t>(10);
  std::int64_t next = 0;
  // A block of 10 mono frames whose first sample is its number.
  AudioBlock Block(std::int64_t lost = 0) {
    samples[0] = static_cast<std::int16_t>(next / 10);
    AudioBlock block;
    block.format = {11025, 1, 2};
    block.firstFrame = next;
    block.lossBefore.frames = lost;
    block.samples = samples;
    next += 10;
    return block;
  }
};

TEST(FanOut, DeliversToEachSinkInOrderAndStopsAtAFailingOne) {
  std::vector<std::string> log;
  LogSink a("a", log);
  LogSink b("b", log);
  LogSink c("c", log);
  AudioFanOut fanOut;
  fanOut.Add(a);
  fanOut.Add(b);
  fanOut.Add(c);
  fanOut.Add(a);  // once only
  Stream stream;
  fanOut.Begin({11025, 1, 2});
  EXPECT_TRUE(fanOut.Deliver(stream.Block()));
  EXPECT_TRUE(fanOut.Deliver(stream.Block(7)));
  b.refuse = true;
  EXPECT_FALSE(fanOut.Deliver(stream.Block()));
  fanOut.Remove(b);
  EXPECT_TRUE(fanOut.Deliver(stream.Block()));
  fanOut.End();
  const std::vector<std::string> expected{
      "a begin 11025", "b begin 11025", "c begin 11025", "a take 0/0",  "b take 0/0", "c take 0/0",
      "a gap 7",       "a take 10/1",   "b gap 7",       "b take 10/1", "c gap 7",    "c take 10/1",
      "a take 20/2",   "b take 20/2",   "a take 30/3",   "c take 30/3", "a end",      "c end"};
  EXPECT_EQ(log, expected);
}

TEST(FanOut, QueuedSinkKeepsOrderNeverWaitsAndTellsWhatItDroppedAsALoss) {
  std::vector<std::string> log;
  LogSink slow("slow", log);
  QueuedSink queued(slow, 3);
  Stream stream;
  queued.Begin({44100, 2, 4});
  slow.Hold(true);  // the slow sink is stuck inside its first block
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(queued.Take(stream.Block()));
  slow.WaitEntered();
  for (int k = 1; k < 8; ++k) EXPECT_TRUE(queued.Take(stream.Block()));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << "the caller never waits";
  slow.Hold(false);
  queued.Drain();
  // The first block was being handed on, three waited; the four after them were dropped.
  EXPECT_EQ(queued.DroppedBlocks(), 4);
  ASSERT_TRUE(queued.Take(stream.Block()));
  queued.End();
  queued.Drain();
  const std::vector<std::string> expected{"slow begin 44100", "slow take 0/0", "slow take 10/1", "slow take 20/2",
                                          "slow take 30/3",   "slow gap 40",   "slow take 80/8", "slow end"};
  EXPECT_EQ(log, expected);
}

// The queue's thread must not wake for every block (each wake-up costs about as
// much as a tenth of a second of fingerprinting), yet nothing may be stranded in
// it: the first block after a quiet spell, an End, a queue half full and a
// destruction hand on at once, and any block within a round.
TEST(FanOut, QueuedSinkHandsOnOnceARoundAndAtOnceWhereWaitingWouldCost) {
  std::vector<std::string> log;
  LogSink sink("s", log);
  Stream stream;
  {
    QueuedSink queued(sink, 8, std::chrono::hours(1));  // a round that never comes in this test
    queued.Begin({11025, 1, 2});
    queued.Take(stream.Block());
    EXPECT_TRUE(sink.WaitFor("take 0/0")) << "the first block of a stream at once";
    queued.Drain();  // that round is over: what comes now waits for the next
    queued.Take(stream.Block());
    queued.Take(stream.Block());
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(sink.Logged("take 10/1")) << "a flowing stream waits for the round";
    queued.Take(stream.Block());
    queued.Take(stream.Block());  // four of eight: half full
    EXPECT_TRUE(sink.WaitFor("take 40/4")) << "half the bound at once, so that a burst is not dropped";
    queued.Take(stream.Block(3));
    queued.End();
    EXPECT_TRUE(sink.WaitFor("end")) << "an End at once, with what waited before it";
    queued.Begin({11025, 1, 2});
    queued.Take(stream.Block());
    EXPECT_TRUE(sink.WaitFor("take 60/6")) << "after an End, the next stream's first block at once";
    queued.Take(stream.Block());
  }
  EXPECT_TRUE(sink.Logged("take 70/7")) << "the destruction hands on what waits";
  const std::vector<std::string> expected{"s begin 11025", "s take 0/0",  "s take 10/1", "s take 20/2",
                                          "s take 30/3",   "s take 40/4", "s take 50/5", "s end",
                                          "s begin 11025", "s take 60/6", "s take 70/7"};
  EXPECT_EQ(log, expected);

  // With a round of 150 ms a block that waits is handed on by the round, without
  // an End or a Drain.
  std::vector<std::string> timedLog;
  LogSink timed("t", timedLog);
  QueuedSink rounds(timed, 600, 150ms);
  rounds.Begin({11025, 1, 2});
  Stream flow;
  for (int k = 0; k < 12; ++k) {
    rounds.Take(flow.Block());
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(timed.WaitFor("take 110/11")) << "a waiting block is handed on by its round";
}

}  // namespace
