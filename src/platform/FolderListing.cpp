// Folder listings through opendir on a fresh descriptor.
#include "platform/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Lists the folder open at fd and closes fd.
FolderListing ListAndClose(int fd) {
  FolderListing listing;
  if (fd < 0) {
    listing.error = errno;
    return listing;
  }
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    listing.error = errno;
    close(fd);
    return listing;
  }
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") listing.names.push_back(name);
    errno = 0;
  }
  listing.error = errno;
  closedir(folder);
  return listing;
}

}  // namespace

FolderListing ListFolder(int folderFd) {
  return ListAndClose(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FolderListing ListFolder(const std::string& path) {
  return ListAndClose(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace platform
