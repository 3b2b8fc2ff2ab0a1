// Days, timelines, the live recording and clips of a log folder from the clip library.
#include "web/FolderCatalog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>

#include "clip/ClipTime.h"
#include "journal/Journal.h"

namespace web {
namespace {

std::int64_t Ms(double seconds) { return std::llround(seconds * 1000.0); }

// When a recording last changed, looked up through the folder's descriptors.
std::int64_t ChangedMs(const clip::FolderFiles& files, const clip::Recording& r) {
  const clip::FileDescriptor day = files.OpenDay(r.dayFolder);
  struct stat info {};
  if (!day.Valid() || ::fstatat(day.Get(), r.file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// The audio of a recording and its losses as stretches of clock time.
void Place(const clip::Recording& r, std::vector<Stretch>& out) {
  double fileAt = 0;  // seconds of audio in the file so far
  double clockAt = r.start;
  double audio = r.seconds;
  for (const clip::Loss& loss : r.losses) audio -= loss.seconds;
  for (const clip::Loss& loss : r.losses) {
    const double until = std::clamp(loss.fileSeconds, fileAt, audio);
    out.push_back(
        {StretchKind::Recorded, Ms(clockAt), Ms(clockAt + until - fileAt), r.file, Ms(fileAt), r.dayFolder});
    clockAt += until - fileAt;
    fileAt = until;
    out.push_back({StretchKind::Loss, Ms(clockAt), Ms(clockAt + loss.seconds), r.file, Ms(fileAt), r.dayFolder});
    clockAt += loss.seconds;
  }
  out.push_back({StretchKind::Recorded, Ms(clockAt), Ms(clockAt + audio - fileAt), r.file, Ms(fileAt), r.dayFolder});
}

// What the time between two recordings was: a pause when the logger waited for sound.
StretchKind GapKind(const clip::Recording* before, const clip::Recording* after) {
  if (before != nullptr && before->ended && before->endReason == "silence") return StretchKind::Pause;
  if (after != nullptr && after->journaled && after->startReason == "sound") return StretchKind::Pause;
  return StretchKind::Off;
}

// The stretches of a timeline's day (startMs to endMs set) from the recordings
// that may reach into it, in start order: the gaps between them told apart, the
// time still to come left out, and the totals of each kind.
void Cover(DayTimeline& timeline, const std::vector<const clip::Recording*>& recordings, std::int64_t nowMs) {
  std::vector<Stretch> placed;
  std::vector<const clip::Recording*> owners;
  for (const clip::Recording* r : recordings) {
    Place(*r, placed);
    owners.resize(placed.size(), r);
  }
  auto add = [&timeline](const Stretch& s) {
    const double seconds = static_cast<double>(s.endMs - s.startMs) / 1000.0;
    switch (s.kind) {
      case StretchKind::Recorded:
        timeline.secondsRecorded += seconds;
        break;
      case StretchKind::Loss:
        timeline.secondsLost += seconds;
        ++timeline.losses;
        break;
      case StretchKind::Pause:
        timeline.secondsPaused += seconds;
        break;
      case StretchKind::Off:
        timeline.secondsOff += seconds;
        break;
    }
    timeline.stretches.push_back(s);
  };
  const std::int64_t until = std::min(timeline.endMs, nowMs);
  std::int64_t covered = timeline.startMs;
  const clip::Recording* previous = nullptr;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    Stretch s = placed[i];
    const clip::Recording* owner = owners[i];
    const std::int64_t start = std::max(s.startMs, covered);
    const std::int64_t end = std::min(s.endMs, timeline.endMs);
    if (end > start) {
      if (start > covered) add({GapKind(previous, owner), covered, start, "", 0, ""});
      if (s.kind == StretchKind::Recorded) s.fileOffsetMs += start - s.startMs;
      s.startMs = start;
      s.endMs = end;
      add(s);
      covered = end;
    }
    previous = owner;
  }
  if (until > covered) add({GapKind(previous, nullptr), covered, until, "", 0, ""});
}

// The titles of recordings (in start order) that ran in [fromMs, toMs): each
// from its line to the next one or its recording's end, over the audio recorded
// under it. A recording that starts where the one before ended (within a second)
// with the title that one ended with goes on with its run.
std::vector<TitleRun> TitleRuns(const std::vector<const clip::Recording*>& recordings, std::int64_t fromMs,
                                std::int64_t toMs) {
  constexpr std::int64_t kJoinMs = 1000;
  std::vector<TitleRun> runs;
  for (const clip::Recording* r : recordings) {
    if (r->titles.empty()) continue;
    std::vector<Stretch> placed;
    Place(*r, placed);
    for (std::size_t i = 0; i < r->titles.size(); ++i) {
      const std::int64_t start = Ms(std::max(r->titles[i].time, r->start));
      const std::int64_t end = Ms(i + 1 < r->titles.size() ? std::min(r->titles[i + 1].time, r->End()) : r->End());
      if (end <= start) continue;
      std::vector<Stretch> pieces;
      for (const Stretch& s : placed) {
        const std::int64_t from = std::max(s.startMs, start), to = std::min(s.endMs, end);
        if (s.kind != StretchKind::Recorded || to <= from) continue;
        pieces.push_back({StretchKind::Recorded, from, to, s.file, s.fileOffsetMs + (from - s.startMs), s.folder});
      }
      if (!runs.empty() && runs.back().title == r->titles[i].title && std::abs(start - runs.back().endMs) <= kJoinMs) {
        runs.back().endMs = std::max(runs.back().endMs, end);
        runs.back().pieces.insert(runs.back().pieces.end(), pieces.begin(), pieces.end());
      } else {
        runs.push_back({r->titles[i].title, start, end, std::move(pieces)});
      }
    }
  }
  std::erase_if(runs, [&](const TitleRun& run) { return run.endMs <= fromMs || run.startMs >= toMs; });
  return runs;
}

std::vector<const clip::Recording*> ByStart(const clip::RecordedDays& days) {
  std::vector<const clip::Recording*> recordings;
  for (const clip::Recording& r : days.recordings) recordings.push_back(&r);
  std::stable_sort(recordings.begin(), recordings.end(),
                   [](const clip::Recording* a, const clip::Recording* b) { return a->start < b->start; });
  return recordings;
}

// A day's bounds, local midnight to midnight, with nothing in it yet.
DayTimeline EmptyTimeline(const std::string& day, const names::DayName& date) {
  DayTimeline timeline;
  timeline.day = day;
  timeline.startMs = Ms(clip::DayStart(date));
  timeline.endMs = Ms(clip::DayEnd(date));
  return timeline;
}

}  // namespace

std::int64_t TitleRun::LostMs() const {
  std::int64_t heard = 0;
  for (const Stretch& piece : pieces) heard += piece.endMs - piece.startMs;
  return std::max<std::int64_t>(0, endMs - startMs - heard);
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// A file's size and change time, appended to a stamp (-1s for none).
void AddStamp(std::vector<std::int64_t>& stamp, int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    stamp.insert(stamp.end(), {-1, -1, -1});
    return;
  }
  stamp.insert(stamp.end(), {static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                             static_cast<std::int64_t>(info.st_mtim.tv_nsec)});
}

// Whether every file of a stamp last changed before `ns` (Unix nanoseconds). A
// file that changed since a load began may hold more than the load read: what
// was made from it is not kept. (`ns` is taken a little early: a file system's
// change times lag the clock by up to a tick.)
bool ChangedBefore(const std::vector<std::int64_t>& stamp, std::int64_t ns) {
  for (std::size_t i = 0; i + 2 < stamp.size(); i += 3)
    if (stamp[i] < 0 || stamp[i + 1] * 1000000000 + stamp[i + 2] >= ns) return false;
  return true;
}

std::int64_t LoadBeginsNs() { return (NowMs() - 20) * 1000000; }

}  // namespace

std::vector<std::int64_t> FolderCatalog::DayStamp(const std::string& day) const {
  std::vector<std::int64_t> stamp;
  const clip::FileDescriptor folder = folder_.Files()->OpenDay(day);
  if (!folder.Valid()) return {-2};
  AddStamp(stamp, folder.Get(), ".");
  AddStamp(stamp, folder.Get(), "journal.tsv");
  return stamp;
}

std::vector<std::int64_t> FolderCatalog::Stamp(const names::DayName& first, const names::DayName& last) const {
  std::vector<std::int64_t> stamp;
  const std::string from = names::DayText(first), to = names::DayText(last);
  for (const std::string& name : folder_.Days())
    if (from <= name && name <= to) {
      const std::vector<std::int64_t> day = DayStamp(name);
      stamp.insert(stamp.end(), day.begin(), day.end());
    }
  return stamp;
}

std::vector<std::int64_t> FolderCatalog::OpenStamp(const clip::RecordedDays& days) const {
  std::vector<std::pair<std::string, std::string>> open;
  for (const clip::Recording& r : days.recordings)
    if (!r.ended) open.emplace_back(r.dayFolder, r.file);
  return FilesStamp(open);
}

std::vector<std::int64_t> FolderCatalog::FilesStamp(const std::vector<std::pair<std::string, std::string>>& files) const {
  std::vector<std::int64_t> stamp;
  for (const auto& [day, file] : files) {
    const clip::FileDescriptor folder = folder_.Files()->OpenDay(day);
    if (folder.Valid()) {
      AddStamp(stamp, folder.Get(), file.c_str());
    } else {
      stamp.insert(stamp.end(), {-1, -1, -1});
    }
  }
  return stamp;
}

std::shared_ptr<const clip::RecordedDays> FolderCatalog::Load(const names::DayName& first,
                                                              const names::DayName& last) {
  std::vector<std::int64_t> dayStamp = Stamp(first, last);
  {
    std::lock_guard lock(mutex_);
    for (Loaded& loaded : loads_)
      if (loaded.first == first && loaded.last == last) {
        std::vector<std::int64_t> now = dayStamp;
        const std::vector<std::int64_t> open = OpenStamp(*loaded.days);
        now.insert(now.end(), open.begin(), open.end());
        if (now == loaded.stamp) {
          loaded.used = ++uses_;
          return loaded.days;
        }
      }
  }
  const std::int64_t begins = LoadBeginsNs();
  auto days = std::make_shared<const clip::RecordedDays>(clip::LoadDays(folder_.Files(), first, last, false, &cache_));
  const std::vector<std::int64_t> open = OpenStamp(*days);
  if (!ChangedBefore(open, begins)) return days;
  dayStamp.insert(dayStamp.end(), open.begin(), open.end());
  std::lock_guard lock(mutex_);
  std::erase_if(loads_, [&](const Loaded& l) { return l.first == first && l.last == last; });
  if (loads_.size() >= kLoadsKept)
    loads_.erase(std::min_element(loads_.begin(), loads_.end(),
                                  [](const Loaded& a, const Loaded& b) { return a.used < b.used; }));
  loads_.push_back({first, last, std::move(dayStamp), days, ++uses_});
  return days;
}

std::vector<DaySummary> FolderCatalog::Days() {
  std::vector<DaySummary> days;
  const std::vector<std::string> held = folder_.Days();
  if (held.empty()) return days;
  const std::int64_t now = NowMs();
  const std::string today = names::DayText(names::LocalDay(static_cast<double>(now) / 1000.0));
  // Each day's stamp: its folder and journal, and the day before's (its last recording may run into it).
  std::map<std::string, std::vector<std::int64_t>> stamps;
  std::vector<std::string> stale;
  {
    std::vector<std::int64_t> before;
    for (const std::string& name : held) {
      std::vector<std::int64_t> own = DayStamp(name);
      std::vector<std::int64_t> stamp = own;
      if (!held.empty() && name != held.front()) stamp.insert(stamp.end(), before.begin(), before.end());
      before = std::move(own);
      std::lock_guard lock(mutex_);
      const auto found = summed_.find(name);
      // Today's totals grow with the clock; a day summed while it was today is summed again.
      bool fresh = found != summed_.end() && name < today && found->second.day > name;
      if (fresh) {
        std::vector<std::int64_t> current = stamp;
        const std::vector<std::int64_t> open = FilesStamp(found->second.open);
        current.insert(current.end(), open.begin(), open.end());
        fresh = current == found->second.stamp;
      }
      if (!fresh) stale.push_back(name);
      stamps[name] = std::move(stamp);
    }
  }
  if (!stale.empty()) {
    // The days to sum again, from the day before the first of them, in one load.
    const names::DayName first = names::DayBefore(*names::ParseDayFolderName(stale.front()));
    const names::DayName last = *names::ParseDayFolderName(stale.back());
    const std::int64_t begins = LoadBeginsNs();
    const clip::RecordedDays archive = clip::LoadDays(folder_.Files(), first, last, false, &cache_);
    std::map<std::string, std::vector<const clip::Recording*>> byFolder;
    for (const clip::Recording& r : archive.recordings) byFolder[r.dayFolder].push_back(&r);
    for (const std::string& name : stale) {
      const names::DayName date = *names::ParseDayFolderName(name);
      const std::vector<const clip::Recording*>& before = byFolder[names::DayText(names::DayBefore(date))];
      const std::vector<const clip::Recording*>& own = byFolder[name];
      std::vector<const clip::Recording*> recordings;
      std::merge(before.begin(), before.end(), own.begin(), own.end(), std::back_inserter(recordings),
                 [](const clip::Recording* a, const clip::Recording* b) { return a->start < b->start; });
      DayTimeline timeline = EmptyTimeline(name, date);
      Cover(timeline, recordings, now);
      // The recordings without an end line have their files' lengths: those files are in the stamp too.
      std::vector<std::pair<std::string, std::string>> open;
      for (const clip::Recording* r : recordings)
        if (!r->ended) open.emplace_back(r->dayFolder, r->file);
      std::vector<std::int64_t> stamp = stamps[name];
      const std::vector<std::int64_t> openStamp = FilesStamp(open);
      stamp.insert(stamp.end(), openStamp.begin(), openStamp.end());
      if (!ChangedBefore(openStamp, begins)) stamp.push_back(-3);  // matches no stamp: summed again next time
      std::lock_guard lock(mutex_);
      summed_[name] = {std::move(stamp), timeline, today, std::move(open)};
    }
  }
  std::lock_guard lock(mutex_);
  // Only the days held are kept: a day removed by housekeeping leaves.
  std::erase_if(summed_, [&](const auto& entry) { return stamps.count(entry.first) == 0; });
  for (auto name = held.rbegin(); name != held.rend(); ++name) {
    DaySummary summary;
    static_cast<DayTotals&>(summary) = summed_[*name].totals;  // every held day was summed above
    summary.day = *name;
    days.push_back(std::move(summary));
  }
  return days;
}

std::optional<DayTimeline> FolderCatalog::Timeline(const std::string& day) {
  const std::optional<names::DayName> date = names::ParseDayFolderName(day);
  if (!date) return std::nullopt;
  const std::vector<std::string> held = folder_.Days();
  if (!std::binary_search(held.begin(), held.end(), day)) return std::nullopt;
  DayTimeline timeline = EmptyTimeline(day, *date);
  timeline.offsets.push_back(
      {timeline.startMs, clip::UtcOffsetAt(static_cast<double>(timeline.startMs) / 1000.0) / 60});
  for (std::int64_t at = timeline.startMs + 900000; at < timeline.endMs; at += 900000)
    if (const int offset = clip::UtcOffsetAt(static_cast<double>(at) / 1000.0) / 60;
        offset != timeline.offsets.back().offsetMinutes)
      timeline.offsets.push_back({at, offset});

  // Yesterday's folder too: its last recording may run past midnight.
  const std::shared_ptr<const clip::RecordedDays> archive = Load(names::DayBefore(*date), *date);
  std::vector<const clip::Recording*> recordings;
  for (const clip::Recording& r : archive->recordings) recordings.push_back(&r);
  Cover(timeline, recordings, NowMs());
  timeline.titles = TitleRuns(ByStart(*archive), timeline.startMs, timeline.endMs);
  return timeline;
}

std::vector<TitleRun> FolderCatalog::Titles(std::int64_t fromMs, std::int64_t toMs) {
  if (toMs <= fromMs || folder_.Days().empty()) return {};
  const double from = static_cast<double>(fromMs) / 1000.0, to = static_cast<double>(toMs) / 1000.0;
  // The day before too: a title may run into FROM from a recording begun then.
  const std::shared_ptr<const clip::RecordedDays> archive =
      Load(names::DayBefore(names::LocalDay(from)), names::LocalDay(to));
  return TitleRuns(ByStart(*archive), fromMs, toMs);
}

LiveStatus FolderCatalog::Now() {
  LiveStatus status;
  const std::vector<std::string> held = folder_.Days();
  if (held.empty()) return status;
  // The two newest days: a recording runs past midnight in yesterday's folder.
  const names::DayName newest = *names::ParseDayFolderName(held.back());
  const names::DayName first = held.size() > 1 ? *names::ParseDayFolderName(held[held.size() - 2]) : newest;
  const std::shared_ptr<const clip::RecordedDays> archive = Load(first, newest);
  const std::int64_t now = NowMs();
  for (const clip::Recording& r : archive->recordings) {
    // Open: a start line without its end, or a file without a journal; and still growing.
    if (!r.ended && now - ChangedMs(*folder_.Files(), r) < kWritingWindowMs) {
      status.writing = true;
      status.day = r.dayFolder;
      status.file = r.file;
      status.title = r.titles.empty() ? std::string() : r.titles.back().title;
    } else {
      status.lastCompletedEndMs = std::max(status.lastCompletedEndMs, Ms(r.End()));
    }
  }
  return status;
}

ClipPlan FolderCatalog::Clip(std::int64_t fromMs, std::int64_t toMs) {
  ClipPlan result;
  if (toMs <= fromMs) {
    result.result = platform::Result::Failure(1, "TO is not after FROM");
    return result;
  }
  // The same days, the same plan and the same renderer as quillop-clip.
  const double from = static_cast<double>(fromMs) / 1000.0, to = static_cast<double>(toMs) / 1000.0;
  // Files are indexed (through the cache) as the plan reaches them, not every file of both days.
  auto archive = std::make_shared<clip::RecordedDays>(
      clip::LoadDays(folder_.Files(), names::DayBefore(names::LocalDay(from)), names::LocalDay(to), false, &cache_));
  clip::Plan plan = clip::PlanClip(*archive, from, to, true, &cache_);
  // A span shorter than half a frame holds no frame's middle: the frame or two
  // around its moment are the shortest clip of it there is.
  constexpr double kAround = 0.04;
  if (plan.outputs.empty() && to - from < 2 * kAround) {
    const double middle = (from + to) / 2;
    plan = clip::PlanClip(*archive, middle - kAround, middle + kAround, true, &cache_);
  }
  if (plan.outputs.empty()) {
    result.result = platform::Result::Failure(1, "No audio between FROM and TO");
    return result;
  }
  const clip::Output& output = plan.outputs.front();
  result.bytes = clip::RenderOutput(output, clip::ClipTitle(from, to));
  result.archive = std::move(archive);
  result.startMs = Ms(output.clockStart);
  result.endMs = Ms(output.clockEnd);
  result.notes = plan.notes;
  for (const clip::Piece& piece : output.pieces)
    if (piece.silence)
      result.notes.push_back("filled " + std::to_string(std::lround(piece.seconds)) + " s with silence at " +
                             journal::FormatTime(piece.clockStart) + ": " + piece.reason);
  if (plan.outputs.size() > 1)
    result.notes.push_back("this clip ends where the format changes, at " + journal::FormatTime(output.clockEnd) +
                           "; ask for the rest from there");
  return result;
}

}  // namespace web
