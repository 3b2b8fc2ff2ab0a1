// The pages, built into the program (web/Pages.cpp), always revalidated.
#include <utility>

#include "web/Pages.h"
#include "web/routes/Routes.h"
#include "storage/RecordingNames.h"

namespace web::routes {

// Builds the replies other routes share and serves the built-in pages, style and script. Live JSON
// is marked no-store, while built-in texts are no-cache, so a browser may keep them but has to ask
// again before use.
http::Response JsonReply(std::string json) {
  http::Response response = http::Content(std::move(json), "application/json");
  response.Set("Cache-Control", "no-store");
  return response;
}

http::Response BuiltIn(const char* text, const char* type) {
  http::Response response = http::Content(text, type);
  response.Set("Cache-Control", "no-cache");
  return response;
}

http::Response DaysPage(const Context&, const http::Request&) {
  return BuiltIn(pages::kDaysHtml, "text/html; charset=utf-8");
}

http::Response DayPage(const Context& context, const http::Request& request) {
  const std::string& day = request.segments[1];
  if (!names::ParseDayFolderName(day)) return http::Text(400, "Not a day: yyyy-mm-dd");
  // The timeline is looked up only to learn whether the day has recordings; the page sent is the
  // same for each day.
  if (!context.catalog.Timeline(day)) return http::Text(404, "No recordings that day");
  return BuiltIn(pages::kDayHtml, "text/html; charset=utf-8");
}

http::Response Style(const Site&, const http::Request&) { return BuiltIn(pages::kStyle, "text/css; charset=utf-8"); }

http::Response Script(const Site&, const http::Request&) {
  return BuiltIn(pages::kScript, "text/javascript; charset=utf-8");
}

}  // namespace web::routes
