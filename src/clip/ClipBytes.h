// The bytes of a planned clip: its ID3 tag, its Info frame and its frames, as
// runs that are made here or copied from recordings. The file writer and the web
// server put out exactly these; any byte range is found without walking the runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clip/ClipPlan.h"
#include "clip/FolderFiles.h"

namespace clip {

// A run of an output's bytes: made here (the tag, the Info frame, silent frames,
// `bytes` written `repeat` times) or copied from a recording (`size` bytes from
// `begin` of source's file).
struct Chunk {
  std::vector<std::uint8_t> bytes;
  std::uint64_t repeat = 1;
  const Recording* source = nullptr;
  std::uint64_t begin = 0;
  std::uint64_t size = 0;
  std::uint64_t Size() const { return source != nullptr ? size : bytes.size() * repeat; }
};

// An output's chunks with the offset each begins at. The recordings the chunks
// copy from are those of the RecordedDays the plan was made from: keep them
// together, and the bytes can serve every request for the same clip.
struct ClipBytes {
  std::vector<Chunk> chunks;
  std::vector<std::uint64_t> starts;  // starts[i]: chunk i's first byte in the clip
  std::uint64_t Size() const { return starts.empty() ? 0 : starts.back() + chunks.back().Size(); }
  // The chunk that holds byte `offset` (a binary search), or chunks.size() past the end.
  std::size_t ChunkAt(std::uint64_t offset) const;
};

// The bytes of one output: its ID3 tag (titled `title`), its Info frame with the
// LAME extension (the delay and padding players trim), then its frames.
ClipBytes RenderOutput(const Output& output, const std::string& title);

// Reads a clip's bytes from any offset, through the log folder's descriptors,
// keeping the recording last read open. One reader per stream of requests.
class ClipReader {
 public:
  ClipReader(const ClipBytes& bytes, const FolderFiles& files) : bytes_(bytes), files_(files) {}
  // Up to `size` bytes from `offset` into `into` (fewer where a chunk ends); 0 at
  // the clip's end, -1 when a recording can't be read (why in *error).
  std::int64_t Read(std::uint64_t offset, std::uint8_t* into, std::size_t size, std::string* error = nullptr);

 private:
  const ClipBytes& bytes_;
  const FolderFiles& files_;
  const Recording* open_ = nullptr;
  FileDescriptor fd_;
};

}  // namespace clip
