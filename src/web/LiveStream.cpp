// The growing recording's frames, walked header by header, and the move to the next recording.
#include "web/LiveStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "clip/Mp3Frames.h"
#include "storage/RecordingNames.h"

namespace web {
namespace {

constexpr std::size_t kHeadRoom = 4096;       // enough for an ID3v2 tag's header and a whole Info frame
constexpr std::size_t kStartWindow = 262144;  // the end of the file searched for the starting frame

// A recording name's place in its day: by its time, then its suffix ("10-00-00.mp3"
// before "10-00-00-1.mp3", which sorts before it as text); -1 for no recording.
std::int64_t Order(const std::string& name) {
  const std::optional<names::RecordingName> parsed = names::ParseRecordingFileName(name);
  if (!parsed) return -1;
  return ((std::int64_t{parsed->hour} * 60 + parsed->minute) * 60 + parsed->second) * 10000 + parsed->suffix;
}

std::string NewestRecording(const clip::FolderFiles& files, const std::string& day) {
  const clip::FileDescriptor folder = files.OpenDay(day);
  if (!folder.Valid()) return {};
  std::string newest;
  for (const std::string& name : clip::FolderFiles::List(folder.Get()))
    if (Order(name) >= 0 && (newest.empty() || Order(name) > Order(newest))) newest = name;
  return newest;
}

// main_data_begin: how many bytes of earlier frames this frame's audio starts in.
int Reservoir(const std::uint8_t* frame, const clip::FrameHeader& header) {
  const std::uint8_t* side = frame + 4 + (header.crc ? 2 : 0);
  return header.version == 1 ? (side[0] << 1 | side[1] >> 7) : side[0];
}

bool IsInfoFrame(const std::uint8_t* frame, const clip::FrameHeader& header) {
  const int at = 4 + (header.crc ? 2 : 0) + header.sideInfoSize;
  if (at + 4 > header.size) return false;
  return std::memcmp(frame + at, "Info", 4) == 0 || std::memcmp(frame + at, "Xing", 4) == 0;
}

long ReadAt(int fd, std::uint8_t* buffer, std::size_t size, std::uint64_t at) {
  const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(at));
  return got < 0 ? -1 : static_cast<long>(got);
}

}  // namespace

LiveStream::LiveStream(std::shared_ptr<const clip::FolderFiles> files, std::string day, std::string file,
                       clip::FileDescriptor fd)
    : files_(std::move(files)), day_(std::move(day)), file_(std::move(file)), fd_(std::move(fd)) {}

std::unique_ptr<LiveStream> LiveStream::Open(std::shared_ptr<const clip::FolderFiles> files, double behindSeconds,
                                             std::int64_t writingWindowMs, std::string* why) {
  const std::vector<std::string> days = files->Days();
  std::string day, file;
  for (auto d = days.rbegin(); d != days.rend() && file.empty(); ++d) {
    file = NewestRecording(*files, *d);
    day = *d;
  }
  clip::FileDescriptor fd = file.empty() ? clip::FileDescriptor() : files->OpenFile(day, file);
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) {
    *why = "nothing is being recorded";
    return nullptr;
  }
  const auto changed = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  const auto age = std::chrono::system_clock::now().time_since_epoch() - changed;
  if (age > std::chrono::milliseconds(writingWindowMs)) {
    *why = "nothing is being recorded now (the newest recording, " + day + "/" + file + ", last grew " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(age).count()) + " s ago)";
    return nullptr;
  }
  std::unique_ptr<LiveStream> stream(new LiveStream(std::move(files), day, file, std::move(fd)));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t start = size > kStartWindow ? size - kStartWindow : 0;
  if (start == 0) {
    stream->atHead_ = true;
    if (!stream->SkipHead()) return stream;  // too little written yet: from the first frame, once there is one
  }
  // The frames of the window's end: the first offset from which valid headers follow one another to its end.
  std::vector<std::uint8_t> window(static_cast<std::size_t>(size - std::max(start, stream->at_)));
  const long got = ReadAt(stream->fd_.Get(), window.data(), window.size(), size - window.size());
  if (got <= 0) return stream;
  window.resize(static_cast<std::size_t>(got));
  const std::uint64_t base = size - window.size();
  std::vector<std::size_t> frames;
  for (std::size_t from = 0; from + 4 <= window.size() && frames.empty(); ++from) {
    std::size_t at = from;
    std::vector<std::size_t> chain;
    while (at + 4 <= window.size()) {
      const std::optional<clip::FrameHeader> header = clip::ParseFrameHeader(window.data() + at);
      if (!header) break;
      if (at + static_cast<std::size_t>(header->size) > window.size()) {
        at = window.size();  // the last frame, still being written
        break;
      }
      chain.push_back(at);
      at += static_cast<std::size_t>(header->size);
    }
    if (at + 4 > window.size() && chain.size() >= 2) frames = std::move(chain);
  }
  if (frames.empty()) {
    stream->at_ = std::max(stream->at_, base);
    return stream;
  }
  // Back from the last whole frame by behindSeconds of audio, then back to a frame
  // that decodes on its own (no bytes of earlier frames) when one is near.
  std::size_t chosen = frames.size() - 1;
  double seconds = 0;
  while (chosen > 0 && seconds < behindSeconds) {
    const clip::FrameHeader header = *clip::ParseFrameHeader(window.data() + frames[chosen]);
    seconds += static_cast<double>(header.samplesPerFrame) / header.sampleRate;
    --chosen;
  }
  for (std::size_t back = 0; back < 40 && chosen - back > 0; ++back) {
    const std::uint8_t* frame = window.data() + frames[chosen - back];
    if (Reservoir(frame, *clip::ParseFrameHeader(frame)) == 0) {
      chosen -= back;
      break;
    }
  }
  stream->at_ = base + frames[chosen];
  stream->atHead_ = false;
  return stream;
}

