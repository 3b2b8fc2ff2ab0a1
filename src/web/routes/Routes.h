// quillop-web's routes: one function per kind of page, each in a file of its
// own, over the request/response layer (web/Http.h). WebServer holds the table
// that maps paths to them. A channel's route is given that channel's Context
// (its folder, catalog and caches) and the request's segments as if there were
// no /c/NAME/ before them; a route of the whole site (the wall, /metrics,
// /api/channels) is given a Site. Who may use what is checked before either is
// called (WebServer); a site route lists only Site::Visible().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clip/ClipTime.h"
#include "web/Catalog.h"
#include "web/Channels.h"
#include "web/Http.h"
#include "web/LogFolder.h"
#include "web/RecentClips.h"
#include "web/Users.h"

namespace web::routes {

// The whole site as one request sees it: the channels, and who asks.
struct Site {
  Channels& channels;
  const Access& access;
  std::int64_t maxClipSeconds;
  // The channels the asker may use, by name.
  std::vector<std::shared_ptr<Channel>> Visible() const;
};

// One channel as its routes see it.
struct Context {
  const LogFolder& folder;
  Catalog& catalog;
  RecentClips& clips;
  std::int64_t maxClipSeconds;
  const std::string& channel;  // its name
  const Site& site;
  SealStatus& seals;
};

// FROM and TO of a request's query, read as the clip's download reads them; a
// 400 to answer when either is no time or TO is not after FROM.
struct QueryRange {
  clip::UserTime from, to;
  std::optional<http::Response> refusal;
};
QueryRange ReadQueryRange(const http::Request& request);

// A reply of JSON, never kept by a cache; one of a page, style sheet or script built
// into the program, always revalidated (PageRoutes.cpp).
http::Response JsonReply(std::string json);
http::Response BuiltIn(const char* text, const char* type);
// The pages and their style sheet and script (PageRoutes.cpp).
http::Response DaysPage(const Context& context, const http::Request& request);
http::Response DayPage(const Context& context, const http::Request& request);
http::Response Style(const Site& site, const http::Request& request);
http::Response Script(const Site& site, const http::Request& request);
// The JSON the pages read (DayRoutes.cpp).
http::Response DaysJson(const Context& context, const http::Request& request);
http::Response DayJson(const Context& context, const http::Request& request);
http::Response NowJson(const Context& context, const http::Request& request);
// A recording, whole or in ranges (AudioRoute.cpp).
http::Response Audio(const Context& context, const http::Request& request);
// A clip of clock time, streamed (ClipRoute.cpp).
http::Response Clip(const Context& context, const http::Request& request);
// Whether each day is sealed and verified, and the script that shows it (SealRoutes.cpp).
http::Response SealsJson(const Context& context, const http::Request& request);
http::Response SealScript(const Site& site, const http::Request& request);
// The evidence of a clip as one tar file (EvidenceRoute.cpp).
http::Response EvidenceDownload(const Context& context, const http::Request& request);
// What the channel's logger writes now, as an endless MP3 stream (LiveRoute.cpp).
http::Response Live(const Context& context, const http::Request& request);
// Prometheus text of every channel (MetricsRoute.cpp).
http::Response Metrics(const Site& site, const http::Request& request);
// The loudness figures of a stretch and the level now as JSON, the day page's loudness script
// (LoudnessRoute.cpp); the loudness metrics of a channel's folder: their names and
// help texts, and one channel's values in that order (empty: no sample now).
http::Response LoudnessData(const Context& context, const http::Request& request);
http::Response LoudnessNow(const Context& context, const http::Request& request);
http::Response LoudnessScript(const Site& site, const http::Request& request);
struct MetricName {
  const char* name;
  const char* help;
};
const std::vector<MetricName>& LoudnessMetricNames();
std::vector<std::string> LoudnessMetricValues(const LogFolder& folder);
// "Find a spot" (FindRoute.cpp): the station's spots, a search of a channel's
// fingerprints for one, the day page's script; the folder of spots (--spots),
// set once at start-up (empty: none).
void SetSpotFolder(const std::string& folder);
http::Response SpotsJson(const Context& context, const http::Request& request);
http::Response FindJson(const Context& context, const http::Request& request);
http::Response FindScript(const Site& site, const http::Request& request);
// The stream's titles: a search of a channel's for words, and the day page's script
// that shows them on the timeline and searches them (TitlesRoute.cpp).
http::Response TitlesJson(const Context& context, const http::Request& request);
http::Response TitlesScript(const Site& site, const http::Request& request);
// The start page of many channels, and the channels as JSON (ChannelRoutes.cpp).
http::Response Wall(const Site& site, const http::Request& request);
http::Response ChannelsJson(const Site& site, const http::Request& request);

// A line of the route table (Table.cpp): the path's segments ("*" any one,
// "@" a channel's name) and the function that answers. A channel's route
// without "@" answers under /c/NAME/ (and at the root when the server has one
// channel); the asker must be allowed that channel, else it is 404 as if there
// were no such channel. A site route answers at its path for anyone let in, or,
// with everyChannel, for those allowed every channel and the metrics token.
// quick: answered on the event loop, for what reads nothing from disk.
struct Route {
  std::vector<std::string_view> pattern;
  bool quick = false;
  http::Response (*channel)(const Context&, const http::Request&) = nullptr;
  http::Response (*site)(const Site&, const http::Request&) = nullptr;
  bool everyChannel = false;
};
inline Route ChannelRoute(std::vector<std::string_view> pattern, bool quick,
                          http::Response (*answer)(const Context&, const http::Request&)) {
  return {std::move(pattern), quick, answer, nullptr, false};
}
inline Route SiteRoute(std::vector<std::string_view> pattern, bool quick,
                       http::Response (*answer)(const Site&, const http::Request&), bool everyChannel = false) {
  return {std::move(pattern), quick, nullptr, answer, everyChannel};
}
// Every route, in the order they are tried.
const std::vector<Route>& Table();

}  // namespace web::routes
