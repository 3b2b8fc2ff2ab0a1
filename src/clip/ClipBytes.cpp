// Rendering a plan's output into chunks, and reading them back at any offset.
#include "clip/ClipBytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "clip/ClipTime.h"
#include "storage/StationTags.h"

namespace clip {
namespace {

// The facts of the stream of frames after the Info frame, the seek table for an
// Info frame of `infoSize` bytes; within a run of copied frames a frame's place is
// taken as proportional (exact for the constant bit rate the logger records at).
StreamFacts Facts(const Output& output, std::size_t silentSize, std::size_t infoSize) {
  StreamFacts facts;
  std::uint64_t frames = 0;
  for (const Piece& piece : output.pieces) {
    frames += piece.frameCount;
    if (piece.silence) {
      facts.bytes += piece.frameCount * silentSize;
      continue;
    }
    for (const ByteRun& run : piece.runs) facts.bytes += run.size;
  }
  facts.frames = static_cast<std::uint32_t>(frames);
  const std::uint64_t total = infoSize + facts.bytes;
  std::size_t percent = 0;
  std::uint64_t frameAt = 0, byteAt = infoSize;  // where the part being walked begins
  const auto mark = [&](std::uint64_t partFrames, std::uint64_t partBytes) {
    for (; percent < 100; ++percent) {
      const std::uint64_t target = frames * percent / 100;
      if (target >= frameAt + partFrames) break;
      const std::uint64_t offset =
          byteAt + (partFrames > 0 ? (target - frameAt) * partBytes / partFrames : 0);
      facts.seek[percent] = static_cast<std::uint8_t>(total > 0 ? std::min<std::uint64_t>(255, offset * 256 / total) : 0);
    }
    frameAt += partFrames;
    byteAt += partBytes;
  };
  for (const Piece& piece : output.pieces) {
    if (piece.silence) {
      mark(piece.frameCount, piece.frameCount * silentSize);
      continue;
    }
    for (const ByteRun& run : piece.runs) mark(run.frames, run.size);
  }
  for (; percent < 100; ++percent) facts.seek[percent] = 255;
  facts.constantBitRate = std::all_of(output.pieces.begin(), output.pieces.end(), [&](const Piece& p) {
    return p.silence || p.source == nullptr || p.source->format == output.format;
  });
  facts.delay = output.delay;
  facts.padding = output.padding;
  return facts;
}

}  // namespace

std::size_t ClipBytes::ChunkAt(std::uint64_t offset) const {
  const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
  if (after == starts.begin()) return chunks.size();
  const auto index = static_cast<std::size_t>(after - starts.begin()) - 1;
  return offset < starts[index] + chunks[index].Size() ? index : chunks.size();
}

ClipBytes RenderOutput(const Output& output, const std::string& title) {
  const std::vector<std::uint8_t> silent = SilentFrame(*output.like);
  ClipBytes clip;
  // The station's texts as its recordings carry them (the logger's /album and /comment).
  const std::string album = output.like->album.empty() ? kAlbumName : output.like->album;
  const std::string comment = output.like->comment.empty() ? kStationWebAddress : output.like->comment;
  clip.chunks.push_back({Id3Tag({{"TIT2", title},
                                 {"TALB", album},
                                 {"TPE1", "Date:_" + LocalText(output.clockStart, "%Y-%m-%d")},
                                 {"TYER", LocalText(output.clockStart, "%Y")}},
                                comment)});
  // The Info frame's size first (its bit rate is the recording's or the lowest that
  // holds the tag), then the frame with the seek table that size gives.
  const std::size_t infoSize = InfoFrame(*output.like, StreamFacts{}).size();
  clip.chunks.push_back({InfoFrame(*output.like, Facts(output, silent.size(), infoSize))});
  for (const Piece& piece : output.pieces) {
    if (piece.silence) {
      clip.chunks.push_back({silent, piece.frameCount});
      continue;
    }
    for (const ByteRun& run : piece.runs) clip.chunks.push_back({{}, 1, piece.source, run.offset, run.size});
  }
  std::uint64_t at = 0;
  for (const Chunk& chunk : clip.chunks) {
    clip.starts.push_back(at);
    at += chunk.Size();
  }
  return clip;
}

std::int64_t ClipReader::Read(std::uint64_t offset, std::uint8_t* into, std::size_t size, std::string* error) {
  const std::size_t index = bytes_.ChunkAt(offset);
  if (index >= bytes_.chunks.size() || size == 0) return 0;
  const Chunk& chunk = bytes_.chunks[index];
  const std::uint64_t within = offset - bytes_.starts[index];
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, chunk.Size() - within));
  if (chunk.source == nullptr) {
    const std::size_t length = chunk.bytes.size();
    std::size_t from = static_cast<std::size_t>(within % length);
    for (std::size_t done = 0; done < count;) {
      const std::size_t part = std::min(count - done, length - from);
      std::memcpy(into + done, chunk.bytes.data() + from, part);
      done += part;
      from = 0;
    }
    return static_cast<std::int64_t>(count);
  }
  if (open_ != chunk.source || !fd_.Valid()) {
    fd_ = files_.OpenFile(chunk.source->dayFolder, chunk.source->file);
    open_ = chunk.source;
    if (!fd_.Valid()) {
      if (error != nullptr) *error = "cannot read " + chunk.source->path + ": " + std::strerror(errno);
      return -1;
    }
  }
  for (;;) {
    const ssize_t got = ::pread(fd_.Get(), into, count, static_cast<off_t>(chunk.begin + within));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (error != nullptr) *error = "cannot read " + chunk.source->path + " (it changed while the clip was cut)";
      return -1;
    }
    return got;
  }
}

}  // namespace clip
