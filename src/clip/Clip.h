// Cutting clock time out of the log folder: what recordings the day folders hold
// (from their journals, or from the files alone when there is none), a plan of
// which frames and which silences make up a clip, and writing that plan out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clip/Mp3Frames.h"
#include "storage/RecordingNames.h"

namespace clip {

struct Loss {
  double fileSeconds = 0;  // where in the file's audio it happened
  double seconds = 0;      // how long
  std::string kind;        // overrun | gap
};

struct Recording {
  std::string dayFolder;  // "2026-12-20"
  std::string file;       // "14-25-00.mp3"
  std::string path;
  double start = 0;        // POSIX time of the first sample
  double seconds = 0;      // clock length, losses included
  bool journaled = false;  // a start line was found
  bool ended = false;      // and its end line
  std::string startReason, endReason;
  std::vector<Loss> losses;
  std::shared_ptr<const Mp3Index> index;  // set when the file was scanned
  double End() const { return start + seconds; }
};

struct Archive {
  std::vector<Recording> recordings;  // by start time
  std::vector<std::string> notes;     // skipped journal lines, damaged files
};

// The recordings of the day folders from firstDay to lastDay. With scanFiles every
// file is indexed; otherwise only those whose length the journal does not give.
Archive LoadDays(const std::string& logFolder, const names::DayName& firstDay, const names::DayName& lastDay,
                 bool scanFiles);
// The local date of a POSIX time, and the day before a date.
names::DayName LocalDay(double time);
names::DayName DayBefore(const names::DayName& day);

struct Piece {
  bool silence = false;
  const Recording* source = nullptr;  // for audio
  std::size_t firstFrame = 0;
  std::size_t frameCount = 0;
  double clockStart = 0;  // the clock time the piece stands for
  double seconds = 0;
  std::string reason;  // for a silence: why there was no audio
};

struct Output {
  Mp3Format format;
  std::shared_ptr<const Mp3Index> like;  // a file of the format, for made frames
  std::vector<Piece> pieces;
  double clockStart = 0;
  double clockEnd = 0;
};

struct Plan {
  std::vector<Output> outputs;  // one per run of one format
  std::vector<std::string> notes;
};
// The frames that cover from..to: each output starts and ends within half a frame
// of the times asked (or of a change of format), and a stretch without audio is
// filled with silent frames of its length when fill is set, else left out.
Plan PlanClip(const Archive& archive, double from, double to, bool fill);

// The file names of a plan's outputs: the one asked for, then "NAME-2.mp3", ...
std::vector<std::string> OutputPaths(const std::string& requested, std::size_t count);

struct WriteOutcome {
  bool ok = false;
  std::string error;
};
// Writes every output of the plan, each to a temporary file beside its final name,
// renamed into place only when all are complete; nothing is left behind on failure.
// An existing file is replaced only with force.
WriteOutcome WritePlan(const Plan& plan, const std::vector<std::string>& paths, const std::string& title, bool force);

// "Clip:_2026-12-20_14-28-30_to_14-41-10" for the local times of from and to.
std::string ClipTitle(double from, double to);

}  // namespace clip
