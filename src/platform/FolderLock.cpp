// flock on <folder>/.quillop.lock, close-on-exec so that no encoder or alert
// program inherits it (a lame still completing its file must not keep it).
#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

std::string Bare(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The process id the holder wrote into the lock file; empty when there is none.
std::string HolderOf(int fd) {
  char text[32] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  std::string holder(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
  return holder.find_first_not_of("0123456789") == std::string::npos ? holder : std::string();
}

}  // namespace

bool FolderLock::HeldNow(const std::string& folder, std::string* holder) {
  const std::string path = Bare(folder) + "/" + kFileName;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  if (locks) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:2b:1234 0 EOF"
    std::string line;
    while (std::getline(locks, line)) {
      std::istringstream fields(line);
      std::string number, kind, advisory, mode, pid, where;
      fields >> number >> kind;
      if (kind == "->") fields >> kind;  // a waiter, listed under the holder
      fields >> advisory >> mode >> pid >> where;
      if (kind == "FLOCK" && where == device) {
        if (holder != nullptr) *holder = pid;
        return true;
      }
    }
    return false;
  }
  // No table to read: a shared lock tried and let go at once.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (holder != nullptr && held) *holder = HolderOf(fd);
  close(fd);
  return held;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

Result FolderLock::Take(const std::string& folder) {
  const std::string bare = Bare(folder);
  if (mkdir(bare.c_str(), 0777) != 0 && errno != EEXIST) {
    const int error = errno;
    return Result::Failure(error, "Can't lock the log folder " + bare + " (" + ErrorText(error) + ")");
  }
  const std::string path = bare + "/" + kFileName;
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    return Result::Failure(error, "Can't lock the log folder " + bare + " (" + path + ": " + ErrorText(error) + ")");
  }
  int locked = -1;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      const std::string holder = HolderOf(fd);
      close(fd);
      return Result::Failure(kHeldElsewhere, "Another logger is recording into " + bare +
                                                 (holder.empty() ? std::string() : " (process " + holder + ")"));
    }
    close(fd);
    return Result::Failure(error, "Can't lock the log folder " + bare + " (" + path + ": " + ErrorText(error) + ")");
  }
  // The holder's id for the one refused; a file that can't take it is still a lock.
  const std::string id = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = pwrite(fd, id.data(), id.size(), 0);
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return Result::Success();
}

}  // namespace platform
