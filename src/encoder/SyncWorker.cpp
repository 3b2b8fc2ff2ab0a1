// The sync thread: the mutex is held only to exchange paths, never during a sync.
#include "encoder/SyncWorker.h"

#include <algorithm>

#include "platform/ThreadPriority.h"

SyncWorker::SyncWorker(platform::FileSync& sync, std::chrono::milliseconds interval)
    : sync_(sync), interval_(interval), thread_([this] { Run(); }) {}

SyncWorker::~SyncWorker() { Stop(); }

void SyncWorker::Follow(const std::string& path) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    followed_ = path;
    nextSync_ = std::chrono::steady_clock::now() + interval_;
  }
  wake_.notify_one();
}

void SyncWorker::Completed(const std::string& path) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (followed_ == path) followed_.clear();
    completed_.push_back(path);
  }
  wake_.notify_one();
}

void SyncWorker::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool SyncWorker::SyncOnce(const std::string& path, bool folderToo) {
  // A file its encoder has not created yet (or never could) has nothing to sync.
  if (!sync_.SyncFileData(path).Ok()) return false;
  if (folderToo) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
    sync_.SyncFolder(folder);
  }
  return true;
}

void SyncWorker::Run() {
  platform::NameThisThread("quillop-sync");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!completed_.empty()) {
      const std::string path = completed_.front();
      completed_.pop_front();
      const bool folderToo = folderSynced_.erase(path) == 0;
      lock.unlock();
      SyncOnce(path, folderToo);
      lock.lock();
      continue;
    }
    if (stop_) return;
    if (followed_.empty()) {
      wake_.wait(lock, [this] { return stop_ || !completed_.empty() || !followed_.empty(); });
      continue;
    }
    const auto due = nextSync_;
    if (std::chrono::steady_clock::now() < due) {
      // Woken early by a new path, a completed file or the stop; else the sync is due.
      wake_.wait_until(lock, due, [this, due] { return stop_ || !completed_.empty() || nextSync_ != due; });
      continue;
    }
    const std::string path = followed_;
    const bool folderToo = folderSynced_.count(path) == 0;
    nextSync_ = std::chrono::steady_clock::now() + interval_;
    lock.unlock();
    const bool synced = SyncOnce(path, folderToo);
    lock.lock();
    // A file completed meanwhile has had its last sync queued; its folder state
    // is kept only while the file is still expected.
    if (synced && folderToo && (followed_ == path)) folderSynced_.insert(path);
  }
}
