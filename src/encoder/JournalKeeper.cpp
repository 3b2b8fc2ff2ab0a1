// The journal thread: the mutex is held only to exchange lines, never while writing.
#include "encoder/JournalKeeper.h"

#include <utility>

JournalKeeper::JournalKeeper() : thread_([this] { Run(); }) {}

JournalKeeper::~JournalKeeper() { Stop(); }

void JournalKeeper::Append(const std::string& journalPath, journal::Event event) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(journalPath, std::move(event));
  }
  wake_.notify_one();
}

std::optional<std::string> JournalKeeper::TakeLastOutcome() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lastOutcome_, std::nullopt);
}

void JournalKeeper::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void JournalKeeper::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is written
    auto [path, event] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // One file open at a time: a recording's lines go to its own day folder,
    // and the next day's recording moves the writer on.
    if (!writer_ || writer_->Path() != path) writer_ = std::make_unique<journal::Writer>(path);
    const journal::Writer::Outcome outcome = writer_->Append(event);
    lock.lock();
    lastOutcome_ = outcome.ok ? std::string() : outcome.text;
  }
}
