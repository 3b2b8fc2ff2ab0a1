// Timeline and clips of a log folder from file names and MP3 frames.
#include "web/FolderArchive.h"

#include <sys/stat.h>

#include <algorithm>

#include "web/LocalTime.h"

namespace web {

std::optional<Mp3Layout> FolderArchive::Layout(const std::string& day, const RecordingFile& file, bool full) {
  const auto key = std::make_tuple(day, file.name, file.bytes, file.modifiedNs);
  if (!full) {
    std::lock_guard lock(mutex_);
    if (auto found = layouts_.find(key); found != layouts_.end()) return found->second;
  }
  const Descriptor fd = folder_.OpenRecording(day, file.name);
  if (!fd.Valid()) return std::nullopt;
  std::optional<Mp3Layout> layout = ScanMp3(fd.Get(), full);
  if (layout) {
    Mp3Layout summary = *layout;
    summary.frameStarts.clear();
    summary.frameStarts.shrink_to_fit();
    std::lock_guard lock(mutex_);
    if (layouts_.size() > 100000) layouts_.clear();
    layouts_[key] = std::move(summary);
  }
  return layout;
}

std::vector<FolderArchive::Placed> FolderArchive::Place(const std::string& day, bool full) {
  std::vector<Placed> placed;
  const std::optional<names::DayName> date = names::ParseDayFolderName(day);
  if (!date) return placed;
  for (const RecordingFile& file : folder_.Recordings(day)) {
    const std::optional<std::int64_t> start =
        LocalToMs(date->year, date->month, date->day, file.time.hour, file.time.minute, file.time.second);
    const std::optional<Mp3Layout> layout = Layout(day, file, full);
    if (!start || !layout) continue;
    placed.push_back({file, *start, *start + static_cast<std::int64_t>(layout->Seconds() * 1000.0)});
  }
  return placed;
}

std::vector<DaySummary> FolderArchive::Days() {
  std::vector<DaySummary> days;
  std::vector<std::string> names = folder_.Days();
  std::reverse(names.begin(), names.end());
  for (const std::string& day : names) {
    DaySummary summary{day, 0};
    for (const Placed& recording : Place(day, false))
      summary.secondsRecorded += static_cast<double>(recording.endMs - recording.startMs) / 1000.0;
    days.push_back(summary);
  }
  return days;
}

std::optional<DayTimeline> FolderArchive::Timeline(const std::string& day) {
  const std::optional<names::DayName> date = names::ParseDayFolderName(day);
  if (!date) return std::nullopt;
  const std::vector<std::string> held = folder_.Days();
  if (!std::binary_search(held.begin(), held.end(), day)) return std::nullopt;
  DayTimeline timeline;
  timeline.day = day;
  timeline.startMs = DayStartMs(*date);
  timeline.endMs = DayEndMs(*date);
  timeline.offsets.push_back({timeline.startMs, OffsetMinutesAt(timeline.startMs)});
  for (std::int64_t at = timeline.startMs + 900000; at < timeline.endMs; at += 900000)
    if (const int offset = OffsetMinutesAt(at); offset != timeline.offsets.back().offsetMinutes)
      timeline.offsets.push_back({at, offset});

  // Nothing is said about the time still to come today.
  const std::int64_t until = std::min(timeline.endMs, NowMs());
  std::int64_t covered = timeline.startMs;
  for (const Placed& recording : Place(day, false)) {
    const std::int64_t start = std::max(recording.startMs, covered);
    const std::int64_t end = std::min(recording.endMs, timeline.endMs);
    if (end <= start) continue;
    if (start > covered) timeline.stretches.push_back({StretchKind::Off, covered, start, "", 0});
    timeline.stretches.push_back({StretchKind::Recorded, start, end, recording.file.name, start - recording.startMs});
    timeline.secondsRecorded += static_cast<double>(end - start) / 1000.0;
    covered = end;
  }
  if (until > covered) timeline.stretches.push_back({StretchKind::Off, covered, until, "", 0});
  return timeline;
}

LiveStatus FolderArchive::Now() {
  LiveStatus status;
  const std::vector<std::string> days = folder_.Days();
  // The two newest days: a recording runs past midnight in yesterday's folder.
  std::vector<std::pair<std::string, Placed>> recent;
  for (std::size_t i = days.size() > 2 ? days.size() - 2 : 0; i < days.size(); ++i)
    for (Placed& placed : Place(days[i], false)) recent.emplace_back(days[i], std::move(placed));
  std::stable_sort(recent.begin(), recent.end(),
                   [](const auto& a, const auto& b) { return a.second.startMs < b.second.startMs; });
  if (!recent.empty() && NowMs() - recent.back().second.file.modifiedNs / 1000000 < kWritingWindowMs) {
    status.writing = true;
    status.day = recent.back().first;
    status.file = recent.back().second.file.name;
    recent.pop_back();
  }
  if (!recent.empty()) status.lastCompletedEndMs = recent.back().second.endMs;
  return status;
}

ClipPlan FolderArchive::Clip(std::int64_t fromMs, std::int64_t toMs) {
  ClipPlan plan;
  if (toMs <= fromMs) {
    plan.result = platform::Result::Failure(1, "TO is not after FROM");
    return plan;
  }
  const std::vector<std::string> held = folder_.Days();
  std::optional<FrameHeader> format;
  for (const std::string& day : held) {
    const names::DayName date = *names::ParseDayFolderName(day);
    // A day folder holds recordings that start on its date and may run past its end.
    if (DayStartMs(date) > toMs || DayEndMs(date) + 86400000 < fromMs) continue;
    for (const Placed& recording : Place(day, false)) {
      if (recording.endMs <= fromMs || recording.startMs >= toMs) continue;
      const std::optional<Mp3Layout> layout = Layout(day, recording.file, true);
      if (!layout || layout->frames == 0) continue;
      if (format && (format->sampleRate != layout->format.sampleRate || format->bitRate != layout->format.bitRate ||
                     format->channels != layout->format.channels)) {
        plan.notes.push_back("left out " + day + "/" + recording.file.name + ": another format");
        continue;
      }
      format = layout->format;
      const double frameMs = 1000.0 * layout->format.samplesPerFrame / layout->format.sampleRate;
      const auto frames = static_cast<std::int64_t>(layout->frameStarts.size());
      const std::int64_t first =
          std::clamp<std::int64_t>(static_cast<std::int64_t>((fromMs - recording.startMs) / frameMs), 0, frames);
      const std::int64_t last =
          std::clamp<std::int64_t>(static_cast<std::int64_t>((toMs - recording.startMs) / frameMs + 0.999), 0, frames);
      if (last <= first) continue;
      const std::int64_t begin = layout->frameStarts[first];
      const std::int64_t end = last == frames ? layout->audioEnd : layout->frameStarts[last];
      const std::int64_t pieceStart = recording.startMs + static_cast<std::int64_t>(first * frameMs);
      const std::int64_t pieceEnd = recording.startMs + static_cast<std::int64_t>(last * frameMs);
      if (plan.pieces.empty()) {
        plan.startMs = pieceStart;
      } else if (pieceStart - plan.endMs > 1000) {
        plan.notes.push_back("joined across a gap of " + std::to_string((pieceStart - plan.endMs) / 1000) + " s");
      }
      plan.endMs = pieceEnd;
      plan.pieces.push_back({"", day, recording.file.name, begin, end});
    }
  }
  if (plan.pieces.empty()) plan.result = platform::Result::Failure(1, "No audio between FROM and TO");
  return plan;
}

}  // namespace web
