// What the web pages read from a log folder: its days, a day's timeline and
// the bytes of clips. Catalog is the seam between the server and what knows
// where every second of audio is (FolderCatalog, over the journal and clip library).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clip/Clip.h"
#include "platform/Result.h"

namespace web {

enum class StretchKind { Recorded, Pause, Loss, Off };

// A stretch of clock time, in milliseconds since the epoch (UTC).
struct Stretch {
  StretchKind kind = StretchKind::Off;
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::string file;               // for a recorded stretch: the recording's name in its day folder
  std::int64_t fileOffsetMs = 0;  // where in that file the stretch begins
  std::string folder;             // that day folder: the day before's for a recording run past midnight
};

// How a day's clock time was spent, local midnight to midnight (today: until
// now); the four add up to the day's 23, 24 or 25 hours.
struct DayTotals {
  double secondsRecorded = 0;
  double secondsLost = 0;
  double secondsPaused = 0;
  double secondsOff = 0;
  int losses = 0;  // stretches of loss, however short
};

// A day of the list of days: its name and totals.
struct DaySummary : DayTotals {
  std::string day;  // "yyyy-mm-dd"
};

// A moment where the local clock's offset from UTC is (or becomes) offsetMinutes.
struct OffsetChange {
  std::int64_t atMs = 0;
  int offsetMinutes = 0;
};

// What a stream said it was playing, from its title line to the next title or
// its recording's end, in clock time: the recorded audio under it (its pieces,
// kind Recorded, in time order; a loss inside it is not), and the time lost
// in it. A title that a recording takes over from the one it follows at once
// (a split) goes on in one run.
struct TitleRun {
  std::string title;  // the stream's words, as the journal holds them
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::vector<Stretch> pieces;
  std::int64_t LostMs() const;
};

// A day's stretches, with their totals.
struct DayTimeline : DayTotals {
  std::string day;
  std::int64_t startMs = 0;           // local midnight
  std::int64_t endMs = 0;             // the next local midnight: 23, 24 or 25 hours on
  std::vector<OffsetChange> offsets;  // the offset at startMs, then every change in the day
  std::vector<Stretch> stretches;     // in time order, recorded and not
  std::vector<TitleRun> titles;       // the stream's titles that ran in the day, in time order
};

// Whether a logger is writing into the folder now, and into which file.
struct LiveStatus {
  bool writing = false;
  std::string day;
  std::string file;
  std::string title;                    // the stream's title in force in the recording written now (empty: none)
  std::int64_t lastCompletedEndMs = 0;  // 0 when no recording has been completed
};

// A clip as quillop-clip cuts it: its bytes in order, some of them runs of the
// recordings of `archive` (which the chunks point into).
struct ClipPlan {
  platform::Result result;
  std::shared_ptr<const clip::RecordedDays> archive;  // the recordings the bytes copy from
  clip::ClipBytes bytes;
  std::int64_t startMs = 0;  // the clip's first and last moment, to the frame
  std::int64_t endMs = 0;
  std::vector<std::string> notes;  // filled gaps, other formats left out, for the user
  std::int64_t Bytes() const { return static_cast<std::int64_t>(bytes.Size()); }
};

class Catalog {
 public:
  virtual ~Catalog() = default;
  // Day folders, newest first.
  virtual std::vector<DaySummary> Days() = 0;
  // Nothing for a day that is not held.
  virtual std::optional<DayTimeline> Timeline(const std::string& day) = 0;
  virtual LiveStatus Now() = 0;
  // The clip of [fromMs, toMs], cut at frame boundaries.
  virtual ClipPlan Clip(std::int64_t fromMs, std::int64_t toMs) = 0;
  // The stream's titles that ran in [fromMs, toMs), in time order.
  virtual std::vector<TitleRun> Titles(std::int64_t fromMs, std::int64_t toMs) = 0;
};

}  // namespace web
