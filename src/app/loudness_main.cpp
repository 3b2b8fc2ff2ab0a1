// quillop-loudness: the loudness of any stretch of clock time from the figures the
// logger stores beside its recordings: integrated loudness, loudness range, true
// peak and the maxima, for the whole stretch or one row per period of the clock, as
// text, JSON or CSV, marked against a target, and drawn as a picture.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/LoudnessPng.h"
#include "app/ToolCommand.h"
#include "clip/Clip.h"
#include "clip/ClipTime.h"
#include "journal/Journal.h"
#include "loudness/FiguresReader.h"
#include "loudness/Plot.h"
#include "loudness/Stretch.h"
#include "state/Conversions.h"

namespace {

// Sums up stored loudness figures for a stretch of clock time and prints them, with a plot if one
// is asked for. The options, the range and the plot's path are checked before the figures are
// opened. One pass of loudness::ScanFigures then hands each step to a callback, which feeds the
// plot's columns, the sum of the whole stretch and the sum of the step's row. The summaries and
// target marks are worked out after that pass, then printed as JSON, CSV or text. The plot is
// written last, so when it fails the rows are already out.
constexpr const char* kUsage =
    "Usage: quillop-loudness [--log FOLDER] [--every PERIOD] [--json | --csv]\n"
    "                        [--target LUFS [--tolerance LU]] [--plot FILE.svg|FILE.png] FROM TO\n"
    "\n"
    "The loudness of the audio logged from FROM to TO (EBU R128 / ITU-R BS.1770):\n"
    "integrated loudness (LUFS), loudness range (LU), maximum true peak (dBTP), maximum\n"
    "momentary and short-term loudness (LUFS) and the seconds of audio measured.\n"
    "FROM and TO are local times, as quillop-clip reads them: \"2026-12-20 14:00\",\n"
    "\"15:00\" (on FROM's day), or ISO 8601 with an offset.\n"
    "  --log FOLDER     the folder that holds the audiolog folder, as quillop's /log\n"
    "  --every PERIOD   one row per period of the clock: 30s, 15m, 1h, 1d, ...\n"
    "  --json, --csv    rows as JSON objects or CSV lines instead of text\n"
    "  --target LUFS    mark rows whose integrated loudness is off the target by more\n"
    "  --tolerance LU   than the tolerance (default 1)\n"
    "  --plot FILE      draw momentary and short-term loudness (SVG, or PNG)\n"
    "Time without audio is said and never counted as silence.\n";

std::string Clock(double time) {
  // The half millisecond keeps a time just short of a second from showing the one before:
  // 13:59:59.9997 gives 14:00:00, while 13:59:59.9 still gives 13:59:59.
  const auto seconds = static_cast<std::time_t>(std::floor(time + 0.0005));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// "15m" and the like: seconds, or nothing.
std::optional<double> ParsePeriod(const std::string& text) {
  // A count and a unit take two characters at least. This also keeps size() - 1 and back() below
  // away from an empty text.
  if (text.size() < 2) return std::nullopt;
  const auto count = conv::ParseNumber(text.substr(0, text.size() - 1));
  // Whole counts above zero only: "90m" is taken, "1.5h" is not. A period of zero would give
  // NextBoundary nothing to divide by.
  if (!count || *count <= 0 || std::floor(*count) != *count) return std::nullopt;
  switch (text.back()) {
    case 's': return *count;
    case 'm': return *count * 60;
    case 'h': return *count * 3600;
    // 86400 only marks whole days here. NextBoundary goes from midnight to midnight for them, so a
    // row of "1d" lasts 23 or 25 hours when the clocks change.
    case 'd': return *count * 86400;
    default: return std::nullopt;
  }
}

double OffsetAt(double t) { return clip::UtcOffsetAt(t); }

// The next boundary of the clock's periods after t: local midnights for whole days,
// otherwise multiples of the period on the local clock.
double NextBoundary(double t, double period) {
  if (std::fmod(period, 86400.0) == 0) {
    names::DayName day = names::LocalDay(t);
    double end = clip::DayEnd(day);
    // One second past a midnight lies in the following day, whose end is the next midnight. Adding
    // 86400 instead would miss midnight after a clock change. Days count from t's own day: "2d"
    // from the 20th at 14:00 ends at midnight between the 21st and the 22nd.
    for (int n = 1; n < static_cast<int>(period / 86400); ++n) end = clip::DayEnd(names::LocalDay(end + 1));
    return end;
  }
  // At 14:07 local with 15m, 50820 / 900 is 56.47, so k is 57 and the boundary 51300, which is
  // 14:15. The 1e-9 counts a t that rounding left just below a boundary as being on it, so that no
  // sliver of a row follows.
  const double k = std::floor((t + OffsetAt(t)) / period + 1e-9) + 1;
  double boundary = k * period - OffsetAt(t);
  const double adjusted = k * period - OffsetAt(boundary);  // the offset may change on the way
  // With 6h from 00:00 and clocks going forward at 02:00, the first guess reads 07:00 and the new
  // offset brings it back to 06:00. With 1h from 01:30 the same correction would land at 01:00,
  // before t, so the first guess stays. The result has to lie after t or the row loop would not
  // advance.
  if (adjusted > t) boundary = adjusted;
  return boundary;
}

// One line of output. The summary and the mark are filled in after the scan; outside stays false
// without a target or without an integrated level.
struct Row {
  double from = 0;
  double to = 0;
  loudness::Summary summary;
  bool outside = false;
};

std::string Number(double v) {
  char text[32];
  // One decimal in all three formats. The target is compared with the unrounded level, so -24.04
  // against -23 with tolerance 1 prints as -24.0 and is still marked.
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}
// kNoLevel stands for "no level", not for a very quiet one, so it must not be printed as a number:
// JSON shows null, text "-" and CSV an empty cell.
bool Has(double level) { return level > loudness::kNoLevel; }
std::string JsonLevel(double level) { return Has(level) ? Number(level) : "null"; }
std::string TextLevel(double level) { return Has(level) ? Number(level) : "-"; }

// The path of `path`'s folder, resolved, with "/".
std::string RealFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "plot.svg" gives ".", "/plot.svg" gives "/" and "out/plot.svg" gives "out".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char resolved[PATH_MAX];
  // Only the folder is resolved, since the plot's file need not exist yet. An empty result means
  // that the folder can't be resolved.
  if (realpath(folder.c_str(), resolved) == nullptr) return {};
  std::string result = resolved;
  // The closing slash makes the caller's prefix comparison stop at whole names: "/data/log2/" does
  // not begin with "/data/log/".
  if (result.back() != '/') result += '/';
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  app::ToolCommand tool("quillop-loudness", kUsage);
  std::optional<double> every;
  std::optional<double> target;
  double tolerance = 1.0;
  bool json = false, csv = false;
  std::string plotPath;
  // Gives an exit status that ends the program, or nothing to read on; the calls on tool below
  // that return an optional status work the same way.
  const auto option = [&](const std::string& name, const std::string& value) -> std::optional<int> {
    if (name == "--every") {
      every = ParsePeriod(value);
      if (!every) return tool.Fail("--every " + value + ": write the period as 30s, 15m, 1h or 1d", 2);
    } else if (name == "--target" || name == "--tolerance") {
      const auto number = conv::ParseNumber(value);
      // A NaN target would compare false with each level, so no row would ever be marked.
      if (!number || !std::isfinite(*number)) {
        std::string message = name;
        message += " " + value + " is not a number";
        return tool.Fail(message, 2);
      }
      if (name == "--target") {
        target = *number;
      } else {
        // Below zero even a row exactly on the target would count as outside.
        if (*number < 0) return tool.Fail("--tolerance is a number of LU, 0 or more", 2);
        tolerance = *number;
      }
    } else if (name == "--plot") {
      plotPath = value;
    } else if (name == "--json") {
      json = true;
    } else {
      // Takes whatever name is not tested above, so a new entry in the options list needs its own
      // branch or it would switch CSV on.
      csv = true;
    }
    return std::nullopt;
  };
  const std::vector<app::ToolOption> options = {{"--every", true}, {"--target", true}, {"--tolerance", true},
                                                {"--plot", true},  {"--json"},         {"--csv"}};
  if (const auto end = tool.Read(argc, argv, options, option)) return *end;
  if (json && csv) return tool.Fail("--json or --csv, not both", 2);
  if (tool.Positional().size() != 2) return tool.FailWithUsage("FROM and TO are needed");
  if (const auto end = tool.RequireLogFolder()) return *end;
  app::ClockRange range;
  if (const auto end = tool.ReadRange(tool.Positional()[0], tool.Positional()[1], Clock, range)) return *end;
  const std::string& logFolder = tool.LogFolder();
  // Checked before the rows are built, as each one costs a Row and a StretchSum. A day in periods
  // of 1s is 86400 rows and passes; two days are 172800 and do not.
  if (every && (range.to - range.from) / *every > 100000) return tool.Fail("--every gives more than 100000 rows", 2);

  bool plotPng = false;
  if (!plotPath.empty()) {
    const auto endsWith = [&plotPath](const char* suffix) {
      const std::string s = suffix;
      // The path must be longer than the suffix, so ".png" alone is refused. Case does not matter:
      // "OUT.PNG" is a PNG.
      return plotPath.size() > s.size() && conv::EqualsNoCase(plotPath.substr(plotPath.size() - s.size()), s);
    };
    plotPng = endsWith(".png");
    if (!plotPng && !endsWith(".svg")) return tool.Fail("--plot writes FILE.svg or FILE.png", 2);
    // The archive is never written into.
    const std::string folder = RealFolderOf(plotPath);
    char resolved[PATH_MAX];
    if (folder.empty()) return tool.Fail("no folder for " + plotPath);
    if (realpath(logFolder.c_str(), resolved) != nullptr) {
      const std::string log = std::string(resolved) + "/";
      // Both sides are resolved and end in a slash, so this catches the log folder itself and the
      // folders below it, also when reached through a link or "..".
      if (folder.compare(0, log.size(), log) == 0) return tool.Fail("the plot is not written inside the log folder " + log);
    }
  }

  // The figures are read as the web server reads them (by descriptor, in pieces), so
  // a long stretch never holds its steps: 8 bytes per tenth of a second of audio for
  // the whole stretch and as much again for the rows of --every (a month: 207 and 415 MB);
  // a plot gathers its columns of pixels as the steps pass. Progress on a terminal only.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const int folderFd = ::open(logFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return tool.Fail("cannot open " + logFolder + ": " + std::strerror(errno));
  std::vector<Row> rows;
  if (every) {
    // Rows touch and are in order of time, which the search in the scan relies on. The first and
    // last may be short: 14:10 to 16:00 with 1h gives 14:10 to 15:00 and 15:00 to 16:00. The 1e-6
    // keeps rounding from adding an empty last row.
    for (double start = range.from; start < range.to - 1e-6;) {
      const double end = std::min(range.to, NextBoundary(start, *every));
      rows.push_back({start, end, {}, false});
      start = end;
    }
  }
  // A step belongs to a stretch as loudness::Summarize takes it: its first sample
  // within a millisecond of [from, to - 0.1 s].
  constexpr double kSlack = 0.001;
  const auto inside = [](const loudness::Step& s, double from, double to) {
    return s.time >= from - kSlack && s.time <= to - loudness::kStepSeconds + kSlack;
  };
  loudness::StretchSum wholeSum;
  // Runs parallel to rows, index for index, so rows must be complete by now.
  std::vector<loudness::StretchSum> rowSums(rows.size());
  // The plot's columns of pixels, from readings whose first windows reach back 3 s before FROM.
  std::optional<loudness::PlotColumns> plotColumns;
  if (!plotPath.empty()) plotColumns.emplace(range.from, range.to);
  loudness::ReadingRun readings;
  std::vector<std::string> notes;
  loudness::ScanFigures(
      folderFd, range.from, range.to,
      [&](const loudness::Step& s, std::uint32_t) {
        // Steps from before FROM only fill the windows of the readings; the test below keeps them
        // out of the drawing.
        if (plotColumns && s.time >= range.from - 3.1 && s.time < range.to) {
          const loudness::Reading reading = readings.Add(s);
          if (inside(s, range.from, range.to)) plotColumns->Add(reading);
        }
        if (!inside(s, range.from, range.to)) return;
        wholeSum.Add(s);
        // The row whose stretch holds the step (the rows follow one another).
        const auto row = std::upper_bound(rows.begin(), rows.end(), s.time + kSlack,
                                          [](double t, const Row& r) { return t < r.from; });
        // Without --every there are no rows and this is false. A step from 14:59:59.95 crosses the
        // boundary at 15:00 and counts in neither row, though it is in the whole.
        if (row != rows.begin() && inside(s, std::prev(row)->from, std::prev(row)->to))
          rowSums[static_cast<std::size_t>(std::prev(row) - rows.begin())].Add(s);
      },
      &notes,
      [terminal](const std::string& day) {
        if (terminal) std::fprintf(stderr, "\rquillop-loudness: reading %s ", day.c_str());
      });
  ::close(folderFd);
  if (terminal) std::fprintf(stderr, "\r%60s\r", "");
  // Held back until the progress line is wiped, so that the two don't mix on a terminal.
  for (const std::string& note : notes) tool.Note(note);

  const auto outsideTarget = [&](const loudness::Summary& s) {
    // Exactly the tolerance away is still within: -24.0 against -23 with tolerance 1. The 1e-9
    // keeps rounding from tipping that over.
    return target && Has(s.integrated) && std::fabs(s.integrated - *target) > tolerance + 1e-9;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].summary = rowSums[i].Result();
  // Summed from the steps themselves: integrated loudness is gated over its whole stretch, so it
  // can't be averaged from the rows.
  Row whole{range.from, range.to, wholeSum.Result(), false};
  whole.outside = outsideTarget(whole.summary);
  for (Row& row : rows) row.outside = outsideTarget(row.summary);
  // The two branches differ in kind, so this is a temporary copy that the reference keeps alive.
  // Changes to rows after this line would not be printed.
  const std::vector<Row>& shown = every ? rows : std::vector<Row>{whole};

  if (json) {
    std::printf("[\n");
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const Row& r = shown[i];
      const loudness::Summary& s = r.summary;
      // The range has no "no level" value of its own, so HasAudio() decides between number and
      // null. outside_target appears only with a target, and is false for a row without a level
      // too.
      std::printf("  {\"from\": \"%s\", \"to\": \"%s\", \"integrated_lufs\": %s, \"range_lu\": %s, "
                  "\"true_peak_dbtp\": %s, \"max_momentary_lufs\": %s, \"max_short_term_lufs\": %s, "
                  "\"seconds\": %s%s}%s\n",
                  journal::FormatTime(r.from).c_str(), journal::FormatTime(r.to).c_str(),
                  JsonLevel(s.integrated).c_str(), s.HasAudio() ? Number(s.range).c_str() : "null",
                  JsonLevel(s.truePeak).c_str(), JsonLevel(s.maxMomentary).c_str(), JsonLevel(s.maxShortTerm).c_str(),
                  Number(s.seconds).c_str(),
                  target ? (std::string(", \"outside_target\": ") + (r.outside ? "true" : "false")).c_str() : "",
                  i + 1 < shown.size() ? "," : "");
    }
    std::printf("]\n");
  } else if (csv) {
    std::printf("from,to,integrated_lufs,range_lu,true_peak_dbtp,max_momentary_lufs,max_short_term_lufs,seconds%s\n",
                target ? ",outside_target" : "");
    for (const Row& r : shown) {
      const loudness::Summary& s = r.summary;
      const auto cell = [](double level) { return Has(level) ? Number(level) : std::string(); };
      std::printf("%s,%s,%s,%s,%s,%s,%s,%s%s\n", journal::FormatTime(r.from).c_str(), journal::FormatTime(r.to).c_str(),
                  cell(s.integrated).c_str(), s.HasAudio() ? Number(s.range).c_str() : "", cell(s.truePeak).c_str(),
                  cell(s.maxMomentary).c_str(), cell(s.maxShortTerm).c_str(), Number(s.seconds).c_str(),
                  target ? (r.outside ? ",yes" : ",no") : "");
    }
  } else {
    const auto line = [&](const Row& r) {
      const loudness::Summary& s = r.summary;
      if (!s.HasAudio()) {
        std::printf("%s  %s  no audio\n", Clock(r.from).c_str(), Clock(r.to).c_str());
        return;
      }
      std::printf("%s  %s  %8s  %6s  %7s  %8s  %8s  %8s%s\n", Clock(r.from).c_str(), Clock(r.to).c_str(),
                  TextLevel(s.integrated).c_str(), Number(s.range).c_str(), TextLevel(s.truePeak).c_str(),
                  TextLevel(s.maxMomentary).c_str(), TextLevel(s.maxShortTerm).c_str(), Number(s.seconds).c_str(),
                  r.outside ? "  OUTSIDE TARGET" : "");
    };
    std::printf("%-19s  %-19s  %8s  %6s  %7s  %8s  %8s  %8s\n", "from", "to", "LUFS", "LRA LU", "TP dBTP", "max M",
                "max S", "seconds");
    for (const Row& r : shown) line(r);
    // Text only: with --every, JSON and CSV hold just the rows.
    if (every) {
      std::printf("whole stretch:\n");
      line(whole);
    }
    if (!whole.summary.HasAudio()) {
      std::printf("No audio was measured between %s and %s.\n", Clock(range.from).c_str(), Clock(range.to).c_str());
    } else if (whole.summary.seconds + 0.05 < range.to - range.from) {
      // The margin is half a step, so rounding alone doesn't bring this up: 3599.9 of 3600 seconds
      // is told, 3599.96 is not.
      std::printf("Audio was measured for %s of the %s seconds; the rest had none (not counted as silence).\n",
                  Number(whole.summary.seconds).c_str(), Number(range.to - range.from).c_str());
    }
    if (target) {
      std::printf("Target %s LUFS, tolerance %s LU: the stretch is %s.\n", Number(*target).c_str(),
                  Number(tolerance).c_str(),
                  !Has(whole.summary.integrated) ? "not measurable" : whole.outside ? "OUTSIDE the target" : "within it");
    }
  }

