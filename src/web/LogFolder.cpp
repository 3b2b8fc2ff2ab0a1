// Directory-descriptor access to the log folder (openat with O_NOFOLLOW).
#include "web/LogFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "platform/FolderListing.h"
#include "storage/FolderHelpers.h"

namespace web {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// The entry names of an open directory (the caller's descriptor stays open).
std::vector<std::string> EntryNames(int directory) { return platform::ListFolder(directory).names; }

}  // namespace

platform::Result LogFolder::Open(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return platform::Result::Failure(errno, "Can't open log folder " + path + ": " + std::strerror(errno));
  root_ = Descriptor(fd);
  path_ = path;
  return platform::Result::Success();
}

Descriptor LogFolder::OpenDay(const std::string& day) const {
  if (!names::ParseDayFolderName(day)) return Descriptor();
  return Descriptor(openat(root_.Get(), day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> LogFolder::Days() const {
  std::vector<std::string> days;
  for (const std::string& name : EntryNames(root_.Get())) {
    struct stat status {};
    if (names::ParseDayFolderName(name) && fstatat(root_.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode))
      days.push_back(name);
  }
  std::sort(days.begin(), days.end());
  return days;
}

std::vector<RecordingFile> LogFolder::Recordings(const std::string& day) const {
  std::vector<RecordingFile> files;
  const Descriptor folder = OpenDay(day);
  if (!folder.Valid()) return files;
  for (const std::string& name : EntryNames(folder.Get())) {
    const std::optional<names::RecordingName> time = names::ParseRecordingFileName(name);
    struct stat status {};
    if (!time || fstatat(folder.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
      continue;
    files.push_back({name, *time, status.st_size,
                     static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec});
  }
  std::sort(files.begin(), files.end(), [](const RecordingFile& a, const RecordingFile& b) {
    return std::tie(a.time.hour, a.time.minute, a.time.second, a.time.suffix) <
           std::tie(b.time.hour, b.time.minute, b.time.second, b.time.suffix);
  });
  return files;
}

Descriptor LogFolder::OpenRecording(const std::string& day, const std::string& file, struct stat* status) const {
  if (!names::ParseRecordingFileName(file)) return Descriptor();
  const Descriptor folder = OpenDay(day);
  if (!folder.Valid()) return Descriptor();
  Descriptor recording(openat(folder.Get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat own {};
  if (!recording.Valid() || fstat(recording.Get(), &own) != 0 || !S_ISREG(own.st_mode)) return Descriptor();
  if (status != nullptr) *status = own;
  return recording;
}

std::int64_t LogFolder::FreeBytes() const {
  return static_cast<std::int64_t>(FreeDiskBytes(path_));
}

}  // namespace web
