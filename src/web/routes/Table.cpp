// quillop-web's routes, one line each. A route of a channel is written once
// and answers for every channel; see Route in Routes.h.
#include "web/routes/Routes.h"

namespace web::routes {

// Pairs each path pattern with the function that answers it. ChannelRoute and SiteRoute each fill
// one of the two function pointers and leave the other null, so the non-null one tells whether an
// entry takes a Context or a Site.
const std::vector<Route>& Table() {
  // Order matters where patterns coincide: {""} stands twice, and with a single channel, answering
  // at the root too, DaysPage is tried before Wall. A handler marked true that starts reading from
  // disk must become false, or it holds up the event loop.
  static const std::vector<Route> table = {
      ChannelRoute({""}, true, DaysPage),
      ChannelRoute({"day", "*"}, false, DayPage),
      ChannelRoute({"api", "days"}, false, DaysJson),
      ChannelRoute({"api", "day", "*"}, false, DayJson),
      ChannelRoute({"api", "now"}, false, NowJson),
      ChannelRoute({"api", "loudness"}, false, LoudnessData),
      ChannelRoute({"api", "loudness", "now"}, false, LoudnessNow),
      ChannelRoute({"api", "spots"}, false, SpotsJson),
      ChannelRoute({"api", "find"}, false, FindJson),
      ChannelRoute({"api", "titles"}, false, TitlesJson),
      ChannelRoute({"audio", "*", "*"}, false, Audio),
      ChannelRoute({"clip"}, false, Clip),
      ChannelRoute({"api", "seals"}, false, SealsJson),
      ChannelRoute({"evidence"}, false, EvidenceDownload),
      ChannelRoute({"live"}, false, Live),
      ChannelRoute({"live", "@"}, false, Live),
      SiteRoute({""}, false, Wall),
      SiteRoute({"app.css"}, true, Style),
      SiteRoute({"app.js"}, true, Script),
      SiteRoute({"seal.js"}, true, SealScript),
      SiteRoute({"loudness.js"}, true, LoudnessScript),
      SiteRoute({"find.js"}, true, FindScript),
      SiteRoute({"titles.js"}, true, TitlesScript),
      SiteRoute({"api", "channels"}, false, ChannelsJson),
      SiteRoute({"metrics"}, false, Metrics, true),
  };
  // Built once, on the first call; later calls share the same vector, so the reference outlives
  // the call.
  return table;
}

}  // namespace web::routes
