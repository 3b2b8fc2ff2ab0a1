// The log folder's lock: one logger writes into a folder at a time. It is an
// exclusive flock on a file in the folder, so the kernel releases it when the
// process ends, however it ends; the holder's process id is written into the
// file, so that a logger refused can say who holds it.
#pragma once

#include <string>

#include "platform/Result.h"

namespace platform {

class FolderLock {
 public:
  // The lock file in the folder.
  static constexpr const char* kFileName = ".quillop.lock";
  // The code of Take when another process holds the lock.
  static constexpr int kHeldElsewhere = -2;

  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of `folder` (ending with "/" or not), creating the folder
  // (one level) and the lock file when missing. kHeldElsewhere when another
  // process holds it (the text names it); any other failure is the errno with
  // its text. Never waits.
  Result Take(const std::string& folder);
  bool Held() const { return fd_ >= 0; }
  // Whether a process holds the lock of `folder` now (a logger is recording into
  // it), seen in the kernel's table of locks (/proc/locks) without touching the
  // lock, so a logger starting meanwhile is never refused; the holder's process id
  // in *holder when known.
  static bool HeldNow(const std::string& folder, std::string* holder = nullptr);

 private:
  int fd_ = -1;
};

}  // namespace platform
