// Opening the log folder's days and files by descriptor.
#include "clip/FolderFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FolderListing.h"
#include "storage/RecordingNames.h"

namespace clip {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<const FolderFiles> FolderFiles::Open(const std::string& path, std::string* error) {
  auto files = std::make_shared<FolderFiles>();
  files->root_ = FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!files->root_.Valid()) {
    if (error != nullptr) *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  files->path_ = path.empty() || path.back() != '/' ? path + "/" : path;
  return files;
}

std::vector<std::string> FolderFiles::List(int folder) {
  std::vector<std::string> names = platform::ListFolder(folder).names;
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> FolderFiles::Days() const {
  std::vector<std::string> days;
  for (std::string& name : List(root_.Get())) {
    if (!names::ParseDayFolderName(name)) continue;
    struct stat info {};
    if (::fstatat(root_.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
      days.push_back(std::move(name));
  }
  return days;
}

FileDescriptor FolderFiles::OpenDay(const std::string& day) const {
  if (!names::ParseDayFolderName(day)) return {};
  return FileDescriptor(::openat(root_.Get(), day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

FileDescriptor FolderFiles::OpenFile(int day, const std::string& file) {
  if (!names::ParseRecordingFileName(file) && file != names::kJournalFileName) return {};
  FileDescriptor fd(::openat(day, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return fd;
}

FileDescriptor FolderFiles::OpenFile(const std::string& day, const std::string& file) const {
  const FileDescriptor folder = OpenDay(day);
  if (!folder.Valid()) return {};
  return OpenFile(folder.Get(), file);
}

}  // namespace clip
