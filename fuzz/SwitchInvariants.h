// What start-up must leave in the recorder state whatever the command line held:
// shared by the switch fuzzer and the seeded fuzz test of the suite.
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "state/Conversions.h"
#include "state/RecorderState.h"

namespace switchcheck {

inline bool IsFlag(Flag value) { return value == kTrue || value == kFalse; }

inline bool IsExistingFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && path.find('\0') == std::string::npos && stat(path.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

// The first invariant that Record breaks after ApplyDefaults(programFolder-derived
// defaultLogFolder, now) and ApplySwitches, or empty when all hold.
inline std::string BrokenInvariant(const std::string& defaultLogFolder, double now) {
  if (Record.Capturing != kFalse || Record.Writing != kFalse) return "Capturing or Writing set";
  if (!IsFlag(Record.AutoMode) || !IsFlag(Record.PauseOnSilence) || !IsFlag(Record.DeleteOldestWhenFull) ||
      !IsFlag(Record.DeleteOldFolders))
    return "a flag is neither -1 nor 0";
  if (Record.Channels != 1 && Record.Channels != 2) return "Channels " + std::to_string(Record.Channels);
  if (!std::isfinite(Record.PauseDb) || Record.PauseDb > 0) return "PauseDb " + std::to_string(Record.PauseDb);
  for (const double value : {Record.DurationHours, Record.PauseSeconds, Record.MinFreeMb, Record.OldDays})
    if (!std::isfinite(value)) return "a number is not finite";
  if (Record.StartTime != now) return "StartTime moved";
  if (Record.NewFileMinutes < std::numeric_limits<std::int16_t>::min() ||
      Record.NewFileMinutes > std::numeric_limits<std::int16_t>::max())
    return "NewFileMinutes " + std::to_string(Record.NewFileMinutes);

  const std::string& folder = Record.LogFolder;
  const std::string tail = "audiolog/";
  if (folder.size() < tail.size() + 1 || folder.compare(folder.size() - tail.size(), tail.size(), tail) != 0)
    return "LogFolder does not end with audiolog/: " + folder;
  if (folder.front() != '/') return "LogFolder is not absolute: " + folder;
  if (folder == defaultLogFolder) return {};
  const std::string parent = folder.substr(0, folder.size() - tail.size());
  if (!IsExistingFolder(parent)) return "LogFolder is not inside an existing folder: " + folder;
  // The audiolog folder named is the first one in the path: a deeper one is cut back.
  const auto first = conv::FindNoCase(folder, "/audiolog/");
  if (!first || *first != parent.size() - 1) return "LogFolder holds an earlier audiolog folder: " + folder;
  return {};
}

}  // namespace switchcheck
