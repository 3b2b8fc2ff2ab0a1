// The Catalog of a log folder through the journal and clip library that
// quillop-clip uses: recordings placed by their journal lines (or, without a
// journal, by their names and scanned lengths), the gaps between them told apart
// as pauses on silence, losses and the logger off, and clips cut exactly as
// quillop-clip cuts them. File indexes are kept between requests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clip/Clip.h"
#include "web/Catalog.h"
#include "web/LogFolder.h"

namespace web {

// Milliseconds since the epoch, now.
std::int64_t NowMs();

class FolderCatalog : public Catalog {
 public:
  explicit FolderCatalog(const LogFolder& folder) : folder_(folder), own_(std::make_unique<clip::IndexCache>()),
                                                   cache_(*own_) {}
  // With the index cache of a server of many channels: one bound for all of them.
  FolderCatalog(const LogFolder& folder, clip::IndexCache& cache) : folder_(folder), cache_(cache) {}
  std::vector<DaySummary> Days() override;
  std::optional<DayTimeline> Timeline(const std::string& day) override;
  LiveStatus Now() override;
  ClipPlan Clip(std::int64_t fromMs, std::int64_t toMs) override;
  std::vector<TitleRun> Titles(std::int64_t fromMs, std::int64_t toMs) override;

  // An open recording (a start line without its end, or a file without a
  // journal) whose file grew this recently is taken as being written.
  static constexpr std::int64_t kWritingWindowMs = 15000;

 private:
  // The recordings of first..last as the journals and the open recordings' files
  // say now: kept while none of them changed (the journals' and day folders'
  // size and change time, the open recordings' files'), so that pages asked for
  // again and again don't parse the same journals again.
  std::shared_ptr<const clip::RecordedDays> Load(const names::DayName& first, const names::DayName& last);
  struct Loaded {
    names::DayName first, last;
    std::vector<std::int64_t> stamp;
    std::shared_ptr<const clip::RecordedDays> days;
    std::uint64_t used = 0;
  };
  // The day folders' and journals' sizes and change times, and those of the open recordings' files.
  std::vector<std::int64_t> Stamp(const names::DayName& first, const names::DayName& last) const;
  std::vector<std::int64_t> DayStamp(const std::string& day) const;
  std::vector<std::int64_t> OpenStamp(const clip::RecordedDays& days) const;
  std::vector<std::int64_t> FilesStamp(const std::vector<std::pair<std::string, std::string>>& files) const;
  // A day's totals, kept while its journal and the day before's are unchanged (not today's).
  struct Summed {
    std::vector<std::int64_t> stamp;
    DayTotals totals;
    std::string day;  // the day it was when they were summed: final only if after the day summed
    std::vector<std::pair<std::string, std::string>> open;  // day folder and file of recordings without an end
  };
  static constexpr std::size_t kLoadsKept = 4;
  const LogFolder& folder_;
  std::mutex mutex_;  // guards the two that follow
  std::vector<Loaded> loads_;
  std::uint64_t uses_ = 0;
  std::map<std::string, Summed> summed_;
  std::unique_ptr<clip::IndexCache> own_;
  clip::IndexCache& cache_;
};

}  // namespace web
