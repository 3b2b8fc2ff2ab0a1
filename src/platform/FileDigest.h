// The SHA-256 of a file as it is on the disk (or of a stretch of it, or of bytes
// in memory), through libsodium: the digests the journal keeps of completed
// recordings and the seal's manifests list. Reads through a 64 KiB buffer, never
// through a symbolic link; slow on a slow disk, so never on the window thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

struct FileDigest {
  Result result;          // what went wrong opening or reading the file
  std::string sha256;     // 64 lower-case hex digits
  std::int64_t size = 0;  // the bytes digested
};

// The whole file at `path` (a symbolic link is refused).
FileDigest Sha256OfFile(const std::string& path);
// `length` bytes from `offset` (fewer when the file ends first: `size` says how many).
FileDigest Sha256OfRange(const std::string& path, std::int64_t offset, std::int64_t length);
// Bytes in memory.
std::string Sha256Hex(std::string_view bytes);

}  // namespace platform
