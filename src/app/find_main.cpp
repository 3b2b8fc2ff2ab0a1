// quillop-find: every time a piece of audio (an advertiser's spot, a jingle, a
// required announcement) aired in a stretch of clock time, from the fingerprints the
// logger stores beside its recordings, with the recording and the command that plays it.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/ToolCommand.h"
#include "clip/Clip.h"
#include "clip/ClipTime.h"
#include "fingerprint/Airings.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/Matcher.h"
#include "fingerprint/Search.h"
#include "journal/Journal.h"
#include "platform/AudioFile.h"
#include "state/Json.h"

namespace {

constexpr double kMaxSpotSeconds = 600;

constexpr const char* kUsage =
    "Usage: quillop-find [--log FOLDER] [--json] [--threshold R] SPOT FROM TO\n"
    "\n"
    "Every time the audio in the file SPOT (WAV, MP3, FLAC, ... anything FFmpeg decodes;\n"
    "at least 5 s of sound) aired between FROM and TO, from the fingerprints the logger\n"
    "stores beside its recordings: when its sound began and ended, how well it matched\n"
    "(score 1: the same bits, 0: chance), the recording and the quillop-clip command\n"
    "that cuts it. FROM and TO are local times, as quillop-clip reads them:\n"
    "\"2026-12-20 06:00\", \"18:00\" (on FROM's day), or ISO 8601 with an offset.\n"
    "  --log FOLDER   the folder that holds the audiolog folder, as quillop's /log\n"
    "  --json         an array of objects: from, to (ISO 8601, milliseconds, UTC offset),\n"
    "                 score, folder, file, offset_seconds, play\n"
    "  --threshold R  the highest bit error rate of a match (default 0.25; higher finds\n"
    "                 more of a spot heavily talked over, and risks false matches)\n";

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string Minutes(double seconds) {
  char text[32];
  const long long tenths = std::llround(seconds * 10);
  std::snprintf(text, sizeof text, "%lld:%04.1f", tenths / 600, static_cast<double>(tenths % 600) / 10.0);
  return text;
}

struct Row {
  fingerprint::Match match;
  std::string file;  // "2026-12-20/14-25-00.mp3", empty when nothing was being recorded
  double offset = 0;
  std::string play;
};

}  // namespace

int main(int argc, char** argv) {
  app::ToolCommand tool("quillop-find", kUsage);
  bool json = false;
  double threshold = fingerprint::kMaxBitErrorRate;
  if (const auto end =
          tool.Read(argc, argv, {{"--json", false}, {"--threshold", true}},
                    [&](const std::string& option, const std::string& value) -> std::optional<int> {
                      if (option == "--json") {
                        json = true;
                        return std::nullopt;
                      }
                      char* rest = nullptr;
                      threshold = std::strtod(value.c_str(), &rest);
                      if (value.empty() || *rest != '\0' || !(threshold > 0 && threshold < 0.5))
                        return tool.FailWithUsage("--threshold takes a bit error rate above 0 and below 0.5");
                      return std::nullopt;
                    }))
    return *end;
  const std::vector<std::string>& positional = tool.Positional();
  if (positional.size() != 3) return tool.FailWithUsage("SPOT, FROM and TO are needed");
  if (const auto end = tool.RequireLogFolder()) return *end;
  const std::string& logFolder = tool.LogFolder();
  app::ClockRange range;
  if (const auto end = tool.ReadRange(
          positional[1], positional[2], [](double t) { return clip::ClockText(t, false); }, range))
    return *end;

  const platform::DecodedFile audio = platform::DecodeToMono(positional[0], fingerprint::kPrintRate, kMaxSpotSeconds);
  if (!audio.result.Ok()) return tool.Fail("cannot read the spot " + audio.result.text);
  std::string problem;
  const fingerprint::SpotPrint spot = fingerprint::MakeSpotPrint(audio.samples, &problem);
  if (spot.phases.empty()) return tool.Fail(positional[0] + ": " + problem);

  const bool terminal = isatty(STDERR_FILENO) == 1;
  const auto progress = [terminal](const std::string& day, int index, int count) {
    if (terminal) std::fprintf(stderr, "\rquillop-find: reading %s (%d of %d)  ", day.c_str(), index, count);
  };
  const fingerprint::SearchResult found =
      fingerprint::Search(logFolder, spot, range.from, range.to, progress, threshold);
  if (terminal && found.daysRead + static_cast<int>(found.notes.size()) > 0) std::fputs("\r\033[K", stderr);
  for (const std::string& note : found.notes) tool.Note(note);

  // Each match in the recording that holds its start.
  std::vector<Row> rows;
  for (const fingerprint::Airing& airing : fingerprint::PlaceInRecordings(logFolder, found.matches)) {
    Row row{airing.match, airing.day.empty() ? std::string() : airing.day + "/" + airing.file, airing.offset, {}};
    row.play = "quillop-clip --log " + ShellQuoted(logFolder) + " " + journal::FormatTime(airing.match.from, 3) + " " +
               journal::FormatTime(airing.match.to, 3);
    rows.push_back(row);
  }

  if (json) {
    std::printf("[");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      std::printf(
          "%s\n  {\"from\": \"%s\", \"to\": \"%s\", \"score\": %.3f, \"folder\": %s, \"file\": %s, "
          "\"offset_seconds\": %.3f, \"play\": %s}",
          i > 0 ? "," : "", journal::FormatTime(r.match.from, 3).c_str(), journal::FormatTime(r.match.to, 3).c_str(),
          r.match.Score(), json::Quote(logFolder).c_str(), r.file.empty() ? "null" : json::Quote(r.file).c_str(),
          r.offset, json::Quote(r.play).c_str());
    }
    std::printf("%s]\n", rows.empty() ? "" : "\n");
    return 0;
  }
  std::printf("%zu time%s between %s and %s (%.1f h of fingerprinted audio searched)\n", rows.size(),
              rows.size() == 1 ? "" : "s", clip::ClockText(range.from, false).c_str(),
              clip::ClockText(range.to, false).c_str(), found.secondsSearched / 3600);
  for (const Row& r : rows) {
    std::printf(
        "%s  %s  score %.2f  %s\n    %s\n", clip::ClockText(r.match.from, true).c_str(),
        clip::ClockText(r.match.to, true).c_str(), r.match.Score(),
        r.file.empty() ? "(not recorded: the logger was not writing)" : (r.file + " at " + Minutes(r.offset)).c_str(),
        r.play.c_str());
  }
  return 0;
}
