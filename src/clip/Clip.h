// Cutting clock time out of the log folder: what recordings the day folders hold
// (from their journals, or from the files alone when there is none), a plan of
// which frames and which silences make up a clip, and writing that plan out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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

// Indexes of files already scanned, kept while a file's size and change time stay
// the same, for a program that reads the same folder again and again (the web
// server). A file that has grown since (the one being written) is scanned on from
// its last whole frame, not again from its start. Bounded: past kMaxFrames frames
// held, the least recently used indexes are dropped. Safe to share between
// threads; one scan runs at a time, so a file that several requests want is read once.
class IndexCache {
 public:
  // About two days of 48 kHz audio, 16 bytes a frame: the days a clip reads.
  static constexpr std::size_t kMaxFrames = std::size_t{8} << 20;
  std::shared_ptr<const Mp3Index> Index(const std::string& path);
  std::size_t FramesHeld();

 private:
  struct Entry {
    std::int64_t bytes = 0;
    std::int64_t changedNs = 0;
    std::uint64_t inode = 0;
    std::uint64_t used = 0;
    std::string head;  // the bytes before the first audio frame: tags and Info frame
    std::shared_ptr<const Mp3Index> index;
  };
  void Keep(const std::string& path, Entry entry);
  std::mutex mutex_;
  std::mutex scanning_;
  std::map<std::string, Entry> entries_;
  std::size_t frames_ = 0;
  std::uint64_t uses_ = 0;
};

// The recordings of the day folders from firstDay to lastDay. With scanFiles every
// file is indexed; otherwise only those whose length the journal does not give.
// Only real folders and files are read: a symbolic link in the log folder is passed by.
Archive LoadDays(const std::string& logFolder, const names::DayName& firstDay, const names::DayName& lastDay,
                 bool scanFiles, IndexCache* cache = nullptr);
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

// A run of an output's bytes: made here (the tag, the Info frame, silent frames,
// `bytes` written `repeat` times) or copied from a recording (`size` bytes from
// `begin` of source's file). The file writer and the web server's streamer both
// put out exactly these, in order.
struct Chunk {
  std::vector<std::uint8_t> bytes;
  std::uint64_t repeat = 1;
  const Recording* source = nullptr;
  std::uint64_t begin = 0;
  std::uint64_t size = 0;
  std::uint64_t Size() const { return source != nullptr ? size : bytes.size() * repeat; }
};
// The bytes of one output: its ID3 tag (titled `title`), its Info frame, then its frames.
std::vector<Chunk> RenderOutput(const Output& output, const std::string& title);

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
// The file name of a clip when none is given: "Clip_2026-12-20_14-28-30_to_14-41-10.mp3".
std::string DefaultClipName(double from, double to);

}  // namespace clip
