// The log folder's recordings by clock time, the clip plan, and its writing.
#include "clip/Clip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <map>
#include <sstream>
#include <tuple>

#include "journal/Journal.h"
#include "platform/FolderListing.h"
#include "state/Conversions.h"
#include "storage/FolderPaths.h"
#include "storage/RecordingNames.h"
#include "storage/StationTags.h"

namespace clip {
namespace {

auto Key(const names::DayName& d) { return std::tie(d.year, d.month, d.day); }

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> entries = platform::ListFolder(folder).names;
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The local time a recording's name gives (whole seconds, the clock's own reading).
double NameTime(const names::DayName& day, const names::RecordingName& name) {
  return static_cast<double>(
      conv::TimeFromSerial(conv::ToSerial({day.year, day.month, day.day, name.hour, name.minute, name.second})));
}

// Whether a path names a file (or folder) itself, not a link to one.
bool IsReal(const std::string& path, bool folder) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
}

void LoadDay(const std::string& logFolder, const std::string& dayName, const names::DayName& day, bool scanFiles,
             IndexCache* cache, Archive& archive) {
  const std::string folder = WithSlash(logFolder) + dayName + "/";
  const std::string journalPath = folder + names::kJournalFileName;
  const journal::ReadResult journal = IsReal(journalPath, false) ? journal::Read(journalPath) : journal::ReadResult{};
  archive.notes.insert(archive.notes.end(), journal.notes.begin(), journal.notes.end());

  // The journal's story of each file: its start line, its end line and its losses.
  struct Story {
    const journal::Event* start = nullptr;
    const journal::Event* end = nullptr;
    std::vector<const journal::Event*> losses;
  };
  std::map<std::string, Story> stories;
  for (const journal::Event& event : journal.events) {
    Story& story = stories[event.file];
    switch (event.kind) {
      case journal::EventKind::Start:
        story = Story{&event, nullptr, {}};  // a name used again starts afresh
        break;
      case journal::EventKind::End:
        story.end = &event;
        break;
      case journal::EventKind::Loss:
        story.losses.push_back(&event);
        break;
    }
  }

  for (const std::string& entry : ListFolder(folder)) {
    const auto name = names::ParseRecordingFileName(entry);
    if (!name || !IsReal(folder + entry, false)) continue;
    Recording recording;
    recording.dayFolder = dayName;
    recording.file = entry;
    recording.path = folder + entry;
    const auto story = stories.find(entry);
    const bool journaled = story != stories.end() && story->second.start != nullptr;
    const bool ended = journaled && story->second.end != nullptr;
    if (scanFiles || !ended) {
      auto index =
          cache != nullptr ? cache->Index(recording.path) : std::make_shared<const Mp3Index>(ScanMp3(recording.path));
      archive.notes.insert(archive.notes.end(), index->notes.begin(), index->notes.end());
      if (!index->ok) {
        archive.notes.push_back(index->error + "; left out");
        continue;
      }
      recording.index = index;
    }
    recording.journaled = journaled;
    recording.ended = ended;
    double lostSeconds = 0;
    if (journaled) {
      const journal::Event& start = *story->second.start;
      const double rate = start.sampleRate;
      recording.start = start.time;
      recording.startReason = start.reason;
      for (const journal::Event* loss : story->second.losses) {
        const double lengthSeconds = static_cast<double>(loss->lengthFrames) / rate;
        recording.losses.push_back({static_cast<double>(loss->offsetFrames) / rate, lengthSeconds, loss->reason});
        lostSeconds += lengthSeconds;
      }
      std::sort(recording.losses.begin(), recording.losses.end(),
                [](const Loss& a, const Loss& b) { return a.fileSeconds < b.fileSeconds; });
    } else {
      recording.start = NameTime(day, *name);
    }
    if (ended) {
      recording.endReason = story->second.end->reason;
      recording.seconds =
          static_cast<double>(story->second.end->frames) / story->second.start->sampleRate + lostSeconds;
    } else {
      // No end line (no journal, or the logger stopped hard): the file tells its length.
      recording.seconds = double(recording.index->DecodedSamples()) / recording.index->format.sampleRate + lostSeconds;
    }
    archive.recordings.push_back(std::move(recording));
  }
}

