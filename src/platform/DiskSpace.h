// Free space on a volume, read through a seam so tests can fake a full disk.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  // Bytes available to this user on the volume that holds path, or -1 when the
  // query fails.
  virtual std::int64_t AvailableBytes(const std::string& path) = 0;
};

// statvfs on the real file system.
DiskSpace& RealDiskSpace();

}  // namespace platform
