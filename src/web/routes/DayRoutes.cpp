// The days held, a day's timeline and the live recording, as JSON.
#include <cmath>

#include "journal/AlertLog.h"
#include "storage/RecordingNames.h"
#include "state/Json.h"
#include "web/FolderCatalog.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

const char* KindName(StretchKind kind) {
  switch (kind) {
    case StretchKind::Recorded:
      return "recorded";
    case StretchKind::Pause:
      return "pause";
    case StretchKind::Loss:
      return "loss";
    case StretchKind::Off:
      return "off";
  }
  return "off";
}

void WriteNow(json::Writer& out, const LiveStatus& now) {
  out.BeginObject()
      .Field("writing", now.writing)
      .Field("day", now.day)
      .Field("file", now.file)
      .Field("title", now.title)
      .Field("lastEndMs", now.lastCompletedEndMs)
      .Field("nowMs", NowMs())
      .EndObject();
}

// Where a stretch lies on the clock and, for audio, in which recording and where in it.
void WritePlace(json::Writer& out, const Stretch& stretch) {
  out.Field("startMs", stretch.startMs)
      .Field("endMs", stretch.endMs)
      .Field("file", stretch.file)
      .Field("folder", stretch.folder)
      .Field("offsetMs", stretch.fileOffsetMs);
}

// A day's five totals, as both the list of days and a day's timeline give them.
void WriteTotals(json::Writer& out, const DayTotals& totals) {
  out.Field("secondsRecorded", totals.secondsRecorded)
      .Field("secondsLost", totals.secondsLost)
      .Field("secondsPaused", totals.secondsPaused)
      .Field("secondsOff", totals.secondsOff)
      .Field("losses", totals.losses);
}

}  // namespace

http::Response DaysJson(const Context& context, const http::Request&) {
  json::Writer out;
  out.BeginObject().Field("channel", context.channel).Key("days").BeginArray();
  for (const DaySummary& day : context.catalog.Days()) {
    // "seconds" as before, beside the totals as a day's timeline names them.
    out.BeginObject().Field("day", day.day).Field("seconds", day.secondsRecorded);
    WriteTotals(out, day);
    out.EndObject();
  }
  out.EndArray().Key("now");
  WriteNow(out, context.catalog.Now());
  out.EndObject();
  return JsonReply(out.Text());
}

http::Response DayJson(const Context& context, const http::Request& request) {
  const std::string& day = request.segments[2];
  if (!names::ParseDayFolderName(day)) return http::Text(400, "Not a day: yyyy-mm-dd");
  const std::optional<DayTimeline> timeline = context.catalog.Timeline(day);
  if (!timeline) return http::Text(404, "No recordings that day");
  json::Writer out;
  out.BeginObject()
      .Field("day", timeline->day)
      .Field("startMs", timeline->startMs)
      .Field("endMs", timeline->endMs)
      .Field("channel", context.channel);
  WriteTotals(out, *timeline);
  out.Key("offsets").BeginArray();
  for (const OffsetChange& change : timeline->offsets)
    out.BeginObject().Field("atMs", change.atMs).Field("minutes", change.offsetMinutes).EndObject();
  out.EndArray().Key("stretches").BeginArray();
  for (const Stretch& stretch : timeline->stretches) {
    out.BeginObject().Field("kind", std::string(KindName(stretch.kind)));
    WritePlace(out, stretch);
    out.EndObject();
  }
  // What the stream said it played, and the audio recorded under each title.
  out.EndArray().Key("titles").BeginArray();
  for (const TitleRun& run : timeline->titles) {
    out.BeginObject().Field("title", run.title).Field("startMs", run.startMs).Field("endMs", run.endMs).Key("pieces").BeginArray();
    for (const Stretch& piece : run.pieces) {
      out.BeginObject();
      WritePlace(out, piece);
      out.EndObject();
    }
    out.EndArray().EndObject();
  }
  // The alerts the logger raised that day (its alerts files), for the timeline.
  out.EndArray().Key("alerts").BeginArray();
  for (const journal::Alert& alert :
       journal::ReadAlertsBetween(context.folder.Path() + "/", static_cast<double>(timeline->startMs) / 1000.0,
                                  static_cast<double>(timeline->endMs) / 1000.0))
    out.BeginObject()
        .Field("atMs", static_cast<std::int64_t>(std::llround(alert.time * 1000)))
        .Field("sinceMs", static_cast<std::int64_t>(std::llround(alert.since * 1000)))
        .Field("event", alert.event)
        .Field("clears", alert.clears)
        .Field("text", alert.text)
        .EndObject();
  out.EndArray().Key("now");
  WriteNow(out, context.catalog.Now());
  out.EndObject();
  return JsonReply(out.Text());
}

http::Response NowJson(const Context& context, const http::Request&) {
  json::Writer out;
  WriteNow(out, context.catalog.Now());
  return JsonReply(out.Text());
}

}  // namespace web::routes
