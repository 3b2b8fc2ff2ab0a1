// The plan of a clip: which frames of which recordings, and which silences, make
// up a stretch of clock time, and how many samples players trim at its ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clip/Mp3Frames.h"
#include "clip/RecordedDays.h"

namespace clip {

class IndexCache;

// Adjacent frames of a recording: `frames` frames in `size` bytes from `offset`.
struct ByteRun {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t frames = 0;
};

struct Piece {
  bool silence = false;
  const Recording* source = nullptr;  // for audio
  std::size_t firstFrame = 0;         // the index's number of the first frame
  std::size_t frameCount = 0;
  double clockStart = 0;   // the clock time the piece stands for
  double seconds = 0;
  double fileSeconds = 0;  // for audio: where in the file's audio it begins
  std::string reason;      // for a silence: why there was no audio
  std::vector<ByteRun> runs;  // for audio: where its frames lie in the file (a damaged stretch breaks a run)
};

struct Output {
  Mp3Format format;
  std::shared_ptr<const Mp3Index> like;  // the format's frame pattern (no frames), for made frames
  std::vector<Piece> pieces;
  double clockStart = 0;  // what players that trim (delay, padding) begin and end with
  double clockEnd = 0;
  int delay = 0;    // samples to trim at the start, besides the decoder's own 529
  int padding = 0;  // and at the end
};

struct Plan {
  std::vector<Output> outputs;  // one per run of one format
  std::vector<std::string> notes;
};

// The frames that cover from..to. Recordings that join within a frame are
// contiguous: their frames follow one another with no fill, and the clip's clock
// stays within half a frame of theirs. A stretch without audio between recordings
// (or a loss, or a damaged stretch of a file) is filled with silent frames of its
// length when fill is set, else left out; the clip starts at the first recording
// in the range and ends with the last (each said in a note). Files the days
// loaded without their index are indexed here, through the cache when given, one
// recording at a time: the plan holds no frame list, only runs of bytes.
Plan PlanClip(const RecordedDays& days, double from, double to, bool fill, IndexCache* cache = nullptr);

// The file names of a plan's outputs: the one asked for, then "NAME-2.mp3", ...
std::vector<std::string> OutputPaths(const std::string& requested, std::size_t count);

// "Clip:_2026-12-20_14-28-30_to_14-41-10" for the local times of from and to.
std::string ClipTitle(double from, double to);
// The file name of a clip when none is given: "Clip_2026-12-20_14-28-30_to_14-41-10.mp3".
std::string DefaultClipName(double from, double to);
// "2026-12-20 14:28:30" (local, with ".fff" when millis), the UTC offset added
// when the local time is one the clock passes twice.
std::string ClockText(double time, bool millis);

}  // namespace clip
