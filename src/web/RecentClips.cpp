// The last few clip plans, by range, dropped by age and number.
#include "web/RecentClips.h"

namespace web {

std::shared_ptr<const ClipPlan> RecentClips::Find(std::int64_t fromMs, std::int64_t toMs) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  entries_.remove_if([&](const Entry& entry) { return now - entry.made > kAge; });
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->fromMs == fromMs && it->toMs == toMs) {
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().plan;
    }
  return nullptr;
}

void RecentClips::Keep(std::int64_t fromMs, std::int64_t toMs, std::shared_ptr<const ClipPlan> plan) {
  std::lock_guard lock(mutex_);
  entries_.push_front({fromMs, toMs, std::chrono::steady_clock::now(), std::move(plan)});
  if (entries_.size() > kMax) entries_.pop_back();
}

}  // namespace web
