// Numbers as quillop-loudness prints them ("%.1f"), null where there is nothing to say.
#include "web/LoudnessJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "journal/Journal.h"
#include "state/Conversions.h"
#include "state/Json.h"

namespace web {
namespace {

// quillop-loudness's text of a figure, as a JSON number; NaN (null) for none.
double OneDecimal(double value) {
  if (!(value > loudness::kNoLevel) || !std::isfinite(value)) return std::nan("");
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return std::strtod(text, nullptr);
}

std::int64_t Ms(double time) { return std::llround(time * 1000); }

}  // namespace

std::string LoudnessJson(const loudness::RangeFigures& figures, double from, double to, double step) {
  const loudness::Summary& s = figures.summary;
  json::Writer out;
  out.BeginObject()
      .Field("from", journal::FormatTime(from))
      .Field("to", journal::FormatTime(to))
      .Field("fromMs", Ms(from))
      .Field("toMs", Ms(to))
      .Field("stepMs", Ms(step))
      .Field("integrated_lufs", OneDecimal(s.integrated))
      .Field("range_lu", s.HasAudio() ? OneDecimal(s.range) : std::nan(""))
      .Field("true_peak_dbtp", OneDecimal(s.truePeak))
      .Field("max_momentary_lufs", OneDecimal(s.maxMomentary))
      .Field("max_short_term_lufs", OneDecimal(s.maxShortTerm))
      .Field("seconds", OneDecimal(s.seconds))
      .Field("no_audio_seconds", OneDecimal(std::max(0.0, to - from - s.seconds)))
      .Key("points")
      .BeginArray();
  for (const loudness::Point& p : figures.points) {
    out.BeginObject().Field("startMs", Ms(p.from)).Field("seconds", OneDecimal(p.seconds));
    if (p.seconds > 0)
      out.Field("momentary_lufs", OneDecimal(p.maxMomentary))
          .Field("momentary_min_lufs", OneDecimal(p.minMomentary))
          .Field("short_term_lufs", OneDecimal(p.maxShortTerm))
          .Field("sample_peak_dbfs", OneDecimal(p.samplePeak))
          .Field("true_peak_dbtp", OneDecimal(p.truePeak));
    out.EndObject();
  }
  out.EndArray().Key("notes").BeginArray();
  for (const std::string& note : figures.notes) out.String(note);
  out.EndArray().EndObject();
  return out.Text();
}

std::string LevelNowJson(const loudness::LevelNow& level) {
  json::Writer out;
  out.BeginObject().Field("measuring", level.measuring);
  if (level.at > 0) out.Field("at", journal::FormatTime(level.at)).Field("atMs", Ms(level.at));
  out.Field("momentary_lufs", level.measuring ? OneDecimal(level.momentary) : std::nan(""))
      .Field("short_term_lufs", level.measuring ? OneDecimal(level.shortTerm) : std::nan(""))
      .Field("sample_peak_dbfs", level.measuring ? OneDecimal(level.samplePeak) : std::nan(""))
      .Field("true_peak_dbtp", level.measuring ? OneDecimal(level.truePeak) : std::nan(""))
      .EndObject();
  return out.Text();
}

LoudnessStep ChooseLoudnessStep(const std::string& text, double from, double to, double points) {
  LoudnessStep step;
  const double length = to - from;
  if (text.empty()) {
    // A round number of tenths of a second.
    step.seconds = std::max(0.1, std::ceil(length / points * 10 - 1e-9) / 10);
    return step;
  }
  const auto number = conv::ParseNumber(text);
  if (!number || !std::isfinite(*number) || *number < 0.1) {
    step.error = "step " + text + ": give the points' length in seconds, 0.1 or more";
    return step;
  }
  if (length / *number > kMaxLoudnessPoints) {
    char least[32];
    std::snprintf(least, sizeof least, "%.1f", std::ceil(length / kMaxLoudnessPoints * 10) / 10);
    step.error = "step " + text + " gives more than " + std::to_string(static_cast<int>(kMaxLoudnessPoints)) +
                 " points: give a step of " + least + " s or more";
    return step;
  }
  step.seconds = *number;
  return step;
}

}  // namespace web
