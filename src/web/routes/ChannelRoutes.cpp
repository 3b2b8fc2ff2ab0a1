// The channels as a whole: /api/channels (each channel's state now, the
// wall's tiles read it) and the wall, the start page of a server of many channels.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include "clip/ClipTime.h"
#include "journal/AlertLog.h"
#include "journal/Journal.h"
#include "loudness/Figures.h"
#include "storage/RecordingNames.h"
#include "web/FolderCatalog.h"
#include "state/Json.h"
#include "web/Pages.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

// Gaps shorter than this between recordings (a split) don't end a run of writing.
constexpr std::int64_t kSplitGapMs = 5000;

// When the run of recording that reaches now began: back through today's
// stretches (and yesterday's, when it began before midnight).
std::int64_t WritingSince(Catalog& catalog, const DayTimeline& today) {
  std::int64_t since = 0;
  std::optional<DayTimeline> before;
  const DayTimeline* day = &today;
  for (int days = 0; days < 2; ++days) {
    for (auto s = day->stretches.rbegin(); s != day->stretches.rend(); ++s) {
      const bool gap = s->kind == StretchKind::Pause || s->kind == StretchKind::Off;
      // The time after the audio written so far (lame's buffer, a file placed by its name) is still writing.
      if (gap && days == 0 && since == 0) continue;
      if (gap && s->endMs - s->startMs >= kSplitGapMs) return since;
      if (s->kind == StretchKind::Recorded) since = s->startMs;  // a loss inside a file is still writing
    }
    if (since != day->startMs || days == 1) return since;
    before = catalog.Timeline(names::DayText(names::DayBefore(*names::ParseDayFolderName(day->day))));
    if (!before) return since;
    day = &*before;
  }
  return since;
}

// The level now: the newest step of today's loudness figures, read from the
// file's last few KB (never the whole day's), when it is at most 5 s old.
struct LevelNow {
  double lufs = loudness::kNoLevel;  // of the step (about 0.1 s)
  double peak = loudness::kNoLevel;  // dBFS, the louder channel's
  std::int64_t atMs = 0;
};
std::optional<LevelNow> ReadLevel(const clip::FolderFiles& files, const std::string& day, std::int64_t nowMs) {
  constexpr std::size_t kTail = 4096;  // several frames of ten steps
  const clip::FileDescriptor folder = files.OpenDay(day);
  if (!folder.Valid()) return std::nullopt;
  const clip::FileDescriptor file(::openat(folder.Get(), loudness::kFiguresFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.Valid()) return std::nullopt;
  const off_t size = ::lseek(file.Get(), 0, SEEK_END);
  if (size <= 0) return std::nullopt;
  std::string tail(static_cast<std::size_t>(std::min<off_t>(size, kTail)), '\0');
  const ssize_t got = ::pread(file.Get(), tail.data(), tail.size(), size - static_cast<off_t>(tail.size()));
  if (got <= 0) return std::nullopt;
  tail.resize(static_cast<std::size_t>(got));
  const loudness::Figures figures = loudness::DecodeFigures(tail, loudness::kFiguresFileName);
  if (figures.steps.empty()) return std::nullopt;
  const loudness::Step& step = figures.steps.back();
  LevelNow level;
  level.atMs = std::llround(step.time * 1000);
  if (nowMs - level.atMs > 5000) return std::nullopt;
  level.lufs = loudness::LoudnessOf(step.energy);
  for (int c = 0; c < std::min(step.channels, loudness::kMaxChannels); ++c)
    level.peak = std::max(level.peak, step.samplePeak[c]);
  return level;
}

void TimeField(json::Writer& out, std::string_view name, std::int64_t ms) {
  out.Key(name);
  if (ms > 0) {
    out.String(journal::FormatTime(static_cast<double>(ms) / 1000.0, 0));
  } else {
    out.Null();
  }
}

}  // namespace

std::vector<std::shared_ptr<Channel>> Site::Visible() const {
  std::vector<std::shared_ptr<Channel>> visible;
  for (std::shared_ptr<Channel>& channel : channels.All())
    if (access.May(channel->name) || access.MetricsOnly()) visible.push_back(std::move(channel));
  return visible;
}

http::Response ChannelsJson(const Site& site, const http::Request&) {
  const std::int64_t nowMs = NowMs();
  const std::string today = names::DayText(names::LocalDay(static_cast<double>(nowMs) / 1000.0));
  json::Writer out;
  out.BeginArray();
  for (const std::shared_ptr<Channel>& channel : site.Visible()) {
    const LiveStatus now = channel->catalog.Now();
    const std::optional<DayTimeline> timeline = channel->catalog.Timeline(today);
    const std::int64_t since =
        now.writing ? (timeline ? WritingSince(channel->catalog, *timeline) : 0) : now.lastCompletedEndMs;
    out.BeginObject().Field("name", channel->name).Field("writing", now.writing);
    TimeField(out, "since", since);
    out.Field("since_ms", since)
        .Field("recorded_today_seconds", timeline ? timeline->secondsRecorded : 0.0)
        .Field("lost_today_seconds", timeline ? timeline->secondsLost : 0.0)
        .Field("losses_today", timeline ? timeline->losses : 0)
        .Field("day", now.day)
        .Field("file", now.file)
        .Field("title", now.title)
        .Field("today", today);
    const std::optional<LevelNow> level = ReadLevel(*channel->folder.Files(), today, nowMs);
    out.Key("level");
    if (level && level->lufs > loudness::kNoLevel) {
      out.BeginObject().Field("lufs", std::round(level->lufs * 10) / 10);
      out.Key("peak_dbfs");
      if (level->peak > loudness::kNoLevel) {
        out.Number(std::round(level->peak * 10) / 10);
      } else {
        out.Null();
      }
      out.Field("at_ms", level->atMs).EndObject();
    } else {
      out.Null();
    }
    // The newest alert of the last week's alerts files.
    const std::optional<journal::Alert> alert =
        journal::LastAlert(channel->folder.Path() + "/", static_cast<double>(nowMs) / 1000.0 + 1, 7);
    out.Key("last_alert");
    if (alert) {
      out.BeginObject();
      TimeField(out, "time", std::llround(alert->time * 1000));
      out.Field("time_ms", std::llround(alert->time * 1000))
          .Field("event", alert->event)
          .Field("clears", alert->clears)
          .Field("text", alert->text)
          .EndObject();
    } else {
      out.Null();
    }
    out.EndObject();
  }
  out.EndArray();
  return JsonReply(out.Text());
}

http::Response Wall(const Site&, const http::Request&) {
  return BuiltIn(pages::kWallHtml, "text/html; charset=utf-8");
}

}  // namespace web::routes
