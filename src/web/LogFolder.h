// Read-only access to one log folder, for quillop-web: the clip library's
// FolderFiles (one descriptor of the folder; each day folder opened relative to
// it, each file relative to its day folder, never through a symbolic link, only
// names of day folders and recordings), so that the server and the clip cutter
// read the folder by one rule, and no text from a request can reach a file
// outside it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clip/FolderFiles.h"
#include "platform/Result.h"

namespace web {

// A descriptor closed with its owner.
using Descriptor = clip::FileDescriptor;

class LogFolder {
 public:
  // Opens the folder itself; the result says why when it can't.
  platform::Result Open(const std::string& path);
  const std::string& Path() const { return path_; }
  const std::shared_ptr<const clip::FolderFiles>& Files() const { return files_; }

  // Day folder names, oldest first; only real directories, no links.
  std::vector<std::string> Days() const;
  // A recording opened for reading with its status, or an invalid descriptor
  // for any name that is not a day folder's and a recording's.
  Descriptor OpenRecording(const std::string& day, const std::string& file, struct stat* status = nullptr) const;
  // Free bytes of the folder's volume, or -1.
  std::int64_t FreeBytes() const;

 private:
  std::string path_;
  std::shared_ptr<const clip::FolderFiles> files_;
};

}  // namespace web
