// fdatasync and fsync on descriptors opened read-only, close-on-exec (a child
// started meanwhile must not inherit them).
#include "platform/FileSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

Result Failure(const std::string& what, const std::string& path, int error) {
  return Result::Failure(error == 0 ? -1 : error, what + " " + path + ": " + ErrorText(error));
}

// Opens `path` with `flags`, runs `sync` on it and closes it again.
Result OpenAndSync(const std::string& path, int flags, int (*sync)(int), const char* what) {
  int fd = -1;
  do {
    fd = open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failure("open", path, errno);
  Result result;
  if (sync(fd) != 0) result = Failure(what, path, errno);
  close(fd);
  return result;
}

class PosixFileSync final : public FileSync {
 public:
  Result SyncFileData(const std::string& path) override {
    return OpenAndSync(path, O_RDONLY | O_CLOEXEC, &fdatasync, "fdatasync");
  }
  Result SyncFolder(const std::string& path) override {
    return OpenAndSync(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, &fsync, "fsync");
  }
};

}  // namespace

FileSync& RealFileSync() {
  // Never destroyed: the sync thread may still use it while statics end.
  static auto* sync = new PosixFileSync;
  return *sync;
}

}  // namespace platform
