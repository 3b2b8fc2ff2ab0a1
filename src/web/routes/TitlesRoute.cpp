// "When did this song or this show run": /api/titles?q=WORDS&from=FROM&to=TO finds
// the stream's titles that hold every one of the words, in at most 31 days of a
// channel's journals, each with its times, the recording and the place in it where
// it begins, and links to play it and to download it as a clip; /titles.js is the
// day page's part of it (the titles on the timeline and the search box). Titles
// are the stream's own words, outside input: they leave here only as JSON strings.
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "journal/Journal.h"
#include "state/Json.h"
#include "storage/RecordingNames.h"
#include "web/Pages.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

constexpr std::int64_t kMaxSearchMs = std::int64_t{31} * 86400 * 1000;
constexpr std::size_t kMostListed = 500;

// A text as it is compared: Unicode case-folded, compatibility forms and accents
// taken apart and the accents dropped ("Motörhead" and "MOTORHEAD" read alike);
// bytes that are not UTF-8 read as U+FFFD.
QString Folded(const std::string& text) {
  const QString decomposed =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).normalized(QString::NormalizationForm_KD);
  QString bare;
  bare.reserve(decomposed.size());
  for (const QChar c : decomposed)
    if (c.category() != QChar::Mark_NonSpacing) bare += c;
  return bare.toCaseFolded();
}

// The words of a query, folded; none for a query of blanks.
std::vector<QString> Words(const std::string& query) {
  std::vector<QString> words;
  for (const QString& word : Folded(query).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    words.push_back(word);
  return words;
}

bool HoldsAll(const QString& title, const std::vector<QString>& words) {
  return std::all_of(words.begin(), words.end(), [&](const QString& word) { return title.contains(word); });
}

// A time as the clip route reads it, in a query: the journal's text, '+' escaped.
std::string QueryTime(std::int64_t ms) {
  std::string text = journal::FormatTime(static_cast<double>(ms) / 1000.0, 3);
  std::string out;
  for (const char c : text) out += c == '+' ? std::string("%2B") : std::string(1, c);
  return out;
}

}  // namespace

http::Response TitlesJson(const Context& context, const http::Request& request) {
  const std::string query = request.Query("q");
  const std::vector<QString> words = Words(query);
  if (words.empty()) return http::Text(400, "Give a word or more of the title to search for (q=...)");
  QueryRange range = ReadQueryRange(request);
  if (range.refusal) return std::move(*range.refusal);
  const auto fromMs = static_cast<std::int64_t>(std::llround(range.from.time * 1000));
  const auto toMs = static_cast<std::int64_t>(std::llround(range.to.time * 1000));
  if (toMs - fromMs > kMaxSearchMs) return http::Text(413, "At most 31 days at a time: search a shorter stretch");

  std::vector<TitleRun> found;
  std::size_t count = 0;
  for (TitleRun& run : context.catalog.Titles(fromMs, toMs)) {
    if (!HoldsAll(Folded(run.title), words)) continue;
    if (++count <= kMostListed) found.push_back(std::move(run));
  }
  const std::string channel = "/c/" + context.channel + "/";
  json::Writer out;
  out.BeginObject()
      .Field("channel", context.channel)
      .Field("q", query)
      .Field("fromMs", fromMs)
      .Field("toMs", toMs)
      .Field("found", count)
      .Field("listed", found.size())
      .Key("titles")
      .BeginArray();
  for (const TitleRun& run : found) {
    // The clip of the run, cut to the longest clip there is.
    const std::int64_t clipTo = std::min(run.endMs, run.startMs + context.maxClipSeconds * 1000);
    out.BeginObject()
        .Field("title", run.title)
        .Field("from", journal::FormatTime(static_cast<double>(run.startMs) / 1000.0, 3))
        .Field("to", journal::FormatTime(static_cast<double>(run.endMs) / 1000.0, 3))
        .Field("fromMs", run.startMs)
        .Field("toMs", run.endMs)
        .Field("secondsLost", static_cast<double>(run.LostMs()) / 1000.0);
    if (run.pieces.empty()) {
      out.Key("file").Null().Key("audio").Null();  // all of it lost
    } else {
      const Stretch& first = run.pieces.front();
      out.Field("day", names::DayText(names::LocalDay(static_cast<double>(run.startMs) / 1000.0)))
          .Field("file", first.folder + "/" + first.file)
          .Field("offsetMs", first.fileOffsetMs)
          .Field("audio", channel + "audio/" + first.folder + "/" + first.file);
    }
    out.Field("clip", channel + "clip?from=" + QueryTime(run.startMs) + "&to=" + QueryTime(clipTo))
        .Field("clipToMs", clipTo)
        .EndObject();
  }
  out.EndArray().EndObject();
  return JsonReply(out.Text());
}

http::Response TitlesScript(const Site&, const http::Request&) {
  return BuiltIn(pages::kTitlesScript, "text/javascript; charset=utf-8");
}

}  // namespace web::routes
