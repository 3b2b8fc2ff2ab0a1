// Layout: one column of pixels holds the loudest momentary reading and the mean
// short-term power of its stretch, so a day fits as well as a minute.
#include "loudness/Plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace loudness {
namespace {

constexpr double kFloorLufs = -60.0;
constexpr double kTopLufs = 0.0;

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// `date` wins over `seconds`: with both set the text holds the date, hours and minutes.
std::string LocalClock(double time, bool seconds, bool date) {
  const auto t = static_cast<std::time_t>(std::floor(time));
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, date ? "%Y-%m-%d %H:%M" : seconds ? "%H:%M:%S" : "%H:%M", &local);
  return text;
}

// One pass over the input, so the ampersands of the entities it writes are not escaped again.
// Double quotes are covered too, which lets the result stand in a double-quoted attribute.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

}  // namespace

// One cell per pixel of the default plotting area, 1184 - 64 = 1120. LayOut places cell i at pixel
// left + i, so the cell count and the width of Plot must stay equal.
PlotColumns::PlotColumns(double start, double end)
    : from(start), to(end), cells(static_cast<std::size_t>(Plot{}.right - Plot{}.left)) {}

void PlotColumns::Add(const Reading& r) {
  // One column per pixel: the loudest momentary reading, the short-term power's mean.
  const double span = std::max(to - from, 1e-3);
  const auto columns = static_cast<double>(cells.size());
  // For a day, 86400 s over 1120 columns, each column takes about 77 s, and a reading at noon
  // falls into column 560.
  const double x = (r.time - from) / span * columns;
  // A reading carries the time its step ends, so the last one of the range can lie exactly at
  // `to`, giving x = 1120. It is let through here and put into the last column below.
  if (x < 0 || x >= columns + 1) return;
  Column& c = cells[std::min(cells.size() - 1, static_cast<std::size_t>(x))];
  c.audio = true;
  // One reading after a break marks the whole column, wherever in the column it fell.
  if (!r.continues) c.joined = false;
  c.momentary = std::max(c.momentary, r.momentary);
  // Readings without a short-term value are left out of both the sum and the count, otherwise the
  // huge negative marker would enter the mean.
  if (r.shortTerm > kNoLevel) {
    c.shortTermEnergy += EnergyOf(r.shortTerm);
    ++c.shortTermCount;
  }
}

// Gathers the readings into columns first, so both overloads give the same picture for the same
// readings.
Plot LayOut(const std::vector<Reading>& readings, double from, double to, const std::string& title,
            std::optional<double> target, double tolerance) {
  PlotColumns columns(from, to);
  for (const Reading& r : readings) columns.Add(r);
  return LayOut(columns, title, target, tolerance);
}

