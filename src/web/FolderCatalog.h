// The Catalog of a log folder through the journal and clip library that
// quillop-clip uses: recordings placed by their journal lines (or, without a
// journal, by their names and scanned lengths), the gaps between them told apart
// as pauses on silence, losses and the logger off, and clips cut exactly as
// quillop-clip cuts them. File indexes are kept between requests.
#pragma once

#include <string>

#include "clip/Clip.h"
#include "web/Catalog.h"
#include "web/LogFolder.h"

namespace web {

// Milliseconds since the epoch, now.
std::int64_t NowMs();

class FolderCatalog : public Catalog {
 public:
  explicit FolderCatalog(const LogFolder& folder) : folder_(folder) {}
  std::vector<DaySummary> Days() override;
  std::optional<DayTimeline> Timeline(const std::string& day) override;
  LiveStatus Now() override;
  ClipPlan Clip(std::int64_t fromMs, std::int64_t toMs) override;

  // An open recording (a start line without its end, or a file without a
  // journal) whose file grew this recently is taken as being written.
  static constexpr std::int64_t kWritingWindowMs = 15000;

 private:
  clip::RecordedDays Load(const names::DayName& first, const names::DayName& last, bool scanFiles);
  const LogFolder& folder_;
  clip::IndexCache cache_;
};

}  // namespace web
