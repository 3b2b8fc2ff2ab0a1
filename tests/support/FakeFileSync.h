// A counting fake of the sync seam, safe to call from the sync thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileSync.h"

// Counts the syncs asked for; files listed in `missing` fail as not (yet) there,
// and while `held` is set every file sync waits until it is cleared.
class FakeFileSync : public platform::FileSync {
 public:
  platform::Result SyncFileData(const std::string& path) override {
    std::unique_lock<std::mutex> lock(mutex_);
    files_.push_back(path);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    if (missing_ == path) return platform::Result::Failure(2, "open " + path + ": No such file or directory");
    return {};
  }
  platform::Result SyncFolder(const std::string& path) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    folders_.push_back(path);
    changed_.notify_all();
    return {};
  }
  void SetMissing(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    missing_ = path;
  }
  void Hold(bool held) {
    const std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  // Waits (bounded) until `path` has had at least `count` file syncs.
  bool WaitForFileSyncs(const std::string& path, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return CountOf(files_, path) >= count; });
  }
  int FileSyncs(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return CountOf(files_, path);
  }
  std::vector<std::string> Folders() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return folders_;
  }

 private:
  static int CountOf(const std::vector<std::string>& list, const std::string& path) {
    int count = 0;
    for (const auto& entry : list) count += entry == path ? 1 : 0;
    return count;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
  std::string missing_;
  bool held_ = false;
};
