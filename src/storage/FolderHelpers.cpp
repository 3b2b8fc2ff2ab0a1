// Folder and disk helpers of the housekeeping pass. Everything here works on
// directory descriptors with O_NOFOLLOW where it matters, so that a symbolic link
// inside the log folder can never lead a removal outside it.
#include "storage/FolderHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FolderListing.h"
#include "platform/Result.h"
#include "platform/Seams.h"
#include "state/Conversions.h"
#include "storage/FolderPaths.h"
#include "storage/RecordingNames.h"

namespace {

using platform::ErrorText;

// What went wrong while removing one tree; reported as a single line at the end
// so that a folder of hundreds of stuck files doesn't flood standard error.
struct RemovalFailures {
  int count = 0;
  std::string first;

  void Add(const std::string& path, int error) { Add(path, ErrorText(error)); }
  void Add(const std::string& path, const std::string& why) {
    if (count++ == 0) first = path + ": " + why;
  }
};

void RemoveFolderAt(int parentFd, const char* name, const std::string& path, dev_t device, RemovalFailures& failures);

// Opens the folder name inside parentFd for listing without following a link.
// A folder that denies us reading or writing gets the owner's rights added first:
// a read-only folder inside a day folder is removed like a read-only file.
int OpenFolderForRemoval(int parentFd, const char* name) {
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // O_PATH needs no rights on the folder itself; chmod through /proc follows
    // the descriptor, not a name that could have been swapped for a link.
    const int pathFd = openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd >= 0) {
      struct stat info {};
      if (fstat(pathFd, &info) == 0) {
        const std::string procPath = "/proc/self/fd/" + std::to_string(pathFd);
        (void)chmod(procPath.c_str(), (info.st_mode & 07777) | S_IRWXU);
      }
      close(pathFd);
      fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else {
      errno = EACCES;
    }
  }
  if (fd >= 0) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
      (void)fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
  }
  return fd;
}

// Removes everything inside the open folder folderFd (named path in messages).
void EmptyFolder(int folderFd, const std::string& path, dev_t device, RemovalFailures& failures) {
  // Names are collected first: removing entries while reading the same listing
  // may make readdir skip some.
  const platform::FolderListing listing = platform::ListFolder(folderFd);
  if (listing.error != 0) failures.Add(path, listing.error);
  for (const std::string& name : listing.names) {
    std::string entryPath = path;
    entryPath += '/';
    entryPath += name;
    struct stat info {};
    if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) failures.Add(entryPath, errno);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (info.st_dev != device) {
        // Another file system mounted here: its contents are not ours to remove.
        failures.Add(entryPath, "another file system is mounted there");
        continue;
      }
      RemoveFolderAt(folderFd, name.c_str(), entryPath, device, failures);
    } else if (unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      failures.Add(entryPath, errno);
    }
  }
}

void RemoveFolderAt(int parentFd, const char* name, const std::string& path, dev_t device, RemovalFailures& failures) {
  const int fd = OpenFolderForRemoval(parentFd, name);
  if (fd < 0) {
    if (errno == ENOENT) return;
    if (errno != ENOTDIR && errno != ELOOP) {
      failures.Add(path, errno);
      return;
    }
    // Became something other than a folder since it was looked at: remove that entry itself.
    if (unlinkat(parentFd, name, 0) != 0 && errno != ENOENT) failures.Add(path, errno);
    return;
  }
  EmptyFolder(fd, path, device, failures);
  close(fd);
  if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) failures.Add(path, errno);
}

}  // namespace

std::optional<double> DayFolderDate(const std::string& name) {
  const auto day = names::ParseDayFolderName(name);
  if (!day) return std::nullopt;
  return conv::ToSerial({day->year, day->month, day->day, 0, 0, 0});
}

std::string OldestDayFolderAmong(const std::string& folder, const std::vector<std::string>& names) {
  std::string oldest;
  for (const std::string& name : names) {
    if (!DayFolderDate(name)) continue;
    struct stat info {};
    // lstat: a link to a folder is not a day folder of ours, wherever it points.
    if (lstat((folder + name).c_str(), &info) != 0) continue;
    if (!S_ISDIR(info.st_mode)) continue;
    if (oldest.empty() || conv::CompareNoCase(oldest, name) > 0) oldest = name;
  }
  return oldest;
}

std::string OldestSubfolder(std::string& folder) {
  // An empty folder text would otherwise become "/", the root of everything.
  if (folder.empty()) return {};
  folder = WithSlash(folder);
  return OldestDayFolderAmong(folder, platform::ListFolder(folder).names);
}

bool DeleteFolderTree(const std::string& path) {
  std::string target = path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty() || target == "/") {
    platform::Note("Refused to remove the folder tree \"" + path + "\"");
    return false;
  }
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    platform::Note("Could not remove " + target + ": " + ErrorText(errno));
    return false;
  }
  RemovalFailures failures;
  if (S_ISDIR(info.st_mode)) {
    RemoveFolderAt(AT_FDCWD, target.c_str(), target, info.st_dev, failures);
  } else if (unlink(target.c_str()) != 0 && errno != ENOENT) {
    // A link named as the folder is removed as a link; its target stays.
    failures.Add(target, errno);
  }
  if (failures.count > 0) {
    platform::Note("Could not remove all of " + target + ": " + std::to_string(failures.count) +
                   " failure(s), the first " + failures.first);
  }
  return lstat(target.c_str(), &info) != 0 && errno == ENOENT;
}

double FreeDiskBytes(const std::string& logFolder) {
  std::string probe = logFolder;
  while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
  if (probe.empty()) probe.assign(1, '.');
  // Walk up to the nearest folder that exists: the log folder may not have been
  // made yet, and its volume is what counts, not the program's.
  for (;;) {
    struct stat info {};
    if (stat(probe.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) break;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // Only a missing part of the path is walked past; any other failure could
      // mean an unreadable mount point, whose parent is another volume.
      break;
    }
    if (probe == "/" || probe == ".") break;
    const std::size_t slash = probe.rfind('/');
    if (slash == std::string::npos) {
      probe.assign(1, '.');
    } else if (slash == 0) {
      probe.assign(1, '/');
    } else {
      probe.resize(slash);
    }
  }
  const std::int64_t bytes = platform::Current().disk->AvailableBytes(probe);
  return bytes < 0 ? -1.0 : static_cast<double>(bytes);
}

double PairToDouble(std::int32_t low, std::int32_t high) {
  constexpr double kTwoTo32 = 4294967296.0;
  const double lowPart = low < 0 ? low + kTwoTo32 : low;
  const double highPart = high < 0 ? high + kTwoTo32 : high;
  return highPart * kTwoTo32 + lowPart;
}
