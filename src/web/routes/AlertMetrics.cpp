// The alerts a channel's logger raised today, counted by event from the day
// folder's alerts.tsv, as samples of /metrics.
#include <ctime>
#include <map>

#include "clip/ClipTime.h"
#include "journal/AlertLog.h"
#include "web/routes/Routes.h"

namespace web::routes {

std::string AlertMetricSamples(const LogFolder& folder, const std::string& labels) {
  const std::string today = clip::DayText(clip::LocalDay(static_cast<double>(NowMs()) / 1000.0));
  const journal::AlertReadResult read =
      journal::ReadAlertsAt(folder.Files()->Descriptor(), today + "/" + journal::kAlertsFileName);
  std::map<std::string, int> counts;
  for (const journal::Alert& alert : read.alerts) ++counts[alert.event];
  // The labels end with "} "; the event's goes inside (its name is a word the reader checked).
  const std::size_t close = labels.rfind('}');
  std::string samples;
  for (const auto& [event, count] : counts)
    samples += std::string(kAlertMetricName) + labels.substr(0, close) + ",event=\"" + event + "\"" +
               labels.substr(close) + std::to_string(count) + "\n";
  return samples;
}

}  // namespace web::routes
