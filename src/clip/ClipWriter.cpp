// The clip writer: unnamed files (O_TMPFILE) linked in at the end, or hidden part
// files in a registry that a signal handler can empty.
#include "clip/ClipWriter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "clip/ClipBytes.h"
#include "platform/Result.h"

namespace clip {
namespace {

// The part files that have a name, for RemovePartFiles: fixed slots, so a signal
// handler reads them without allocating or locking.
constexpr int kSlots = 16;
char partPaths[kSlots][PATH_MAX];
std::atomic<bool> partUsed[kSlots];

int RegisterPart(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (partUsed[i].load()) continue;
    std::memcpy(partPaths[i], path.c_str(), path.size() + 1);
    partUsed[i].store(true);
    return i;
  }
  return -1;
}

void ForgetPart(int slot) {
  if (slot >= 0) partUsed[slot].store(false);
}

std::string Error(const std::string& what) { return what + ": " + platform::ErrorText(errno); }

// The folder part of a path ("." for a bare name) and the name.
std::pair<std::string, std::string> Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Whether a folder (its links resolved) is the log folder or lies inside it.
bool InsideLogFolder(const std::string& folder, const FolderFiles& files) {
  struct stat log {};
  if (::fstat(files.Descriptor(), &log) != 0) return false;
  char real[PATH_MAX];
  if (::realpath(folder.c_str(), real) == nullptr) return false;
  std::string at = real;
  for (;;) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0 && info.st_dev == log.st_dev && info.st_ino == log.st_ino) return true;
    if (at == "/") return false;
    const std::size_t slash = at.rfind('/');
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}

// One output being written: its descriptor, and the part file's name when it has one.
struct Part {
  int fd = -1;
  std::string named;  // empty for an unnamed file
  int slot = -1;
};

void Discard(std::vector<Part>& parts) {
  for (Part& part : parts) {
    if (part.fd >= 0) ::close(part.fd);
    if (!part.named.empty()) ::unlink(part.named.c_str());
    ForgetPart(part.slot);
  }
  parts.clear();
}

// A hidden name beside the final one that nobody uses yet.
std::string PartName(const std::string& folder, const std::string& name, int attempt) {
  return (folder == "/" ? "" : folder) + "/." + name + ".part" + std::to_string(::getpid()) + "-" +
         std::to_string(attempt);
}

bool Open(const std::string& path, Part& part, std::string& error) {
  const auto [folder, name] = Split(path);
  // Unnamed: gone with the process however it ends, even by SIGKILL or a power cut.
  if (::access("/proc/self/fd", X_OK) == 0) {
    part.fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (part.fd >= 0) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      error = Error("cannot write " + path);
      return false;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string named = PartName(folder, name, attempt);
    part.slot = RegisterPart(named);
    part.fd = ::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (part.fd >= 0) {
      part.named = named;
      return true;
    }
    ForgetPart(part.slot);
    part.slot = -1;
    if (errno != EEXIST) break;
  }
  error = Error("cannot write " + path);
  return false;
}

// Gives a complete part its final name.
bool Name(Part& part, const std::string& path, bool force, std::string& error) {
  if (!part.named.empty()) {
    // Without force a file that appeared meanwhile is not replaced either.
    if (::renameat2(AT_FDCWD, part.named.c_str(), AT_FDCWD, path.c_str(), force ? 0 : RENAME_NOREPLACE) != 0) {
      error = errno == EEXIST ? path + " exists; give --force to replace it" : Error("cannot write " + path);
      return false;
    }
    part.named.clear();
    ForgetPart(part.slot);
    return true;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(part.fd);
  if (!force) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    error = errno == EEXIST ? path + " exists; give --force to replace it" : Error("cannot write " + path);
    return false;
  }
  // Replacing: a hidden name first, then a rename over the old file.
  const auto [folder, name] = Split(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string named = PartName(folder, name, attempt);
    part.slot = RegisterPart(named);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      part.named = named;
      return Name(part, path, true, error);
    }
    ForgetPart(part.slot);
    part.slot = -1;
    if (errno != EEXIST) break;
  }
  error = Error("cannot write " + path);
  return false;
}

// The output's bytes through a fixed buffer, whatever the clip's length.
WriteOutcome WriteOne(const Output& output, int fd, const std::string& title, const FolderFiles& files) {
  const ClipBytes bytes = RenderOutput(output, title);
  ClipReader reader(bytes, files);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 18);
  const std::uint64_t size = bytes.Size();
  for (std::uint64_t at = 0; at < size;) {
    // Fill the buffer from as many chunks as it holds, then write it.
    std::size_t filled = 0;
    while (filled < buffer.size() && at + filled < size) {
      std::string error;
      const std::int64_t got = reader.Read(at + filled, buffer.data() + filled, buffer.size() - filled, &error);
      if (got <= 0) return {false, error.empty() ? "cannot read the recordings" : error};
      filled += static_cast<std::size_t>(got);
    }
    for (std::size_t put = 0; put < filled;) {
      const ssize_t wrote = ::write(fd, buffer.data() + put, filled - put);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return {false, Error("cannot write the clip")};
      put += static_cast<std::size_t>(wrote);
    }
    at += filled;
  }
  if (::fsync(fd) != 0) return {false, Error("cannot write the clip")};
  return {true, {}};
}

}  // namespace

void RemovePartFiles() {
  for (int i = 0; i < kSlots; ++i) {
    if (partUsed[i].load()) ::unlink(partPaths[i]);
  }
}

WriteOutcome WritePlan(const Plan& plan, const std::vector<std::string>& paths, const std::string& title, bool force,
                       const FolderFiles& files) {
  for (const std::string& path : paths) {
    if (InsideLogFolder(Split(path).first, files))
      return {false, path + " lies inside the log folder " + files.Path() + "; a clip is never written there"};
    struct stat info {};
    if (!force && ::lstat(path.c_str(), &info) == 0) return {false, path + " exists; give --force to replace it"};
  }
  std::vector<Part> parts;
  for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
    Part part;
    std::string error;
    if (!Open(paths[i], part, error)) {
      Discard(parts);
      return {false, error};
    }
    parts.push_back(part);
    WriteOutcome outcome = WriteOne(plan.outputs[i], part.fd, title, files);
    if (!outcome.ok) {
      Discard(parts);
      outcome.error = paths[i] + ": " + outcome.error;
      return outcome;
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string error;
    if (!Name(parts[i], paths[i], force, error)) {
      Discard(parts);  // those named already are complete clips and stay
      return {false, error};
    }
  }
  for (Part& part : parts) {
    if (::close(part.fd) != 0) return {false, Error("cannot write the clip")};
    part.fd = -1;
  }
  return {true, {}};
}

}  // namespace clip
