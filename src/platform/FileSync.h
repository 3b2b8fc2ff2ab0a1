// Making what has been written durable on the disk: the data of a file
// (fdatasync) and the entries of a folder (fsync), each through a descriptor
// opened read-only for the purpose. Tests put a fake in place to count the calls.
#pragma once

#include <string>

#include "platform/Result.h"

namespace platform {

class FileSync {
 public:
  virtual ~FileSync() = default;
  // The file's data is on the disk once this returns success. May block for as
  // long as the disk takes; never call it on the window thread.
  virtual Result SyncFileData(const std::string& path) = 0;
  // The folder's entries (a newly created file's name) are on the disk.
  virtual Result SyncFolder(const std::string& path) = 0;
};

FileSync& RealFileSync();

}  // namespace platform
