// "Find a spot" in the browser: /api/spots lists the spots the station keeps (the
// files of the folder given by --spots), /api/find?spot=NAME&from=FROM&to=TO searches
// a channel's fingerprints for one of them, as quillop-find does, at most 31 days at
// a time; /find.js is the day page's part of it. A spot is opened only by a plain
// name found in that folder (no "/", no leading "."), never through a symbolic link.
#include <utility>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "clip/ClipTime.h"
#include "fingerprint/Airings.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/Matcher.h"
#include "fingerprint/Search.h"
#include "journal/Journal.h"
#include "platform/AudioFile.h"
#include "platform/FolderListing.h"
#include "state/Json.h"
#include "web/Pages.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

// Serves the spot list and the search for one spot in a channel's recordings. A search runs its
// cheap checks first (folder set, name listed, range readable and short enough), then decodes the
// spot, turns it into a print, searches the log folder with it, and places the matches in
// recordings for the JSON answer. Both JSON handlers read one folder text that SetSpotFolder fills
// without a lock, so it has to be set before requests are served.
constexpr double kMaxFindSeconds = 31 * 86400.0;
constexpr double kMaxSpotSeconds = 600;

// The string is created on first use and returned by reference, so SetSpotFolder writes the same
// object the handlers read. Empty means no spot folder was given.
std::string& SpotFolderText() {
  static std::string folder;
  return folder;
}

// Refusing a leading dot also rules out "." and "..", and without a slash the name cannot leave
// the folder it is appended to.
bool PlainName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name[0] != '.' && name.find('/') == std::string::npos;
}

// The spots: regular files (not links) of the folder, by name.
std::vector<std::string> SpotNames() {
  std::vector<std::string> names;
  const std::string& folder = SpotFolderText();
  if (folder.empty()) return names;
  for (const std::string& name : platform::ListFolder(folder).names) {
    if (!PlainName(name)) continue;
    std::string path = folder;
    path += '/';
    path += name;
    struct stat status {};
    // lstat describes a symbolic link itself rather than its target, so a link fails S_ISREG; stat
    // would let it through.
    if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

void SetSpotFolder(const std::string& folder) { SpotFolderText() = folder; }

// "folder" is a boolean, not the path: it tells a server without a spot folder from one whose
// folder holds no spots, as "spots" is empty in both cases.
http::Response SpotsJson(const Context&, const http::Request&) {
  json::Writer out;
  out.BeginObject().Field("folder", !SpotFolderText().empty()).Key("spots").BeginArray();
  for (const std::string& name : SpotNames()) out.String(name);
  out.EndArray().EndObject();
  return JsonReply(out.Text());
}

http::Response FindJson(const Context& context, const http::Request& request) {
  if (SpotFolderText().empty()) return http::Text(404, "This server keeps no spots (start it with --spots FOLDER)");
  const std::string name = request.Query("spot");
  const std::vector<std::string> names = SpotNames();
  // Being in the fresh listing is what ties the requested name to a regular file in the folder
  // before it is joined to the path below.
  if (!PlainName(name) || std::find(names.begin(), names.end(), name) == names.end())
    return http::Text(404, "No such spot");
  QueryRange range = ReadQueryRange(request);
  if (range.refusal) return std::move(*range.refusal);
  const clip::UserTime& from = range.from;
  const clip::UserTime& to = range.to;
  // The small allowance keeps rounding in the floating-point times from refusing a range of
  // exactly 31 days (2678400 s).
  if (to.time - from.time > kMaxFindSeconds + 1e-6)
    return http::Text(413, "At most 31 days at a time (quillop-find searches longer stretches)");

  const platform::DecodedFile audio =
      platform::DecodeToMono(SpotFolderText() + "/" + name, fingerprint::kPrintRate, kMaxSpotSeconds);
  if (!audio.result.Ok()) return http::Text(422, "The spot cannot be read: " + audio.result.text.substr(audio.result.text.rfind(": ") + 2));
  std::string problem;
  const fingerprint::SpotPrint spot = fingerprint::MakeSpotPrint(audio.samples, &problem);
  // A print without phases is the failure signal here; the reason is then in problem.
  if (spot.phases.empty()) return http::Text(422, "The spot cannot be searched for: " + problem);
  std::string folder = context.folder.Path();
  if (folder.empty() || folder.back() != '/') folder += '/';
  const fingerprint::SearchResult found = fingerprint::Search(folder, spot, from.time, to.time);

  json::Writer out;
  out.BeginObject()
      .Field("channel", context.channel)
      .Field("spot", name)
      .Field("fromMs", static_cast<std::int64_t>(std::llround(from.time * 1000)))
      .Field("toMs", static_cast<std::int64_t>(std::llround(to.time * 1000)))
      .Field("secondsSearched", std::round(found.secondsSearched))
      .Key("matches")
      .BeginArray();
  for (const fingerprint::Airing& a : fingerprint::PlaceInRecordings(folder, found.matches)) {
    out.BeginObject()
        .Field("from", journal::FormatTime(a.match.from, 3))
        .Field("to", journal::FormatTime(a.match.to, 3))
        .Field("fromMs", static_cast<std::int64_t>(std::llround(a.match.from * 1000)))
        .Field("toMs", static_cast<std::int64_t>(std::llround(a.match.to * 1000)))
        .Field("score", std::round(a.match.Score() * 1000) / 1000);
    // An empty day marks a match with no recording to point to: it gets a null file and no
    // offsetMs, but keeps its clock times.
    if (a.day.empty()) {
      out.Key("file").Null();
    } else {
      out.Field("file", a.day + "/" + a.file).Field("offsetMs", static_cast<std::int64_t>(std::llround(a.offset * 1000)));
    }
    out.EndObject();
  }
  out.EndArray().Key("notes").BeginArray();
  // Keeps only what follows the last slash, so "/data/log/x: unreadable" is sent as "x:
  // unreadable"; a note without a slash is sent whole.
  for (const std::string& note : found.notes) out.String(note.substr(note.rfind('/') == std::string::npos ? 0 : note.rfind('/') + 1));
  out.EndArray().EndObject();
  return JsonReply(out.Text());
}

http::Response FindScript(const Site&, const http::Request&) {
  return BuiltIn(pages::kFindScript, "text/javascript; charset=utf-8");
}

}  // namespace web::routes