  if (!plotPath.empty()) {
    const loudness::Summary& s = whole.summary;
    std::string title = Clock(range.from) + " to " + Clock(range.to) + ": integrated " +
                        (Has(s.integrated) ? Number(s.integrated) + " LUFS" : "-") + ", range " +
                        Number(s.range) + " LU, true peak " + (Has(s.truePeak) ? Number(s.truePeak) + " dBTP" : "-");
    if (target) title += ", target " + Number(*target) + " LUFS";
    // plotColumns was filled under the same condition, a plot path being given, so it holds a
    // value here.
    const loudness::Plot plot = loudness::LayOut(*plotColumns, title, target, target ? tolerance : 0.0);
    if (plotPng) {
      const std::string failure = WritePlotPng(plot, plotPath);
      if (!failure.empty()) return tool.Fail(failure);
    } else {
      std::FILE* file = std::fopen(plotPath.c_str(), "w");
      const std::string svg = loudness::RenderSvg(plot);
      // Buffered bytes may reach the disk only at fclose, so a full disk can first show there; its
      // result counts as well.
      if (file == nullptr || std::fwrite(svg.data(), 1, svg.size(), file) != svg.size() || std::fclose(file) != 0)
        return tool.Fail("cannot write " + plotPath);
    }
  }
  return 0;
}
