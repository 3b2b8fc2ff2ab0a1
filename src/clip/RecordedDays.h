// The recordings of a span of day folders by clock time: from each day's journal
// (start line, end line, losses) or, for a file without its lines, from its name
// and its scanned length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clip/FolderFiles.h"
#include "clip/Mp3Frames.h"
#include "storage/RecordingNames.h"

namespace clip {

class IndexCache;

struct Loss {
  double fileSeconds = 0;  // where in the file's audio it happened
  double seconds = 0;      // how long
  std::string kind;        // overrun | gap
};

// A title line of a recording of a stream: when the audio under it was heard, and
// the stream's words (outside input: escape it wherever it is shown).
struct TitleMark {
  double time = 0;
  std::string title;
};

struct Recording {
  std::string dayFolder;  // "2026-12-20"
  std::string file;       // "14-25-00.mp3"
  std::string path;       // for messages; files are opened through the folder's descriptors
  double start = 0;        // POSIX time of the first sample
  double seconds = 0;      // clock length, losses included: the journal's end less its start
  // Clock seconds per second of the file's audio: its journal end and start against
  // its frames (the capture clock against the rate's), 1 without an end line.
  double scale = 1;
  bool journaled = false;  // a start line was found
  bool ended = false;      // and its end line
  std::int64_t endFrames = 0;  // the end line's frames (samples per channel), when ended
  int sampleRate = 0;          // the start line's, when journaled
  Mp3Format format;            // the start line's, or the scanned file's
  std::string startReason, endReason;
  std::vector<Loss> losses;
  std::vector<TitleMark> titles;  // its stream's titles, in time order (none for a sound card)
  // Set when the file was scanned while loading (always for one without an end
  // line, whose length only the file tells); the planner indexes the others when
  // it needs them.
  std::shared_ptr<const Mp3Index> index;
  double End() const { return start + seconds; }
};

// What LoadDays found: the recordings by start time, and the notes on what it
// passed by (skipped journal lines, damaged or unreadable files).
struct RecordedDays {
  std::shared_ptr<const FolderFiles> files;  // the log folder the recordings are read from
  std::vector<Recording> recordings;
  std::vector<std::string> notes;
};

// The recordings of the day folders from firstDay to lastDay. With scanFiles every
// file is indexed (and the index kept); otherwise only those whose length the
// journal does not give, and their indexes are dropped once their length is known
// unless a cache holds them. Only real folders and files are read: a symbolic link
// in the log folder is passed by.
RecordedDays LoadDays(const std::string& logFolder, const names::DayName& firstDay, const names::DayName& lastDay,
                      bool scanFiles, IndexCache* cache = nullptr);
RecordedDays LoadDays(std::shared_ptr<const FolderFiles> files, const names::DayName& firstDay,
                      const names::DayName& lastDay, bool scanFiles, IndexCache* cache = nullptr);

// What a recording's index has to say: its damaged stretches, and a frame cut
// off at its end when the recording was completed (in a file still being written
// that is the frame being written, and nothing to say).
std::vector<std::string> IndexNotes(const Recording& recording, const Mp3Index& index);
// A recording's index: the one loaded with it, the cache's, or scanned now.
std::shared_ptr<const Mp3Index> IndexOf(const FolderFiles& files, const Recording& recording, IndexCache* cache);


}  // namespace clip