// A stretch of one recording's audio without a loss inside: file seconds a..b at clock c.
struct Stretch {
  const Recording* recording = nullptr;
  double fileStart = 0, fileEnd = 0, clockStart = 0;
  double ClockEnd() const { return clockStart + (fileEnd - fileStart); }
  double ClockOf(double fileTime) const { return clockStart + (fileTime - fileStart); }
};

std::vector<Stretch> Stretches(const Archive& archive) {
  std::vector<Stretch> stretches;
  for (const Recording& r : archive.recordings) {
    if (!r.index) continue;
    double lost = 0;
    double audio = r.seconds;
    for (const Loss& loss : r.losses) audio -= loss.seconds;
    double from = 0;
    for (const Loss& loss : r.losses) {
      stretches.push_back({&r, from, std::min(loss.fileSeconds, audio), r.start + from + lost});
      lost += loss.seconds;
      from = std::min(loss.fileSeconds, audio);
    }
    stretches.push_back({&r, from, audio, r.start + from + lost});
  }
  std::stable_sort(stretches.begin(), stretches.end(),
                   [](const Stretch& a, const Stretch& b) { return a.clockStart < b.clockStart; });
  return stretches;
}

std::string GapReason(const Stretch* previous, const Stretch& next, bool sameRecording) {
  if (sameRecording) {
    for (const Loss& loss : previous->recording->losses) {
      if (std::fabs(loss.fileSeconds - previous->fileEnd) < 1e-6) {
        return loss.kind == "overrun" ? "audio lost (input overrun)" : "audio lost (device gap)";
      }
    }
    return "audio lost";
  }
  (void)next;
  if (previous == nullptr) return "no recording";
  const std::string& why = previous->recording->endReason;
  if (why == "silence") return "paused on silence after " + previous->recording->file;
  if (why == "stop") return "logger stopped after " + previous->recording->file;
  if (why == "low-space") return "stopped for low disk space after " + previous->recording->file;
  if (why == "encoder-failed") return "encoder failed in " + previous->recording->file;
  if (why == "window" || why == "mode") return "recording switched off after " + previous->recording->file;
  if (why.empty()) return "no recording after " + previous->recording->file;
  return "no recording after " + previous->recording->file + " (" + why + ")";
}

std::string LocalText(double time, const char* pattern) {
  const std::time_t seconds = static_cast<std::time_t>(std::floor(time + 0.0005));
  std::tm local{};
  localtime_r(&seconds, &local);
  std::ostringstream text;
  text << std::put_time(&local, pattern);
  return text.str();
}

}  // namespace

