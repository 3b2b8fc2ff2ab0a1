// Free space of a volume from statvfs.
#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

namespace platform {
namespace {

class StatvfsDiskSpace final : public DiskSpace {
 public:
  std::int64_t AvailableBytes(const std::string& path) override {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
  }
};

}  // namespace

DiskSpace& RealDiskSpace() {
  static StatvfsDiskSpace disk;
  return disk;
}

}  // namespace platform