// Turns the columns into pixel coordinates: curves, ranges without audio, target, ticks and
// captions. Levels outside -60 to 0 LUFS are drawn at the edge of the plotting area.
Plot LayOut(const PlotColumns& gathered, const std::string& title, std::optional<double> target, double tolerance) {
  Plot plot;
  plot.title = title;
  const double from = gathered.from, to = gathered.to;
  // The same lower limit as in PlotColumns::Add, so that columns and time ticks share one scale;
  // it also keeps an empty range from dividing by zero.
  const double span = std::max(to - from, 1e-3);
  const double width = plot.right - plot.left;
  const auto xOf = [&](double t) { return plot.left + (t - from) / span * width; };
  const auto yOf = [&](double lufs) {
    const double v = std::clamp(lufs, kFloorLufs, kTopLufs);
    // Pixels count downwards, so louder is a smaller y: -23 LUFS lies 37/60 of the 332 pixels
    // above the bottom, at y = 380 - 204.7 = 175.3.
    return plot.bottom - (v - kFloorLufs) / (kTopLufs - kFloorLufs) * (plot.bottom - plot.top);
  };
  const std::vector<PlotColumns::Column>& cells = gathered.cells;
  const std::size_t columns = cells.size();
  std::vector<PlotPoint> m, s;
  // Negative means that no range is open; real positions start at plot.left and are never below
  // it.
  double gapStart = -1;
  const auto endLines = [&]() {
    // A single point makes no line, so a run of one column is dropped.
    if (m.size() > 1) plot.momentary.push_back(m);
    if (s.size() > 1) plot.shortTerm.push_back(s);
    m.clear();
    s.clear();
  };
  for (std::size_t i = 0; i < columns; ++i) {
    const PlotColumns::Column& c = cells[i];
    // The middle of the pixel column: column 0 is drawn at x = 64.5.
    const double x = plot.left + static_cast<double>(i) + 0.5;
    if (!c.audio) {
      endLines();
      if (gapStart < 0) gapStart = plot.left + static_cast<double>(i);
      continue;
    }
    if (gapStart >= 0) {
      // The range ends at the left edge of the first column with audio, while the curves go
      // through column middles.
      plot.noAudio.emplace_back(gapStart, plot.left + static_cast<double>(i));
      gapStart = -1;
    }
    // The lines are cut before this column's own points are added, so the column with the break
    // begins the new lines.
    if (!c.joined) endLines();
    if (c.momentary > kNoLevel) m.push_back({x, yOf(c.momentary)});
    // The mean is taken over powers and only then turned into decibels: readings of -20 and -30
    // LUFS give -22.6, not -25.
    if (c.shortTermCount > 0) s.push_back({x, yOf(LoudnessOf(c.shortTermEnergy / c.shortTermCount))});
  }
  // The loop ends lines only at a column without audio or with a break, so those reaching the
  // right edge are stored here.
  endLines();
  if (gapStart >= 0) plot.noAudio.emplace_back(gapStart, plot.right);

  if (target) {
    plot.targetY = yOf(*target);
    // The louder edge comes first because it has the smaller y; RenderSvg takes second minus first
    // as the height of the band, which would be negative the other way round.
    if (tolerance > 0) plot.toleranceY = std::pair{yOf(*target + tolerance), yOf(*target - tolerance)};
  }
  for (double lufs = kFloorLufs; lufs <= kTopLufs; lufs += 10) plot.yTicks.push_back({yOf(lufs), Fixed(lufs, 0)});

  // Time ticks at round clock steps, about eight of them.
  static constexpr double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  // Kept when no candidate fits: a range of more than nine days still gets daily ticks, then more
  // than nine of them.
  double step = kSteps[std::size(kSteps) - 1];
  for (const double candidate : kSteps) {
    // The candidates ascend, so the first that fits is the finest. For an hour, 300 s would give
    // 12 intervals and 600 s gives 6, so the ticks are 10 minutes apart.
    if (span / candidate <= 9) {
      step = candidate;
      break;
    }
  }
  const auto offsetAt = [](double t) {
    const auto tt = static_cast<std::time_t>(std::floor(t));
    std::tm local{};
    localtime_r(&tt, &local);
    return static_cast<double>(local.tm_gmtoff);
  };
  // Rounding is done in local time by adding the UTC offset and taking it off again, so ticks fall
  // on round local clock times even where the offset is not a multiple of the step. With 10-minute
  // ticks a range from 10:07 has its first at 10:10.
  for (double tick = std::ceil((from + offsetAt(from)) / step) * step - offsetAt(from); tick <= to; tick += step) {
    plot.xTicks.push_back({xOf(tick), LocalClock(tick, step < 60, false)});
  }
  plot.xCaption = LocalClock(from, false, true) + " to " + LocalClock(to, false, true) + " (local time)";
  // The legend names the target and the grey ranges only when the plot has them.
  plot.legend = "momentary (thin), short-term (thick)" + std::string(target ? ", target (dashed)" : "") +
                (plot.noAudio.empty() ? "" : ", no audio (grey)");
  return plot;
}

