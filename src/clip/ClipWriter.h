// Writing a plan's outputs to files: each written in full before any takes its
// name, never inside the log folder, and no part of one left behind on any way out.
#pragma once

#include <string>
#include <vector>

#include "clip/ClipPlan.h"
#include "clip/FolderFiles.h"

namespace clip {

struct WriteOutcome {
  bool ok = false;
  std::string error;
};

// Writes every output of the plan (its recordings read through `files`), each to
// a file without a name in its folder (a hidden part file where the file system
// has none), named only when all are complete; nothing is left behind on failure.
// An existing file is replaced only with force; a path inside the log folder
// (links resolved) is refused.
WriteOutcome WritePlan(const Plan& plan, const std::vector<std::string>& paths, const std::string& title, bool force,
                       const FolderFiles& files);

// Removes the part files of a write under way. Only async-signal-safe calls: for
// the handler of a signal that ends the program.
void RemovePartFiles();

}  // namespace clip
