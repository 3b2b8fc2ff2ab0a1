// Day folders read into recordings by clock time.
#include "clip/RecordedDays.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <tuple>

#include "clip/IndexCache.h"
#include "journal/Journal.h"
#include "state/Conversions.h"

namespace clip {

namespace {

// The most a capture clock's seconds differ from its rate's (5000 ppm).
constexpr double kLargestDrift = 0.005;


auto Key(const names::DayName& d) { return std::tie(d.year, d.month, d.day); }

// The whole text of an opened file (a journal: some kilobytes a day).
std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The real times a recording's name can stand for (its local time read in the
// zone's rules): one, two in the hour repeated when summer time ends, and the
// instant of the jump for a time the clock skipped.
std::vector<double> NameTimes(const names::DayName& day, const names::RecordingName& name) {
  const conv::LocalReadings readings =
      conv::RealTimesOfLocal({day.year, day.month, day.day, name.hour, name.minute, name.second});
  std::vector<double> times;
  for (const std::time_t t : readings.times) times.push_back(static_cast<double>(t));
  if (times.empty()) times.push_back(static_cast<double>(readings.jump));
  return times;
}

// The journal's story of each file: its start line, its end line, its losses and titles.
struct Story {
  const journal::Event* start = nullptr;
  const journal::Event* end = nullptr;
  std::vector<const journal::Event*> losses;
  std::vector<const journal::Event*> titles;
};

void LoadDay(const std::shared_ptr<const FolderFiles>& files, const std::string& dayName, const names::DayName& day,
             bool scanFiles, IndexCache* cache, RecordedDays& days) {
  const FileDescriptor folder = files->OpenDay(dayName);
  if (!folder.Valid()) return;
  const std::string path = files->Path() + dayName + "/";
  journal::ReadResult journal;
  if (const FileDescriptor fd = FolderFiles::OpenFile(folder.Get(), names::kJournalFileName); fd.Valid())
    journal = journal::ReadText(ReadAll(fd.Get()), path + names::kJournalFileName);
  days.notes.insert(days.notes.end(), journal.notes.begin(), journal.notes.end());

  std::map<std::string, Story> stories;
  for (const journal::Event& event : journal.events) {
    Story& story = stories[event.file];
    switch (event.kind) {
      case journal::EventKind::Start:
        story = Story{&event, nullptr, {}, {}};  // a name used again starts afresh
        break;
      case journal::EventKind::End:
        story.end = &event;
        break;
      case journal::EventKind::Loss:
        story.losses.push_back(&event);
        break;
      case journal::EventKind::Title:
        story.titles.push_back(&event);
        break;
      case journal::EventKind::Hash:  // the digest of the completed file: for the seal and quillop-verify
        break;
    }
  }

  // The recordings in the order of their names' times and suffixes.
  std::vector<std::pair<names::RecordingName, std::string>> entries;
  for (std::string& entry : FolderFiles::List(folder.Get())) {
    const auto name = names::ParseRecordingFileName(entry);
    struct stat info {};
    if (!name || ::fstatat(folder.Get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    entries.emplace_back(*name, std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.hour, a.first.minute, a.first.second, a.first.suffix) <
           std::tie(b.first.hour, b.first.minute, b.first.second, b.first.suffix);
  });

  const std::size_t firstOfDay = days.recordings.size();
  std::vector<std::size_t> unjournaled;  // placed after the journaled ones, by their names
  for (const auto& [name, entry] : entries) {
    Recording recording;
    recording.dayFolder = dayName;
    recording.file = entry;
    recording.path = path + entry;
    const auto story = stories.find(entry);
    recording.journaled = story != stories.end() && story->second.start != nullptr;
    recording.ended = recording.journaled && story->second.end != nullptr;
    std::shared_ptr<const Mp3Index> index;
    if (scanFiles || !recording.ended) {
      index = IndexOf(*files, recording, cache);
      for (std::string& note : IndexNotes(recording, *index)) days.notes.push_back(std::move(note));
      if (!index->ok) continue;
      recording.format = index->format;
    }
    double lostSeconds = 0;
    if (recording.journaled) {
      const journal::Event& start = *story->second.start;
      const double rate = start.sampleRate;
      recording.start = start.time;
      recording.sampleRate = static_cast<int>(start.sampleRate);
      if (!index) recording.format = {static_cast<int>(start.sampleRate), start.channels, start.bitRate};
      recording.startReason = start.reason;
      for (const journal::Event* loss : story->second.losses) {
        const double lengthSeconds = static_cast<double>(loss->lengthFrames) / rate;
        recording.losses.push_back({static_cast<double>(loss->offsetFrames) / rate, lengthSeconds, loss->reason});
        lostSeconds += lengthSeconds;
      }
      std::sort(recording.losses.begin(), recording.losses.end(),
                [](const Loss& a, const Loss& b) { return a.fileSeconds < b.fileSeconds; });
      for (const journal::Event* title : story->second.titles) recording.titles.push_back({title->time, title->title});
      std::stable_sort(recording.titles.begin(), recording.titles.end(),
                       [](const TitleMark& a, const TitleMark& b) { return a.time < b.time; });
    } else {
      recording.start = NameTimes(day, name).front();
      unjournaled.push_back(days.recordings.size());
    }
    if (recording.ended) {
      recording.endReason = story->second.end->reason;
      recording.endFrames = story->second.end->frames;
      const double frameSeconds =
          static_cast<double>(story->second.end->frames) / story->second.start->sampleRate + lostSeconds;
      // The audio lies between the journal's start and end: the times follow the
      // capture clock, whose seconds differ from the rate's by the device's drift.
      // A span that disagrees with the frames by more than any device drifts (a
      // damaged line) leaves the frames' own length.
      const double clockSeconds = story->second.end->time - recording.start;
      recording.seconds = frameSeconds;
      if (frameSeconds > 0 && clockSeconds > 0 && std::fabs(clockSeconds / frameSeconds - 1) <= kLargestDrift) {
        recording.seconds = clockSeconds;
        recording.scale = clockSeconds / frameSeconds;
      }
    } else {
      // No end line (no journal, or the logger stopped hard): the file tells its length.
      recording.seconds = double(index->DecodedSamples()) / index->format.sampleRate + lostSeconds;
    }
    if (scanFiles) recording.index = std::move(index);
    days.recordings.push_back(std::move(recording));
  }

  // A name in the hour the clock passes twice (summer time ends) stands for two
  // times. Without a journal a recording takes the first at which it overlaps no
  // recording placed before it ("02-00-00-1.mp3" after a five-minute
  // "02-00-00.mp3" goes into the second 02:00), and the first when both overlap.
  std::vector<bool> placed(days.recordings.size() - firstOfDay, true);
  for (const std::size_t i : unjournaled) placed[i - firstOfDay] = false;
  for (const std::size_t i : unjournaled) {
    Recording& r = days.recordings[i];
    const std::vector<double> times = NameTimes(day, *names::ParseRecordingFileName(r.file));
    const auto overlaps = [&](double start) {
      for (std::size_t j = firstOfDay; j < days.recordings.size(); ++j) {
        const Recording& other = days.recordings[j];
        if (placed[j - firstOfDay] && start < other.End() - 1 && other.start < start + r.seconds - 1) return true;
      }
      return false;
    };
    const auto free = std::find_if(times.begin(), times.end(), [&](double time) { return !overlaps(time); });
    r.start = free != times.end() ? *free : times.front();
    placed[i - firstOfDay] = true;
  }
}

}  // namespace

std::vector<std::string> IndexNotes(const Recording& recording, const Mp3Index& index) {
  std::vector<std::string> notes = index.notes;
  if (!index.ok) notes.push_back(index.error + "; left out");
  if (index.ok && recording.ended && index.partialTail > 0)
    notes.push_back(recording.path + ": the last " + std::to_string(index.partialTail) +
                    " bytes are an unfinished frame (the encoder stopped inside it); left out");
  return notes;
}

std::shared_ptr<const Mp3Index> IndexOf(const FolderFiles& files, const Recording& recording, IndexCache* cache) {
  if (recording.index) return recording.index;
  if (cache != nullptr) return cache->Index(files, recording.dayFolder, recording.file);
  const FileDescriptor fd = files.OpenFile(recording.dayFolder, recording.file);
  if (!fd.Valid()) {
    auto missing = std::make_shared<Mp3Index>();
    missing->error = "cannot read " + recording.path;
    return missing;
  }
  return std::make_shared<const Mp3Index>(ScanMp3(fd.Get(), recording.path));
}

RecordedDays LoadDays(std::shared_ptr<const FolderFiles> files, const names::DayName& firstDay,
                      const names::DayName& lastDay, bool scanFiles, IndexCache* cache) {
  RecordedDays days;
  if (!files) return days;
  for (const std::string& entry : files->Days()) {
    const auto day = names::ParseDayFolderName(entry);
    if (!day || Key(*day) < Key(firstDay) || Key(lastDay) < Key(*day)) continue;
    LoadDay(files, entry, *day, scanFiles, cache, days);
  }
  std::stable_sort(days.recordings.begin(), days.recordings.end(),
                   [](const Recording& a, const Recording& b) { return a.start < b.start; });
  days.files = std::move(files);
  return days;
}

RecordedDays LoadDays(const std::string& logFolder, const names::DayName& firstDay, const names::DayName& lastDay,
                      bool scanFiles, IndexCache* cache) {
  std::string error;
  RecordedDays days = LoadDays(FolderFiles::Open(logFolder, &error), firstDay, lastDay, scanFiles, cache);
  if (!days.files) days.notes.push_back(error);
  return days;
}

}  // namespace clip