names::DayName LocalDay(double time) {
  const std::time_t seconds = static_cast<std::time_t>(std::floor(time));
  std::tm local{};
  localtime_r(&seconds, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

names::DayName DayBefore(const names::DayName& day) {
  std::tm when{};
  when.tm_year = day.year - 1900;
  when.tm_mon = day.month - 1;
  when.tm_mday = day.day - 1;
  when.tm_hour = 12;
  when.tm_isdst = -1;
  std::mktime(&when);
  return {when.tm_year + 1900, when.tm_mon + 1, when.tm_mday};
}

namespace {

constexpr std::size_t kMaxHead = 65536;

// The bytes of a file before its first audio frame, or nothing when they are too many to keep.
std::optional<std::string> Head(const std::string& path, const Mp3Index& index) {
  const std::uint64_t length = index.frames.empty() ? index.scannedTo : index.frames.front().offset;
  if (length > kMaxHead) return std::nullopt;
  std::string head(static_cast<std::size_t>(length), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t got = length > 0 ? pread(fd, head.data(), head.size(), 0) : 0;
  ::close(fd);
  if (got != static_cast<ssize_t>(head.size())) return std::nullopt;
  return head;
}

}  // namespace

std::shared_ptr<const Mp3Index> IndexCache::Index(const std::string& path) {
  const auto status = [&path](Entry& entry) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    entry.bytes = info.st_size;
    entry.changedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    entry.inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
  };
  // The cached entry of the file as it is now, or (grown) the one it was before.
  const auto known = [&](const Entry& now, Entry* grown) -> std::shared_ptr<const Mp3Index> {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(path);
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
  if (!status(now)) return std::make_shared<const Mp3Index>(ScanMp3(path));
  if (auto index = known(now, &before)) return index;
  std::shared_ptr<const Mp3Index> index;
  // A file being written keeps its first bytes (until the encoder rewrites its Info frame at the end).
  if (before.index && before.index->ok && Head(path, *before.index) == before.head)
    index = std::make_shared<const Mp3Index>(ScanMp3Growth(path, *before.index));
  else
    index = std::make_shared<const Mp3Index>(ScanMp3(path));
  // Kept under the size and time from before the scan: the scan covered at least
  // those bytes, and the next look at a file still being written scans on from it.
  if (const std::optional<std::string> head = Head(path, *index); head && index->ok) {
    now.head = *head;
    now.index = index;
    Keep(path, std::move(now));
  }
  return index;
}

void IndexCache::Keep(const std::string& path, Entry entry) {
  std::lock_guard lock(mutex_);
  entry.used = ++uses_;
  const std::size_t frames = entry.index->frames.size();
  if (const auto old = entries_.find(path); old != entries_.end()) {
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
  entries_[path] = std::move(entry);
}

std::size_t IndexCache::FramesHeld() {
  std::lock_guard lock(mutex_);
  return frames_;
}

Archive LoadDays(const std::string& logFolder, const names::DayName& firstDay, const names::DayName& lastDay,
                 bool scanFiles, IndexCache* cache) {
  Archive archive;
  for (const std::string& entry : ListFolder(logFolder)) {
    const auto day = names::ParseDayFolderName(entry);
    if (!day || Key(*day) < Key(firstDay) || Key(lastDay) < Key(*day)) continue;
    if (!IsReal(WithSlash(logFolder) + entry, true)) continue;
    LoadDay(logFolder, entry, *day, scanFiles, cache, archive);
  }
  std::stable_sort(archive.recordings.begin(), archive.recordings.end(),
                   [](const Recording& a, const Recording& b) { return a.start < b.start; });
  return archive;
}

Plan PlanClip(const Archive& archive, double from, double to, bool fill) {
  Plan plan;
  const std::vector<Stretch> stretches = Stretches(archive);
  double now = from;  // the clock time the output has reached
  Output* output = nullptr;
  const Stretch* previous = nullptr;

  const auto startOutput = [&](const Recording& like) {
    plan.outputs.push_back({like.index->format, like.index, {}, now, now});
    output = &plan.outputs.back();
  };
  const auto addSilence = [&](double until, const std::string& reason) {
    const double frame = output->like->FrameSeconds();
    const auto count = static_cast<std::size_t>(std::max(0.0, std::floor((until - now) / frame + 0.5)));
    if (count == 0) return;
    const double seconds = static_cast<double>(count) * frame;
    output->pieces.push_back({true, nullptr, 0, count, now, seconds, reason});
    now += seconds;
    output->clockEnd = now;
  };

  for (const Stretch& s : stretches) {
    const Mp3Index& index = *s.recording->index;
    const double frame = index.FrameSeconds();
    if (now + frame / 2 > to) break;
    if (s.ClockEnd() <= now + frame / 2) continue;  // wholly before the output's end
    if (s.clockStart - now >= frame / 2) {
      // A stretch without audio up to this one.
      const double until = std::min(s.clockStart, to);
      const std::string reason = GapReason(previous, s, previous != nullptr && previous->recording == s.recording);
      if (output == nullptr && fill) startOutput(*s.recording);
      if (fill && output != nullptr) {
        addSilence(until, reason);
      } else if (output != nullptr) {
        plan.notes.push_back("left out " + std::to_string(std::lround(until - now)) + " s without audio (" + reason +
                             ")");
      }
      if (!fill) now = until;
      if (now + frame / 2 > to) break;
    }
    if (output == nullptr || !(output->format == index.format) ||
        output->like->samplesPerFrame != index.samplesPerFrame) {
      if (output != nullptr && !output->pieces.empty()) {
        plan.notes.push_back("the format changes to " + FormatText(index.format) + " at " + journal::FormatTime(now) +
                             ": the rest goes to the next file");
      }
      if (output == nullptr || !output->pieces.empty()) startOutput(*s.recording);
      output->format = index.format;
      output->like = s.recording->index;
    }
    // The frame whose start is nearest the output's clock, then every frame whose
    // middle lies inside the stretch and before the end asked for.
    const double rate = index.format.sampleRate;
    const double fileTime = s.fileStart + (now - s.clockStart);
    const auto frameStart = [&](long long k) {
      return (static_cast<double>(k) * index.samplesPerFrame - index.LeadSamples()) / rate;
    };
    long long k = std::llround((fileTime * rate + index.LeadSamples()) / index.samplesPerFrame);
    k = std::clamp<long long>(k, 0, static_cast<long long>(index.frames.size()));
    Piece piece{false, s.recording, static_cast<std::size_t>(k), 0, now, 0, {}};
    while (static_cast<std::size_t>(k) < index.frames.size() && frameStart(k) + frame / 2 < s.fileEnd &&
           now + frame / 2 <= to) {
      ++piece.frameCount;
      ++k;
      now += frame;
    }
    if (piece.frameCount > 0) {
      piece.seconds = static_cast<double>(piece.frameCount) * frame;
      output->pieces.push_back(piece);
      output->clockEnd = now;
      previous = &s;
    }
  }
  if (output != nullptr && fill && now + output->like->FrameSeconds() / 2 <= to) {
    addSilence(to, GapReason(previous, {}, false));
  }
  // An output of silence alone (the range held no audio) is no clip.
  std::erase_if(plan.outputs, [](const Output& o) {
    return std::none_of(o.pieces.begin(), o.pieces.end(), [](const Piece& p) { return !p.silence; });
  });
  return plan;
}

std::vector<std::string> OutputPaths(const std::string& requested, std::size_t count) {
  std::vector<std::string> paths;
  const std::size_t slash = requested.rfind('/');
  const std::size_t dot = requested.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExtension ? requested.substr(0, dot) : requested;
  const std::string extension = hasExtension ? requested.substr(dot) : ".mp3";
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0) {
      paths.push_back(requested);
      continue;
    }
    std::string path = stem;
    path += '-';
    path += std::to_string(i + 1);
    path += extension;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::string ClipTitle(double from, double to) {
  return "Clip:_" + LocalText(from, "%Y-%m-%d_%H-%M-%S") + "_to_" + LocalText(to, "%H-%M-%S");
}

std::string DefaultClipName(double from, double to) {
  return "Clip_" + LocalText(from, "%Y-%m-%d_%H-%M-%S") + "_to_" + LocalText(to, "%H-%M-%S") + ".mp3";
}

namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Copies a chunk of a recording's bytes, a megabyte at a time.
bool CopyChunk(int out, const Chunk& chunk, std::string& error) {
  const int in = ::open(chunk.source->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    error = "cannot read " + chunk.source->path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(chunk.size, 1u << 20));
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < chunk.size;) {
    const std::size_t size = std::min<std::uint64_t>(buffer.size(), chunk.size - done);
    if (::pread(in, buffer.data(), size, static_cast<off_t>(chunk.begin + done)) != static_cast<ssize_t>(size)) {
      error = "cannot read " + chunk.source->path + " (it changed while the clip was cut)";
      ok = false;
    } else if (!WriteAll(out, buffer.data(), size)) {
      error = std::string("cannot write the clip: ") + std::strerror(errno);
      ok = false;
    }
    done += size;
  }
  ::close(in);
  return ok;
}

WriteOutcome WriteOne(const Output& output, int fd, const std::string& title) {
  for (const Chunk& chunk : RenderOutput(output, title)) {
    std::string error;
    if (chunk.source != nullptr) {
      if (!CopyChunk(fd, chunk, error)) return {false, error};
      continue;
    }
    // Repeated frames go out a few hundred at a time.
    const std::uint64_t batch =
        std::clamp<std::uint64_t>((64u << 10) / std::max<std::size_t>(chunk.bytes.size(), 1), 1, chunk.repeat);
    std::vector<std::uint8_t> run;
    for (std::uint64_t i = 0; i < batch; ++i) run.insert(run.end(), chunk.bytes.begin(), chunk.bytes.end());
    for (std::uint64_t done = 0; done < chunk.repeat; done += batch) {
      const std::size_t count = std::min(batch, chunk.repeat - done) * chunk.bytes.size();
      if (!WriteAll(fd, run.data(), count)) {
        return {false, std::string("cannot write the clip: ") + std::strerror(errno)};
      }
    }
  }
  if (::fsync(fd) != 0) return {false, std::string("cannot write the clip: ") + std::strerror(errno)};
  return {true, {}};
}

}  // namespace

std::vector<Chunk> RenderOutput(const Output& output, const std::string& title) {
  const std::vector<std::uint8_t> silent = SilentFrame(*output.like);
  std::vector<std::uint32_t> sizes;
  bool constant = true;
  for (const Piece& piece : output.pieces) {
    for (std::size_t i = 0; i < piece.frameCount; ++i) {
      const std::uint32_t size = piece.silence ? static_cast<std::uint32_t>(silent.size())
                                               : piece.source->index->frames[piece.firstFrame + i].size;
      sizes.push_back(size);
    }
    if (!piece.silence && !(piece.source->index->format == output.format)) constant = false;
  }
  std::vector<Chunk> chunks;
  chunks.push_back({Id3Tag({{"TIT2", title},
                            {"TALB", kAlbumName},
                            {"TPE1", "Date:_" + LocalText(output.clockStart, "%Y-%m-%d")},
                            {"TYER", LocalText(output.clockStart, "%Y")}},
                           kStationWebAddress)});
  chunks.push_back({InfoFrame(*output.like, sizes, constant)});
  for (const Piece& piece : output.pieces) {
    if (piece.silence) {
      chunks.push_back({silent, piece.frameCount});
      continue;
    }
    // One chunk per run of adjacent frames (damaged bytes skipped in the index break a run).
    const std::vector<Mp3Index::Frame>& frames = piece.source->index->frames;
    const std::size_t end = piece.firstFrame + piece.frameCount;
    for (std::size_t k = piece.firstFrame; k < end;) {
      std::size_t last = k;
      while (last + 1 < end && frames[last + 1].offset == frames[last].offset + frames[last].size) ++last;
      chunks.push_back(
          {{}, 1, piece.source, frames[k].offset, frames[last].offset + frames[last].size - frames[k].offset});
      k = last + 1;
    }
  }
  return chunks;
}

WriteOutcome WritePlan(const Plan& plan, const std::vector<std::string>& paths, const std::string& title, bool force) {
  for (const std::string& path : paths) {
    struct stat info {};
    if (!force && ::lstat(path.c_str(), &info) == 0) {
      return {false, path + " exists; give --force to replace it"};
    }
  }
  std::vector<std::string> temps;
  const auto removeTemps = [&temps] {
    for (const std::string& temp : temps) ::unlink(temp.c_str());
  };
  for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
    const std::size_t slash = paths[i].rfind('/');
    const std::string folder = slash == std::string::npos ? "" : paths[i].substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? paths[i] : paths[i].substr(slash + 1);
    std::string temp = folder;
    temp += '.';
    temp += base;
    temp += ".partXXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
      removeTemps();
      return {false, "cannot write " + paths[i] + ": " + std::strerror(errno)};
    }
    temps.push_back(temp);
    ::fchmod(fd, 0644);
    WriteOutcome outcome = WriteOne(plan.outputs[i], fd, title);
    if (::close(fd) != 0 && outcome.ok)
      outcome = {false, std::string("cannot write the clip: ") + std::strerror(errno)};
    if (!outcome.ok) {
      removeTemps();
      outcome.error = paths[i] + ": " + outcome.error;
      return outcome;
    }
  }
  for (std::size_t i = 0; i < temps.size(); ++i) {
    if (::rename(temps[i].c_str(), paths[i].c_str()) != 0) {
      const std::string error = "cannot write " + paths[i] + ": " + std::strerror(errno);
      removeTemps();  // those renamed already are complete clips and stay
      return {false, error};
    }
  }
  return {true, {}};
}

}  // namespace clip
