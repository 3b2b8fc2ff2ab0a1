// Makes the recordings durable against a power cut, off the window thread: a
// thread of its own syncs the file being written at a fixed interval, its folder
// once after the file has appeared (its name), and each file once more after its
// encoder has ended. The encoder registry only hands it paths, which never waits
// on the disk: a slow disk can hold a sync for seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/FileSync.h"

class SyncWorker {
 public:
  // Every 5 s: without it the kernel writes dirty pages back after up to 30 s,
  // and a file's name may be lost with them. 5 s keeps the loss close to what
  // lame's own output buffer holds at the lowest bit rate (4 KiB = 4 s at
  // 8 kbit/s), at the cost of one small fdatasync every 5 s.
  static constexpr std::chrono::milliseconds kDefaultInterval{5000};

  explicit SyncWorker(platform::FileSync& sync, std::chrono::milliseconds interval = kDefaultInterval);
  ~SyncWorker();
  SyncWorker(const SyncWorker&) = delete;
  SyncWorker& operator=(const SyncWorker&) = delete;

  // The file now being written: synced every interval from now on (the first
  // time one interval from now), its folder once after a sync of the file has
  // succeeded. Takes the place of the file followed before; empty follows none.
  void Follow(const std::string& path);
  // A file whose encoder has ended: synced once more as soon as the thread gets
  // to it (and its folder, when that was not yet done); no longer followed.
  void Completed(const std::string& path);
  // Does the syncs of completed files already handed over, then ends the thread.
  // Never interrupts a sync in progress; a second call does nothing.
  void Stop();

 private:
  void Run();
  // Syncs a file and, once per file, its folder; true when the file's data is synced.
  bool SyncOnce(const std::string& path, bool folderToo);

  platform::FileSync& sync_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::string followed_;
  std::chrono::steady_clock::time_point nextSync_{};
  std::deque<std::string> completed_;
  std::set<std::string> folderSynced_;  // files whose folder has been synced since they appeared
  std::thread thread_;
};
