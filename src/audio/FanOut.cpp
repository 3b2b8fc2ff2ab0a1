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

QueuedSink::QueuedSink(AudioSink& inner, std::size_t maxBlocks)
    : inner_(inner), maxBlocks_(std::max<std::size_t>(maxBlocks, 1)), thread_([this] { Run(); }) {}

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
  Push(std::move(item), false);
}

void QueuedSink::Gap(const AudioLoss& loss) {
  Item item;
  item.kind = Item::Kind::kGap;
  item.loss = loss;
  Push(std::move(item), false);
}

bool QueuedSink::Take(const AudioBlock& block) {
  Item item;
  item.kind = Item::Kind::kBlock;
  item.block = block;
  item.samples.assign(block.samples.begin(), block.samples.end());
  item.title = std::string(block.title);
  Push(std::move(item), true);
  return true;
}

void QueuedSink::End() {
  Item item;
  item.kind = Item::Kind::kEnd;
  Push(std::move(item), false);
}

void QueuedSink::Drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::int64_t QueuedSink::DroppedBlocks() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

void QueuedSink::Push(Item item, bool droppable) {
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
  }
  wake_.notify_one();
}

void QueuedSink::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is handed on
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.kind == Item::Kind::kBlock) --blocksQueued_;
    busy_ = true;
    lock.unlock();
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
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}
