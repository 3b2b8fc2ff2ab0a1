// Indexes of recordings already scanned, for a program that reads the same log
// folder again and again (the web server).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "clip/FolderFiles.h"
#include "clip/Mp3Frames.h"

namespace clip {

// An index is kept while its file's size and change time stay the same. A file
// that has grown since (the one being written) is scanned on from its last whole
// frame, not again from its start. Bounded: past kMaxFrames frames held, the least
// recently used indexes are dropped. Safe to share between threads; one scan runs
// at a time, so a file that several requests want is read once.
class IndexCache {
 public:
  // 48 MB at 16 bytes a frame: about 22 hours of 48 kHz audio, five channels' 4-hour
  // clips at once, and under quillop-web's 100 MB for any number of channels.
  static constexpr std::size_t kMaxFrames = std::size_t{3} << 20;
  // The index of a recording of the folder, or one that says why there is none.
  std::shared_ptr<const Mp3Index> Index(const FolderFiles& files, const std::string& day, const std::string& file);
  std::size_t FramesHeld();

 private:
  struct Entry {
    std::int64_t bytes = 0;
    std::int64_t changedNs = 0;
    std::uint64_t inode = 0;
    std::uint64_t used = 0;
    std::string head;  // the bytes before the first audio frame: tags and Info frame
    std::shared_ptr<const Mp3Index> index;
  };
  void Keep(const std::string& key, Entry entry);
  std::mutex mutex_;
  std::mutex scanning_;
  std::map<std::string, Entry> entries_;
  std::size_t frames_ = 0;
  std::uint64_t uses_ = 0;
};

}  // namespace clip