bool LiveStream::SkipHead() {
  std::uint8_t head[kHeadRoom];
  for (int steps = 0; steps < 4; ++steps) {
    const long got = ReadAt(fd_.Get(), head, sizeof head, at_);
    if (got < 10) return false;
    if (std::memcmp(head, "ID3", 3) == 0) {  // ID3v2: its size is syncsafe, a footer adds 10
      const std::uint64_t size = (std::uint64_t{head[6]} & 0x7f) << 21 | (std::uint64_t{head[7]} & 0x7f) << 14 |
                                 (std::uint64_t{head[8]} & 0x7f) << 7 | (std::uint64_t{head[9]} & 0x7f);
      at_ += 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
      continue;
    }
    const std::optional<clip::FrameHeader> header = clip::ParseFrameHeader(head);
    if (header && got < header->size) return false;  // the first frame is not whole yet
    if (header && IsInfoFrame(head, *header)) at_ += static_cast<std::uint64_t>(header->size);
    atHead_ = false;
    return true;
  }
  return false;
}

bool LiveStream::MoveOn() {
  const Clock::time_point now = Clock::now();
  if (now - lastLook_ < kLookEvery) return false;
  lastLook_ = now;
  struct stat info {};
  if (::fstat(fd_.Get(), &info) != 0) return false;
  const auto changed = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  if (std::chrono::system_clock::now().time_since_epoch() - changed < kSettle) return false;
  // The first recording after this one: later in its day folder, or in a later day folder.
  for (const std::string& day : files_->Days()) {
    if (day < day_) continue;
    const clip::FileDescriptor folder = files_->OpenDay(day);
    if (!folder.Valid()) continue;
    std::string next;
    for (const std::string& name : clip::FolderFiles::List(folder.Get())) {
      const std::int64_t order = Order(name);
      if (order < 0 || (day == day_ && order <= Order(file_))) continue;
      if (next.empty() || order < Order(next)) next = name;
    }
    if (next.empty()) continue;
    clip::FileDescriptor opened = clip::FolderFiles::OpenFile(folder.Get(), next);
    if (!opened.Valid()) continue;
    fd_ = std::move(opened);
    day_ = day;
    file_ = next;
    at_ = 0;
    atHead_ = true;
    return true;
  }
  return false;
}

long LiveStream::Next(std::uint8_t* buffer, std::size_t size) {
  for (int steps = 0; steps < 8; ++steps) {
    if (atHead_ && !SkipHead()) return MoveOn() ? Next(buffer, size) : 0;
    const long got = ReadAt(fd_.Get(), buffer, size, at_);
    if (got < 0) return -1;
    std::size_t whole = 0;
    const auto read = static_cast<std::size_t>(got);
    while (whole + 4 <= read) {
      const std::optional<clip::FrameHeader> header = clip::ParseFrameHeader(buffer + whole);
      if (!header || whole + static_cast<std::size_t>(header->size) > read) break;
      whole += static_cast<std::size_t>(header->size);
    }
    if (whole > 0) {
      at_ += whole;
      lastData_ = Clock::now();
      return static_cast<long>(whole);
    }
    if (read >= 4 && !clip::ParseFrameHeader(buffer)) {
      // Not a frame: a damaged stretch, or the ID3v1 tag after the last frame.
      // On to where two frames follow one another (or the last place one could begin).
      std::size_t to = 1;
      for (; to + 4 <= read; ++to) {
        const std::optional<clip::FrameHeader> h = clip::ParseFrameHeader(buffer + to);
        if (!h) continue;
        const std::size_t next = to + static_cast<std::size_t>(h->size);
        if (next + 4 <= read && clip::ParseFrameHeader(buffer + next)) break;
        if (next + 4 > read && read < size) break;  // at what is written so far: may be a frame
      }
      if (to + 4 > read) to = read >= 3 ? read - 3 : read;
      at_ += to;
      continue;
    }
    // At the end of what is written.
    if (!MoveOn()) return 0;
  }
  return 0;
}

}  // namespace web
