// The index cache: entries by file, checked against the file's status at each use.
#include "clip/IndexCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace clip {
namespace {

constexpr std::size_t kMaxHead = 65536;

// The bytes of a file before its first audio frame, or nothing when they are too many to keep.
std::optional<std::string> Head(int fd, const Mp3Index& index) {
  const std::uint64_t length = index.frames.empty() ? index.scannedTo : index.frames.front().offset;
  if (length > kMaxHead) return std::nullopt;
  std::string head(static_cast<std::size_t>(length), '\0');
  const ssize_t got = length > 0 ? ::pread(fd, head.data(), head.size(), 0) : 0;
  if (got != static_cast<ssize_t>(head.size())) return std::nullopt;
  return head;
}

}  // namespace

std::shared_ptr<const Mp3Index> IndexCache::Index(const FolderFiles& files, const std::string& day,
                                                  const std::string& file) {
  const std::string key = files.Path() + day + "/" + file;
  const FileDescriptor fd = files.OpenFile(day, file);
  if (!fd.Valid()) {
    auto missing = std::make_shared<Mp3Index>();
    missing->error = "cannot read " + key;
    return missing;
  }
  const auto status = [&fd](Entry& entry) {
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return false;
    entry.bytes = info.st_size;
    entry.changedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    entry.inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
  };
  // The cached entry of the file as it is now, or (grown) the one it was before.
  const auto known = [&](const Entry& now, Entry* grown) -> std::shared_ptr<const Mp3Index> {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.inode != now.inode) return nullptr;
    if (found->second.bytes == now.bytes && found->second.changedNs == now.changedNs) {
      found->second.used = ++uses_;
      return found->second.index;
    }
    if (grown != nullptr && found->second.bytes <= now.bytes) *grown = found->second;
    return nullptr;
  };
  Entry now;
  if (status(now)) {
    if (auto index = known(now, nullptr)) return index;
  }
  std::lock_guard scan(scanning_);
  // Another thread may have scanned it while this one waited.
  Entry before;
  if (!status(now)) return std::make_shared<const Mp3Index>(ScanMp3(fd.Get(), key));
  if (auto index = known(now, &before)) return index;
  std::shared_ptr<const Mp3Index> index;
  // A file being written keeps its first bytes (until the encoder rewrites its Info frame at the end).
  if (before.index && before.index->ok && Head(fd.Get(), *before.index) == before.head)
    index = std::make_shared<const Mp3Index>(ScanMp3Growth(fd.Get(), key, *before.index));
  else
    index = std::make_shared<const Mp3Index>(ScanMp3(fd.Get(), key));
  // Kept under the size and time from before the scan: the scan covered at least
  // those bytes, and the next look at a file still being written scans on from it.
  if (const std::optional<std::string> head = Head(fd.Get(), *index); head && index->ok) {
    now.head = *head;
    now.index = index;
    Keep(key, std::move(now));
  }
  return index;
}

void IndexCache::Keep(const std::string& key, Entry entry) {
  std::lock_guard lock(mutex_);
  entry.used = ++uses_;
  const std::size_t frames = entry.index->frames.size();
  if (const auto old = entries_.find(key); old != entries_.end()) {
    frames_ -= old->second.index->frames.size();
    entries_.erase(old);
  }
  while (!entries_.empty() && frames_ + frames > kMaxFrames) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    frames_ -= oldest->second.index->frames.size();
    entries_.erase(oldest);
  }
  frames_ += frames;
  entries_[key] = std::move(entry);
}

std::size_t IndexCache::FramesHeld() {
  std::lock_guard lock(mutex_);
  return frames_;
}

}  // namespace clip
