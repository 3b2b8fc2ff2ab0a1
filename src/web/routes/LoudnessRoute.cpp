// /api/loudness?from=&to=&step=: the loudness figures of any stretch of clock time
// (FROM and TO as the clip route reads them), its points at the resolution asked,
// bounded in points and length; /api/loudness/now, the level now; /loudness.js, the day page's loudness; and the
// loudness lines of /metrics.
#include <utility>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "clip/ClipTime.h"
#include "loudness/FiguresReader.h"
#include "web/FolderCatalog.h"
#include "web/LoudnessJson.h"
#include "web/Pages.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

// Answers loudness requests from the figures in the channel's log folder, and supplies names and
// values for the loudness part of /metrics. The JSON handlers check the request, read through the
// folder's open descriptor and leave the formatting to shared helpers. The metric names and values
// come from two separate functions matched only by position, so their order has to stay the same.
// Levels become text here: one not above kNoLevel, or not a number, gives "-Inf", others two
// decimals, such as -23.456 as "-23.46".
std::string PromNumber(double level) {
  if (!(level > loudness::kNoLevel)) return "-Inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", level);
  return text;
}

}  // namespace

http::Response LoudnessData(const Context& context, const http::Request& request) {
  QueryRange range = ReadQueryRange(request);
  if (range.refusal) return std::move(*range.refusal);
  const clip::UserTime& from = range.from;
  const clip::UserTime& to = range.to;
  if (to.time - from.time > kMaxLoudnessSeconds + 1e-6)
    return http::Text(413, "At most " + std::to_string(static_cast<int>(kMaxLoudnessSeconds / 86400)) +
                               " days at a time (quillop-loudness reads longer stretches)");
  // The step depends on the length of the range as well as on the query, so it is chosen only
  // after the range has passed its limit.
  const LoudnessStep step = ChooseLoudnessStep(request.Query("step"), from.time, to.time);
  if (!step.error.empty()) return http::Text(400, step.error);
  const loudness::RangeFigures figures =
      loudness::ReadRange(context.folder.Files()->Descriptor(), from.time, to.time, step.seconds);
  return JsonReply(LoudnessJson(figures, from.time, to.time, step.seconds));
}

http::Response LoudnessNow(const Context& context, const http::Request&) {
  const loudness::LevelNow level =
      loudness::ReadLevelNow(context.folder.Files()->Descriptor(), static_cast<double>(NowMs()) / 1000.0);
  return JsonReply(LevelNowJson(level));
}

http::Response LoudnessScript(const Site&, const http::Request&) {
  return BuiltIn(pages::kLoudnessScript, "text/javascript; charset=utf-8");
}

// The list is static because the metrics handler keeps pointers to these texts. Entry i describes
// value i of LoudnessMetricValues.
const std::vector<MetricName>& LoudnessMetricNames() {
  static const std::vector<MetricName> names = {
      {"quillop_loudness_measuring", "1 while the logger's loudness figures are current (the last 10 s)."},
      {"quillop_loudness_momentary_lufs",
       "Momentary loudness (the last 400 ms, LUFS; -Inf for digital silence); absent while nothing is measured."},
      {"quillop_loudness_short_term_lufs",
       "Short-term loudness (the last 3 s, LUFS; -Inf for digital silence or within 3 s of a break); absent while "
       "nothing is measured."},
      {"quillop_loudness_hour_integrated_lufs",
       "Integrated loudness of the current local hour so far (LUFS, gated as BS.1770; -Inf when no block passed the "
       "gates); absent before any audio this hour."},
  };
  return names;
}

// Gives one text per entry of LoudnessMetricNames. An empty text means the sample is left out,
// which differs from "-Inf", a level that was read but has no finite figure.
std::vector<std::string> LoudnessMetricValues(const LogFolder& folder) {
  const int fd = folder.Files()->Descriptor();
  const double now = static_cast<double>(NowMs()) / 1000.0;
  const loudness::LevelNow level = loudness::ReadLevelNow(fd, now);
  // The current hour of the local clock, from its start to now.
  const auto seconds = static_cast<std::time_t>(std::floor(now));
  std::tm local{};
  localtime_r(&seconds, &local);
  // Takes the minutes and seconds of local time off the present second: at 14:23:45 that is 23 *
  // 60 + 45 = 1425 s, giving 14:00:00. Using local minutes keeps this right in zones offset by
  // half an hour.
  const double hourStart = static_cast<double>(seconds - std::time_t{local.tm_min} * 60 - local.tm_sec);
  const loudness::Summary hour = loudness::ReadRange(fd, hourStart, now, 0).summary;
  // The hour's figure depends on the hour having audio, not on measuring, so it stays available
  // after the logger stops.
  return {level.measuring ? "1" : "0", level.measuring ? PromNumber(level.momentary) : "",
          level.measuring ? PromNumber(level.shortTerm) : "", hour.HasAudio() ? PromNumber(hour.integrated) : ""};
}

}  // namespace web::routes
