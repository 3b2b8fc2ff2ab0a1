// The fan-out of the capture stream and its queue for slow sinks: see FanOut.h.
#include "audio/FanOut.h"

#include <algorithm>
#include <utility>

void AudioFanOut::Add(AudioSink& sink) {
  if (std::find(sinks_.begin(), sinks_.end(), &sink) == sinks_.end()) sinks_.push_back(&sink);
}

void AudioFanOut::Remove(AudioSink& sink) { std::erase(sinks_, &sink); }

void AudioFanOut::Begin(const AudioFormat& format) {
  for (AudioSink* sink : sinks_) sink->Begin(format);
}

bool AudioFanOut::Deliver(const AudioBlock& block) {
  for (AudioSink* sink : sinks_) {
    if (block.lossBefore.frames > 0) sink->Gap(block.lossBefore);
    if (!sink->Take(block)) return false;
  }
  return true;
}

void AudioFanOut::End() {
  for (AudioSink* sink : sinks_) sink->End();
}

QueuedSink::QueuedSink(AudioSink& inner, std::size_t maxBlocks, std::chrono::milliseconds handOnEvery)
    : inner_(inner),
      maxBlocks_(std::max<std::size_t>(maxBlocks, 1)),
      handOnEvery_(std::max(handOnEvery, std::chrono::milliseconds(0))),
      thread_([this] { Run(); }) {}

QueuedSink::~QueuedSink() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void QueuedSink::Begin(const AudioFormat& format) {
  Item item;
  item.kind = Item::Kind::kBegin;
  item.format = format;
  Push(std::move(item), false, false);
}

void QueuedSink::Gap(const AudioLoss& loss) {
  Item item;
  item.kind = Item::Kind::kGap;
  item.loss = loss;
  Push(std::move(item), false, false);
}

bool QueuedSink::Take(const AudioBlock& block) {
  Item item;
  item.kind = Item::Kind::kBlock;
  item.block = block;
  item.samples.assign(block.samples.begin(), block.samples.end());
  item.title = std::string(block.title);
  Push(std::move(item), true, false);
  return true;
}

void QueuedSink::End() {
  Item item;
  item.kind = Item::Kind::kEnd;
  Push(std::move(item), false, true);
}

void QueuedSink::Drain() {
  std::unique_lock lock(mutex_);
  if (!queue_.empty()) {
    now_ = true;
    wake_.notify_all();
  }
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::int64_t QueuedSink::DroppedBlocks() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

void QueuedSink::Push(Item item, bool droppable, bool urgent) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (droppable && blocksQueued_ >= maxBlocks_) {
      ++dropped_;
      droppedFrames_ += item.block.Frames();
      return;
    }
    if (item.kind == Item::Kind::kBlock) {
      // The blocks dropped before this one are a loss to the inner sink.
      if (droppedFrames_ > 0) {
        Item gap;
        gap.kind = Item::Kind::kGap;
        gap.loss.frames = std::exchange(droppedFrames_, 0);
        queue_.push_back(std::move(gap));
      }
      ++blocksQueued_;
    }
    queue_.push_back(std::move(item));
    // Half the bound waiting: the round is not waited for, so that a burst is
    // handed on before it could be dropped.
    if (urgent || blocksQueued_ * 2 >= maxBlocks_) now_ = true;
    wake = parked_ || now_;
  }
  if (wake) wake_.notify_one();
}

void QueuedSink::HandOn(Item& item) {
  switch (item.kind) {
    case Item::Kind::kBegin:
      inner_.Begin(item.format);
      break;
    case Item::Kind::kGap:
      inner_.Gap(item.loss);
      break;
    case Item::Kind::kBlock:
      item.block.samples = item.samples;
      item.block.title = item.title;
      inner_.Take(item.block);
      break;
    case Item::Kind::kEnd:
      inner_.End();
      break;
  }
}

void QueuedSink::Run() {
  std::unique_lock lock(mutex_);
  // The last round handed on a block of a stream that has not ended since: the
  // next round is one interval later.
  bool flowing = false;
  for (;;) {
    if (!stop_ && !now_) {
      if (flowing) {
        const auto due = std::chrono::steady_clock::now() + handOnEvery_;
        wake_.wait_until(lock, due, [this] { return stop_ || now_; });
      } else {
        // Nothing flows: sleep until an item comes, and hand it on at once.
        parked_ = true;
        wake_.wait(lock, [this] { return stop_ || now_ || !queue_.empty(); });
        parked_ = false;
      }
    }
    now_ = false;
    flowing = false;
    if (queue_.empty()) {
      if (stop_) return;  // stopping, and everything is handed on
      continue;
    }
    // Everything queued by now, and what comes while it is handed on, in order.
    busy_ = true;
    while (!queue_.empty()) {
      Item item = std::move(queue_.front());
      queue_.pop_front();
      if (item.kind == Item::Kind::kBlock) --blocksQueued_;
      if (item.kind == Item::Kind::kBlock || item.kind == Item::Kind::kEnd) flowing = item.kind == Item::Kind::kBlock;
      lock.unlock();
      HandOn(item);
      lock.lock();
    }
    busy_ = false;
    idle_.notify_all();
  }
}
