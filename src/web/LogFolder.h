// Read-only access to one log folder through a directory descriptor. Only
// names that parse as a day folder ("yyyy-mm-dd") or a recording
// ("HH-NN-SS.mp3") are ever opened, each relative to its parent's descriptor
// and without following symbolic links, so no text from a request can reach a
// file outside the folder.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "storage/RecordingNames.h"

namespace web {

// A descriptor closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up to a new owner.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct RecordingFile {
  std::string name;
  names::RecordingName time;
  std::int64_t bytes = 0;
  std::int64_t modifiedNs = 0;
};

class LogFolder {
 public:
  // Opens the folder itself; the result says why when it can't.
  platform::Result Open(const std::string& path);
  const std::string& Path() const { return path_; }

  // Day folder names, oldest first; only real directories, no links.
  std::vector<std::string> Days() const;
  // The recordings of a day, by start time and suffix; empty for a name that is
  // not a day folder's.
  std::vector<RecordingFile> Recordings(const std::string& day) const;
  // A recording opened for reading with its status, or an invalid descriptor
  // for any name that is not a day folder's and a recording's.
  Descriptor OpenRecording(const std::string& day, const std::string& file, struct stat* status = nullptr) const;
  // Free bytes of the folder's volume, or -1.
  std::int64_t FreeBytes() const;

 private:
  Descriptor OpenDay(const std::string& day) const;
  std::string path_;
  Descriptor root_;
};

}  // namespace web
