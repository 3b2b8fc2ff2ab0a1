// A thread of its own that takes items from a queue in order and hands each to a
// handler, for the writers that must never hold the tick (the journal, the loudness
// figures). The mutex is held only to exchange items, never while the handler runs;
// Stop hands over what is queued, then ends the thread (a flag, a wake-up, a join).
// A writer with timed work (a sync due some seconds after a line) gives an idle
// step: called on the thread after each item, when the time it asked for has come
// without an item, and last when stopping, it does what is due and says when it
// wants to be called next.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/ThreadPriority.h"

namespace platform {

template <typename Item>
class QueueThread {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Given whether the thread is stopping; returns when it is next due (nothing:
  // after the next item only).
  using IdleStep = std::function<std::optional<TimePoint>(bool stopping)>;

  // `maxQueued`: items waiting beyond this are refused (Push returns false);
  // `name`: the thread's name (NameThisThread), none for the process's.
  explicit QueueThread(std::function<void(Item&)> handler,
                       std::size_t maxQueued = std::numeric_limits<std::size_t>::max(), IdleStep idle = nullptr,
                       const char* name = nullptr)
      : handler_(std::move(handler)), idle_(std::move(idle)), maxQueued_(maxQueued), name_(name), thread_([this] {
          Run();
        }) {}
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
    if (name_ != nullptr) NameThisThread(name_);
    std::optional<TimePoint> due;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const auto ready = [this] { return stop_ || !queue_.empty(); };
      if (due) {
        wake_.wait_until(lock, *due, ready);
      } else {
        wake_.wait(lock, ready);
      }
      if (queue_.empty()) {
        // Stopping with everything handed over, or the idle step is due.
        const bool stopping = stop_;
        lock.unlock();
        if (idle_) due = idle_(stopping);
        if (stopping) return;
        lock.lock();
        continue;
      }
      Item item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      handler_(item);
      if (idle_) due = idle_(false);
      lock.lock();
    }
  }

  std::function<void(Item&)> handler_;
  IdleStep idle_;
  std::size_t maxQueued_;
  const char* name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::deque<Item> queue_;
  std::thread thread_;  // last: it starts once everything above is set
};

}  // namespace platform
