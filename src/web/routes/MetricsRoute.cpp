// /metrics: the folder's state in the Prometheus text format, for alerting on
// a logger that stopped writing or a day with losses.
#include "clip/ClipTime.h"
#include "web/FolderCatalog.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

// Escapes a label value of the Prometheus text format.
std::string LabelText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

http::Response Metrics(const Context& context, const http::Request&) {
  const std::string folder = "{folder=\"" + LabelText(context.folder.Path()) + "\"}";
  const LiveStatus now = context.catalog.Now();
  const std::string today = clip::DayText(clip::LocalDay(static_cast<double>(NowMs()) / 1000.0));
  const std::optional<DayTimeline> timeline = context.catalog.Timeline(today);
  const std::size_t dayFolders = context.folder.Days().size();  // names only: no journal is read
  std::string text;
  auto metric = [&](const char* name, const char* help, const std::string& value) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + folder + " " +
            value + "\n";
  };
  metric("quillop_writing", "1 while a logger is writing a recording into the folder.", now.writing ? "1" : "0");
  metric("quillop_recorded_today_seconds", "Seconds of audio recorded since local midnight.",
         std::to_string(timeline ? timeline->secondsRecorded : 0.0));
  metric("quillop_lost_today_seconds", "Seconds of audio lost since local midnight.",
         std::to_string(timeline ? timeline->secondsLost : 0.0));
  metric("quillop_last_recording_end_timestamp_seconds", "End of the last completed recording (Unix time).",
         std::to_string(static_cast<double>(now.lastCompletedEndMs) / 1000.0));
  metric("quillop_day_folders", "Day folders held.", std::to_string(dayFolders));
  metric("quillop_free_bytes", "Free space of the log folder's volume.", std::to_string(context.folder.FreeBytes()));
  text += LoudnessMetrics(context, folder);
  http::Response response = http::Content(text, "text/plain; version=0.0.4; charset=utf-8");
  response.Set("Cache-Control", "no-store");
  return response;
}

}  // namespace web::routes
