// The loudness figures of a stretch as the JSON of /api/loudness: the whole
// stretch's figures under quillop-loudness's own keys and numbers (one decimal),
// and one point per step of the chosen resolution. Independent of the routes, so
// the pages, the wall and other tools read one format.
#pragma once

#include <string>

#include "loudness/FiguresReader.h"

namespace web {

// At most this many points in one answer (about 450 KB of JSON).
inline constexpr double kMaxLoudnessPoints = 3000;
// At most this long a stretch in one answer: its whole-stretch figures hold 8 bytes a
// step of audio (6.9 MB a day) while they are computed.
inline constexpr double kMaxLoudnessSeconds = 7 * 86400.0;

// `step` is the points' length in seconds (0: no points).
std::string LoudnessJson(const loudness::RangeFigures& figures, double from, double to, double step);

// The level now (loudness::ReadLevelNow) as the JSON of /api/loudness/now.
std::string LevelNowJson(const loudness::LevelNow& level);

// The resolution asked for in a query value ("" for one that gives at most
// `points` points), in seconds, or a text that says what is wrong.
struct LoudnessStep {
  double seconds = 0;
  std::string error;
};
LoudnessStep ChooseLoudnessStep(const std::string& text, double from, double to, double points = 600);

}  // namespace web
