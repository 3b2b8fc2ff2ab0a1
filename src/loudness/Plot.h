// The picture of a stretch's loudness for a report: momentary and short-term
// loudness over clock time, the target and its tolerance, the integrated loudness in
// the title. Laid out here once in pixels; drawn as SVG text here and as PNG by the
// command (through Qt Gui), so both show the same.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "loudness/Stretch.h"

namespace loudness {

struct PlotPoint {
  double x = 0;
  double y = 0;
};
struct PlotTick {
  double at = 0;  // pixel position along its axis
  std::string label;
};

struct Plot {
  int width = 1200;
  int height = 420;
  double left = 64, right = 1184, top = 48, bottom = 380;  // the plotting area
  std::string title;
  std::vector<std::vector<PlotPoint>> momentary;  // lines, broken where there is no audio
  std::vector<std::vector<PlotPoint>> shortTerm;
  std::vector<std::pair<double, double>> noAudio;  // x ranges without audio
  std::optional<double> targetY;
  std::optional<std::pair<double, double>> toleranceY;  // the band's top and bottom
  std::vector<PlotTick> xTicks;
  std::vector<PlotTick> yTicks;
  std::string xCaption;
  std::string legend;
};

// The readings of [from, to) gathered into the plot's columns of pixels, one at a
// time (a day or a month costs the same few KB).
class PlotColumns {
 public:
  PlotColumns(double start, double end);
  void Add(const Reading& reading);

  struct Column {
    double momentary = kNoLevel;  // the loudest momentary reading
    double shortTermEnergy = 0;   // the sum of the short-term readings' powers
    int shortTermCount = 0;
    bool audio = false;
    bool joined = true;  // no break in the audio inside the column
  };
  double from, to;
  std::vector<Column> cells;
};

// `title` goes on top; times are read in local time for the ticks.
Plot LayOut(const PlotColumns& columns, const std::string& title, std::optional<double> target, double tolerance);
Plot LayOut(const std::vector<Reading>& readings, double from, double to, const std::string& title,
            std::optional<double> target, double tolerance);
std::string RenderSvg(const Plot& plot);

}  // namespace loudness
