// Clip plans kept between requests, for quillop-web's clip route.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "web/Catalog.h"

namespace web {

// The clips planned lately, so that the Range requests of one clip (a player
// seeking, a download resumed) don't plan it again each time. Bounded in
// number and age.
class RecentClips {
 public:
  std::shared_ptr<const ClipPlan> Find(std::int64_t fromMs, std::int64_t toMs);
  void Keep(std::int64_t fromMs, std::int64_t toMs, std::shared_ptr<const ClipPlan> plan);
  static constexpr std::size_t kMax = 8;
  static constexpr std::chrono::seconds kAge{120};

 private:
  struct Entry {
    std::int64_t fromMs, toMs;
    std::chrono::steady_clock::time_point made;
    std::shared_ptr<const ClipPlan> plan;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // the most recently used first
};

}  // namespace web
