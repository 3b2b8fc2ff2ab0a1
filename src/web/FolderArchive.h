// An ArchiveView from the day folders alone: a recording starts at the time of
// its name and lasts as long as its MP3 frames; the time between recordings is
// shown as the logger off. Layouts are cached by file size and change time.
#pragma once

#include <map>
#include <mutex>
#include <tuple>

#include "web/Archive.h"
#include "web/LogFolder.h"
#include "web/Mp3Scan.h"

namespace web {

class FolderArchive : public ArchiveView {
 public:
  explicit FolderArchive(const LogFolder& folder) : folder_(folder) {}
  std::vector<DaySummary> Days() override;
  std::optional<DayTimeline> Timeline(const std::string& day) override;
  LiveStatus Now() override;
  ClipPlan Clip(std::int64_t fromMs, std::int64_t toMs) override;

  // A recording whose file changed this recently is taken as being written.
  static constexpr std::int64_t kWritingWindowMs = 15000;

 private:
  struct Placed {
    RecordingFile file;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
  };
  std::vector<Placed> Place(const std::string& day, bool full);
  std::optional<Mp3Layout> Layout(const std::string& day, const RecordingFile& file, bool full);

  const LogFolder& folder_;
  std::mutex mutex_;
  // Quick layouts (no frame starts) of every file seen, keyed by day, name, size and change time.
  std::map<std::tuple<std::string, std::string, std::int64_t, std::int64_t>, Mp3Layout> layouts_;
};

}  // namespace web
