// /metrics: every channel's state in the Prometheus text format, labelled with
// its channel and folder, for alerting on a logger that stopped writing or a
// day with losses.
#include <map>

#include "clip/ClipTime.h"
#include "journal/AlertLog.h"
#include "web/FolderCatalog.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

// Escapes a label value of the Prometheus text format.
std::string LabelText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // A backslash or quote gets a backslash in front and is then copied itself, so a"b becomes
    // a\"b. A newline is replaced by two characters, hence the continue that skips the copy.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// The name and help are borrowed pointers, here to literals and to the static list of loudness
// names, so they outlive the request.
struct Metric {
  const char* name;
  const char* help;
  std::string samples;  // one line per channel
};

}  // namespace

http::Response Metrics(const Site& site, const http::Request&) {
  // The order of these entries is that of the values array below; a metric added to one needs its
  // value at the same place in the other.
  std::vector<Metric> metrics = {
      {"quillop_writing", "1 while a logger is writing a recording into the folder.", {}},
      {"quillop_recorded_today_seconds", "Seconds of audio recorded since local midnight.", {}},
      {"quillop_lost_today_seconds", "Seconds of audio lost since local midnight.", {}},
      {"quillop_last_recording_end_timestamp_seconds", "End of the last completed recording (Unix time).", {}},
      {"quillop_day_folders", "Day folders held.", {}},
      {"quillop_free_bytes", "Free space of the log folder's volume.", {}},
  };
  // Marks where the loudness metrics begin: with six entries above, loudness value 1 belongs to
  // metrics[7].
  const std::size_t loudnessFirst = metrics.size();
  for (const MetricName& metric : LoudnessMetricNames()) metrics.push_back({metric.name, metric.help, {}});
  const std::string today = names::DayText(names::LocalDay(static_cast<double>(NowMs()) / 1000.0));
  for (const std::shared_ptr<Channel>& channel : site.Visible()) {
    const std::string labels =
        "{channel=\"" + LabelText(channel->name) + "\",folder=\"" + LabelText(channel->folder.Path()) + "\"} ";
    const LiveStatus now = channel->catalog.Now();
    // A channel with no timeline for today still reports zero seconds recorded and lost, so its
    // series do not vanish at midnight.
    const std::optional<DayTimeline> timeline = channel->catalog.Timeline(today);
    const std::string values[] = {
        now.writing ? "1" : "0",
        std::to_string(timeline ? timeline->secondsRecorded : 0.0),
        std::to_string(timeline ? timeline->secondsLost : 0.0),
        std::to_string(static_cast<double>(now.lastCompletedEndMs) / 1000.0),
        std::to_string(channel->folder.Days().size()),  // names only: no journal is read
        std::to_string(channel->folder.FreeBytes()),
    };
    for (std::size_t i = 0; i < loudnessFirst; ++i)
      metrics[i].samples += std::string(metrics[i].name) + labels + values[i] + "\n";
    const std::vector<std::string> loudness = LoudnessMetricValues(channel->folder);
    // An empty value adds no line for this channel, which makes the sample absent rather than
    // zero.
    for (std::size_t i = 0; i < loudness.size() && loudnessFirst + i < metrics.size(); ++i)
      if (!loudness[i].empty())
        metrics[loudnessFirst + i].samples += std::string(metrics[loudnessFirst + i].name) + labels + loudness[i] + "\n";
  }
  // The alerts raised since local midnight, by event (from each channel's alerts files).
  Metric alerts{"quillop_alerts_today", "Alerts the logger raised since local midnight, by event.", {}};
  const double midnight = clip::DayStart(names::LocalDay(static_cast<double>(NowMs()) / 1000.0));
  for (const std::shared_ptr<Channel>& channel : site.Visible()) {
    // Counted afresh for each channel. An event that has not occurred today has no entry, so it
    // gives no sample instead of a zero.
    std::map<std::string, int> counts;
    for (const journal::Alert& alert :
         journal::ReadAlertsBetween(channel->folder.Path() + "/", midnight, static_cast<double>(NowMs()) / 1000.0 + 1))
      ++counts[alert.event];
    for (const auto& [event, count] : counts)
      alerts.samples += std::string(alerts.name) + "{channel=\"" + LabelText(channel->name) + "\",folder=\"" +
                        LabelText(channel->folder.Path()) + "\",event=\"" + LabelText(event) + "\"} " +
                        std::to_string(count) + "\n";
  }
  // Added only after the loops that address metrics by index, which rely on the loudness entries
  // being the last ones.
  metrics.push_back(std::move(alerts));
  std::string text;
  // Samples were gathered per metric rather than per channel because the text format wants all
  // lines of one metric together under its HELP and TYPE. These two lines are written even when no
  // channel gave a sample.
  for (const Metric& metric : metrics)
    text += std::string("# HELP ") + metric.name + " " + metric.help + "\n# TYPE " + metric.name + " gauge\n" +
            metric.samples;
  http::Response response = http::Content(text, "text/plain; version=0.0.4; charset=utf-8");
  response.Set("Cache-Control", "no-store");
  return response;
}

}  // namespace web::routes
