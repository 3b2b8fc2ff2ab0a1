// A thread of its own that takes items from a queue in order and hands each to a
// handler, for the writers that must never hold the tick (the journal, the loudness
// figures). The mutex is held only to exchange items, never while the handler runs;
// Stop hands over what is queued, then ends the thread (a flag, a wake-up, a join).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

template <typename Item>
class QueueThread {
 public:
  // `maxQueued`: items waiting beyond this are refused (Push returns false).
  explicit QueueThread(std::function<void(Item&)> handler,
                       std::size_t maxQueued = std::numeric_limits<std::size_t>::max())
      : handler_(std::move(handler)), maxQueued_(maxQueued), thread_([this] { Run(); }) {}
  ~QueueThread() { Stop(); }
  QueueThread(const QueueThread&) = delete;
  QueueThread& operator=(const QueueThread&) = delete;

  // Queues an item; never waits on the handler.
  bool Push(Item item) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stop_ || queue_.size() >= maxQueued_) return false;
      queue_.push_back(std::move(item));
    }
    wake_.notify_one();
    return true;
  }
  // Hands over what is queued, then ends the thread. A second call does nothing.
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything is handed over
      Item item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      handler_(item);
      lock.lock();
    }
  }

  std::function<void(Item&)> handler_;
  std::size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::deque<Item> queue_;
  std::thread thread_;  // last: it starts once everything above is set
};

}  // namespace platform
