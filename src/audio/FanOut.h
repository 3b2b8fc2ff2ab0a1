// The fan-out of the capture stream: every block goes to each sink in the order
// they were added, inline on the caller's thread (the window thread's pump);
// a sink that may be slow is wrapped in a QueuedSink, which copies the blocks
// into a bounded queue served by a thread of its own and never waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioBlock.h"

class AudioFanOut {
 public:
  // The sink must outlive the fan-out, or be removed first.
  void Add(AudioSink& sink);
  void Remove(AudioSink& sink);

  void Begin(const AudioFormat& format);
  // Gap (when the block tells of a loss) and Take to each sink in turn; false
  // when a sink failed, which ends the delivery of this block there.
  bool Deliver(const AudioBlock& block);
  void End();

 private:
  std::vector<AudioSink*> sinks_;
};

// A slow sink behind a queue: Take copies the block and returns at once; the
// thread of the queue hands the copies on in order. When more than `maxBlocks`
// wait, the block is dropped and counted (the inner sink then gets a Gap of its
// length before the next block it does get), so the capture path never waits.
//
// The thread wakes once per `handOnEvery` while the stream flows and hands on
// everything queued by then, not once per block: each wake-up of a thread costs
// tens of microseconds, as much as a tenth of a second of the inner sink's work.
// When a round found no block to hand on (the stream stood still or had not begun)
// or ended with a stream's End, it sleeps until something is queued and hands that
// on at once; it also hands
// on at once whatever waits when an End comes, when half of `maxBlocks` wait, on
// Drain and on destruction.
class QueuedSink final : public AudioSink {
 public:
  static constexpr std::chrono::milliseconds kHandOnEvery{1000};
  QueuedSink(AudioSink& inner, std::size_t maxBlocks, std::chrono::milliseconds handOnEvery = kHandOnEvery);
  ~QueuedSink() override;
  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  void Begin(const AudioFormat& format) override;
  void Gap(const AudioLoss& loss) override;
  bool Take(const AudioBlock& block) override;
  void End() override;

  // Waits until everything queued so far has been handed on.
  void Drain();
  std::int64_t DroppedBlocks() const;

 private:
  struct Item {
    enum class Kind { kBegin, kGap, kBlock, kEnd } kind = Kind::kBlock;
    AudioFormat format;
    AudioLoss loss;
    AudioBlock block;  // its samples point into `samples`, its title into `title`
    std::vector<std::int16_t> samples;
    std::string title;
  };
  // `urgent`: the item is handed on without waiting for the next round.
  void Push(Item item, bool droppable, bool urgent);
  void HandOn(Item& item);
  void Run();

  AudioSink& inner_;
  const std::size_t maxBlocks_;
  const std::chrono::milliseconds handOnEvery_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Item> queue_;
  std::size_t blocksQueued_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  bool parked_ = false;  // the thread sleeps without a deadline: the next item wakes it
  bool now_ = false;     // hand on what waits without waiting for the round (End, Drain, half full)
  std::int64_t dropped_ = 0;
  std::int64_t droppedFrames_ = 0;  // not yet told to the inner sink
  std::thread thread_;
};
