#include "fingerprint/Airings.h"

#include <algorithm>

#include "clip/RecordedDays.h"

namespace fingerprint {

std::vector<Airing> PlaceInRecordings(const std::string& logFolder, const std::vector<Match>& matches) {
  std::vector<Airing> airings;
  if (matches.empty()) return airings;
  const clip::RecordedDays days = clip::LoadDays(logFolder, names::DayBefore(names::LocalDay(matches.front().from)),
                                                 names::LocalDay(matches.back().to), false);
  for (const Match& match : matches) {
    Airing airing{match, {}, {}, 0};
    for (const clip::Recording& r : days.recordings) {
      if (r.start <= match.from + 0.5 && match.from < r.End()) {
        airing.day = r.dayFolder;
        airing.file = r.file;
        airing.offset = std::max(0.0, match.from - r.start);
        break;
      }
    }
    airings.push_back(airing);
  }
  return airings;
}

}  // namespace fingerprint
