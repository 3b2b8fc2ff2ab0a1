// The loudness figures of a log folder read for a server: through descriptors (each
// day folder opened relative to the log folder, its loudness.bin relative to the day
// folder, never through a symbolic link), in pieces of 64 KB, never a whole file or
// day in memory. A stretch of clock time at a chosen resolution (the points of a
// view, and the whole stretch's figures exactly as quillop-loudness computes them),
// and the level now, cheaply, from the tail of today's file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "loudness/Figures.h"
#include "loudness/LoudnessMeter.h"
#include "loudness/Stretch.h"

namespace loudness {

// Every step of the figures of the log folder open at `logFolderFd` that may lie in
// [from, to), day folder by day folder (the day before FROM's too: a frame is filed
// under its first step's day), in the order stored. Each file is entered by a
// bisection on its frames' times near `from` and left once its steps have passed
// `to` by a minute: a file is taken as written in time order (a clock set back while
// measuring writes earlier times after later ones; those may then be passed over).
// `progress`, when given, is told each day folder as it is read.
void ScanFigures(int logFolderFd, double from, double to, const FrameDecoder::StepHandler& each,
                 std::vector<std::string>* notes, const std::function<void(const std::string& day)>& progress = {});

// One point of a stretch at a resolution: the steps whose first sample lies in
// [from, from + step).
struct Point {
  double from = 0;
  double seconds = 0;                 // audio measured in it; 0: no audio (not silence)
  double maxMomentary = kNoLevel;     // LUFS, the highest of any 400 ms window ending in it
  double minMomentary = kNoLevel;     // LUFS, the lowest of its steps' momentary maxima
  double maxShortTerm = kNoLevel;     // LUFS
  double samplePeak = kNoLevel;       // dBFS, of any channel
  double truePeak = kNoLevel;         // dBTP, of any channel
};

struct RangeFigures {
  Summary summary;                 // of the whole stretch, as loudness::Summarize gives it
  std::vector<Point> points;       // none when no resolution was asked for
  std::vector<std::string> notes;  // damaged stretches skipped
};

// The figures of [from, to), with points of `step` seconds (none for step <= 0).
RangeFigures ReadRange(int logFolderFd, double from, double to, double step);

// The level of the line at `now`, from the last steps stored: the momentary (400 ms)
// and short-term (3 s) loudness at the end of the last step, and the peaks of the
// last second. Nothing is measuring when the last step ended more than 10 s before.
struct LevelNow {
  bool measuring = false;
  double at = 0;                 // the last step's end
  double momentary = kNoLevel;   // LUFS; kNoLevel for digital silence
  double shortTerm = kNoLevel;   // LUFS; kNoLevel also within 3 s of a break
  double samplePeak = kNoLevel;  // dBFS
  double truePeak = kNoLevel;    // dBTP
};
LevelNow ReadLevelNow(int logFolderFd, double now);

}  // namespace loudness