// SVG paints later elements over earlier ones, so the order matters: background, grey ranges and
// tolerance band, then the grid, the curves, the target line and last the frame. A band moved
// after the curves would hide them.
std::string RenderSvg(const Plot& plot) {
  std::string svg;
  const auto add = [&svg](const std::string& text) { svg += text; };
  const auto num = [](double v) { return Fixed(v, 1); };
  const auto polyline = [&](const std::vector<PlotPoint>& line, const char* colour, double stroke) {
    add("<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" + num(stroke) + "\" points=\"");
    for (const PlotPoint& p : line) add(num(p.x) + "," + num(p.y) + " ");
    add("\"/>\n");
  };
  add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(plot.width) + "\" height=\"" +
      std::to_string(plot.height) + "\" viewBox=\"0 0 " + std::to_string(plot.width) + " " +
      std::to_string(plot.height) + "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n");
  add("<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n");
  add("<text x=\"" + num(plot.left) + "\" y=\"24\" font-size=\"15\">" + Escape(plot.title) + "</text>\n");
  for (const auto& [x0, x1] : plot.noAudio) {
    add("<rect x=\"" + num(x0) + "\" y=\"" + num(plot.top) + "\" width=\"" + num(x1 - x0) + "\" height=\"" +
        num(plot.bottom - plot.top) + "\" fill=\"#dddddd\"/>\n");
  }
  if (plot.toleranceY) {
    add("<rect x=\"" + num(plot.left) + "\" y=\"" + num(plot.toleranceY->first) + "\" width=\"" +
        num(plot.right - plot.left) + "\" height=\"" + num(plot.toleranceY->second - plot.toleranceY->first) +
        "\" fill=\"#fde0e0\"/>\n");
  }
  for (const PlotTick& t : plot.yTicks) {
    add("<line x1=\"" + num(plot.left) + "\" x2=\"" + num(plot.right) + "\" y1=\"" + num(t.at) + "\" y2=\"" + num(t.at) +
        "\" stroke=\"#eeeeee\"/>\n");
    // Tick labels go in unescaped: LayOut makes them from digits, minus signs and colons only.
    // Other label text would need Escape, as the title and captions get.
    add("<text x=\"" + num(plot.left - 6) + "\" y=\"" + num(t.at + 4) + "\" text-anchor=\"end\">" + t.label +
        "</text>\n");
  }
  for (const PlotTick& t : plot.xTicks) {
    add("<line x1=\"" + num(t.at) + "\" x2=\"" + num(t.at) + "\" y1=\"" + num(plot.top) + "\" y2=\"" +
        num(plot.bottom) + "\" stroke=\"#eeeeee\"/>\n");
    add("<text x=\"" + num(t.at) + "\" y=\"" + num(plot.bottom + 16) + "\" text-anchor=\"middle\">" + t.label +
        "</text>\n");
  }
  for (const auto& line : plot.momentary) polyline(line, "#7fa7d9", 1);
  for (const auto& line : plot.shortTerm) polyline(line, "#08306b", 2.2);
  if (plot.targetY) {
    add("<line x1=\"" + num(plot.left) + "\" x2=\"" + num(plot.right) + "\" y1=\"" + num(*plot.targetY) + "\" y2=\"" +
        num(*plot.targetY) + "\" stroke=\"#c00000\" stroke-width=\"1.5\" stroke-dasharray=\"8 5\"/>\n");
  }
  add("<rect x=\"" + num(plot.left) + "\" y=\"" + num(plot.top) + "\" width=\"" + num(plot.right - plot.left) +
      "\" height=\"" + num(plot.bottom - plot.top) + "\" fill=\"none\" stroke=\"#444444\"/>\n");
  // The text is turned around its own anchor point, x = 16 at half the plot's height, so both
  // places must use the same numbers; it then reads from bottom to top.
  add("<text x=\"16\" y=\"" + num((plot.top + plot.bottom) / 2) + "\" transform=\"rotate(-90 16 " +
      num((plot.top + plot.bottom) / 2) + ")\" text-anchor=\"middle\">LUFS</text>\n");
  add("<text x=\"" + num(plot.left) + "\" y=\"" + num(plot.bottom + 34) + "\">" + Escape(plot.xCaption) + "; " +
      Escape(plot.legend) + "</text>\n");
  add("</svg>\n");
  return svg;
}

}  // namespace loudness
