// quillop-web's routes: one function per kind of page, each in a file of its
// own, over the request/response layer (web/Http.h). WebServer holds the table
// that maps paths to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "web/Catalog.h"
#include "web/Http.h"
#include "web/LogFolder.h"

namespace web::routes {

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

struct Context {
  const LogFolder& folder;
  Catalog& catalog;
  RecentClips& clips;
  std::int64_t maxClipSeconds;
};

// The pages and their style sheet and script (PageRoutes.cpp).
http::Response DaysPage(const Context& context, const http::Request& request);
http::Response DayPage(const Context& context, const http::Request& request);
http::Response Style(const Context& context, const http::Request& request);
http::Response Script(const Context& context, const http::Request& request);
// The JSON the pages read (DayRoutes.cpp).
http::Response DaysJson(const Context& context, const http::Request& request);
http::Response DayJson(const Context& context, const http::Request& request);
http::Response NowJson(const Context& context, const http::Request& request);
// A recording, whole or in ranges (AudioRoute.cpp).
http::Response Audio(const Context& context, const http::Request& request);
// A clip of clock time, streamed (ClipRoute.cpp).
http::Response Clip(const Context& context, const http::Request& request);
// Prometheus text (MetricsRoute.cpp).
http::Response Metrics(const Context& context, const http::Request& request);
// The loudness figures of a stretch as JSON, the day page's loudness script, and the
// loudness lines of /metrics under the labels given ("{folder=...}") (LoudnessRoute.cpp).
http::Response LoudnessData(const Context& context, const http::Request& request);
http::Response LoudnessScript(const Context& context, const http::Request& request);
std::string LoudnessMetrics(const Context& context, const std::string& labels);

}  // namespace web::routes
