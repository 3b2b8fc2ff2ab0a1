// What the logger and its fingerprint worker (quillop-fingerprint) say to each
// other. Into the worker, on its standard input: frames (platform/FramedPipe) of the
// capture stream's sink calls (audio/BlockFrames) and of the log folder, which holds
// from the next Begin on. Out of it, on its standard output: a line whenever the
// outcome of writing fingerprints.bin changes, "written" or "failed TEXT"; any other
// line is something to log.
#pragma once

#include <cstdint>

namespace fingerprint {

inline constexpr const char* kWorkerName = "quillop-fingerprint";
inline constexpr std::uint32_t kLogFolderFrame = 16;  // the payload: the log folder, ending with "/"
inline constexpr const char* kWrittenReport = "written";
inline constexpr const char* kFailedReport = "failed ";

}  // namespace fingerprint
