// The records between the logger's stream input and its worker process
// (quillop-stream-in), over the framed pipes of platform/FramedPipe.h.
//
// To the worker, on its standard input: kUrl (the stream's URL, credentials and
// all: never an argument, which `ps` shows), then kResume when a worker before it
// handed on audio (the point to go on from); the input's end ends the worker.
// From the worker: what the stream reader's listener is told (StreamReader.h),
// and kAlive at least every second while it works, so a worker that hangs is told
// from one that waits.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/StreamReader.h"

namespace platform::stream {

enum RecordKind : std::uint32_t {
  kUrlRecord = 1,      // the URL
  kResumeRecord = 2,   // a ResumePoint (EncodeResume)
  kAudioRecord = 3,    // when it arrived (CLOCK_MONOTONIC, ns, 8 bytes), then interleaved 16-bit samples
  kTitleRecord = 4,    // the text
  kTroubleRecord = 5,  // why no audio comes ("not found: ...", "refused: ...", "stalled: ...")
  kFlowingRecord = 6,  // what the stream is ("mp3, 44100 Hz, 2 channels")
  kAliveRecord = 7,    // nothing
};

// A worker that sends no record for this long hangs: it is ended and started anew.
inline constexpr int kWorkerSilenceMs = 5000;
// A worker sends kAlive when it has sent nothing for this long.
inline constexpr int kWorkerAliveMs = 1000;

inline std::string EncodeResume(const ResumePoint& point) {
  std::string bytes(sizeof point.playlistEnd, '\0');
  std::memcpy(bytes.data(), &point.playlistEnd, sizeof point.playlistEnd);
  return bytes + point.tail;
}

inline bool DecodeResume(std::string_view bytes, ResumePoint& point) {
  if (bytes.size() < sizeof point.playlistEnd) return false;
  std::memcpy(&point.playlistEnd, bytes.data(), sizeof point.playlistEnd);
  point.tail.assign(bytes.substr(sizeof point.playlistEnd));
  return true;
}

}  // namespace platform::stream
