// The path test every part of the logger uses before it touches a folder or file.
#include "storage/PathTest.h"

#include <cerrno>

#include "platform/Result.h"
#include "platform/Seams.h"

namespace {

int RealLookup(const char* path, struct stat* info) { return ::stat(path, info); }

PathLookup lookup = &RealLookup;

// Failures that only mean "nothing usable is there": the counterparts of the classic
// file and path errors, including a device or network share that is not ready.
bool IsOrdinaryLookupFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ELOOP:
    case ENAMETOOLONG:
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ESTALE:
    case ENOTCONN:
      return true;
    default:
      return false;
  }
}

}  // namespace

Flag PathExists(const std::string& path) {
  // No file name can hold a NUL byte; looking up the text before it would test a
  // different path than the one asked about.
  if (path.empty() || path.find('\0') != std::string::npos) return kFalse;
  struct stat info {};
  errno = 0;
  if (lookup(path.c_str(), &info) != 0) {
    const int error = errno;
    if (IsOrdinaryLookupFailure(error)) return kFalse;
    platform::Current().messages->Fatal("Error Number: " + std::to_string(error) + "\r\n" + platform::ErrorText(error));
  }
  if (path.back() == '/') return ToFlag(S_ISDIR(info.st_mode));
  return kTrue;
}

bool IsFolder(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat info {};
  if (lookup(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode);
}

PathLookup SetPathLookupForTesting(PathLookup replacement) {
  const PathLookup previous = lookup;
  lookup = replacement != nullptr ? replacement : &RealLookup;
  return previous;
}
