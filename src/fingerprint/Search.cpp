// Each day file is read whole (some 3.7 MB for a day) and dropped before the next.
#include "fingerprint/Search.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "fingerprint/Fingerprinter.h"
#include "fingerprint/PrintFile.h"
#include "platform/FolderListing.h"
#include "storage/RecordingNames.h"

namespace fingerprint {
namespace {

bool ReadWhole(const std::string& path, std::string& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bytes.clear();
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return true;
}

}  // namespace

SearchResult Search(const std::string& logFolder, const SpotPrint& spot, double from, double to,
                    const std::function<void(const std::string& day, int index, int count)>& progress,
                    double maxBitErrorRate) {
  SearchResult result;
  // Items from FROM to TO plus the spot's length; a frame is filed under the day of
  // its first item, so the day before FROM may hold the first seconds after midnight.
  const double need = to + spot.seconds + 2 * kItemSeconds;
  const std::string firstDay = DayFolderOf(from - 86400.0);
  const std::string lastDay = DayFolderOf(need);
  std::vector<std::string> days;
  for (const std::string& name : platform::ListFolder(logFolder).names) {
    if (!names::ParseDayFolderName(name)) continue;
    if (name >= firstDay && name <= lastDay) days.push_back(name);
  }
  std::sort(days.begin(), days.end());
  Matcher matcher(spot, maxBitErrorRate);
  std::string bytes;
  int index = 0;
  for (const std::string& day : days) {
    ++index;
    if (progress) progress(day, index, static_cast<int>(days.size()));
    const std::string path = logFolder + day + "/" + kPrintFileName;
    if (!ReadWhole(path, bytes)) {
      if (day >= DayFolderOf(from)) result.notes.push_back(day + " has no fingerprints (" + kPrintFileName + ")");
      continue;
    }
    ++result.daysRead;
    DecodedPrints prints = DecodePrints(bytes, path);
    result.notes.insert(result.notes.end(), prints.notes.begin(), prints.notes.end());
    for (const PrintFrame& frame : prints.frames) {
      const double end = frame.time + static_cast<double>(frame.items.size()) * kItemSeconds;
      if (end < from - kItemSeconds || frame.time > need) {
        matcher.Break();
        continue;
      }
      const double inFrom = std::max(frame.time, from), inTo = std::min(end, to);
      if (inTo > inFrom) result.secondsSearched += inTo - inFrom;
      matcher.Add(frame);
    }
  }
  matcher.Break();
  for (const Match& match : matcher.Take())
    if (match.from >= from - kItemSeconds && match.from < to) result.matches.push_back(match);
  return result;
}

}  // namespace fingerprint
