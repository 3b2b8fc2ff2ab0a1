// Evidence with a clip: a folder holding the clip, the recordings it was cut from
// (names, SHA-256, sizes), the byte ranges of each that the clip copies (with the
// SHA-256 of those bytes), the covering days' manifests, signatures and journals,
// the public key, and EVIDENCE.txt: the commands (sha256sum, minisign, tail, head)
// with which a third party checks that the clip's audio is the sealed recordings'
// audio, each followed by what it prints.
#pragma once

#include <string>
#include <vector>

#include "clip/ClipPlan.h"
#include "clip/FolderFiles.h"

namespace seal {

struct EvidenceOutcome {
  bool ok = false;
  std::string error;
  std::vector<std::string> clipPaths;  // the clip (one per format of the range)
  std::vector<std::string> notes;      // a day not sealed yet, a key missing
};

// Writes the evidence of `plan` (from..to, the clip titled `title`) into `folder`,
// which must not exist or be empty and must lie outside the log folder.
EvidenceOutcome WriteEvidence(const clip::Plan& plan, double from, double to, const std::string& title,
                              const std::string& folder, const clip::FolderFiles& files);

}  // namespace seal
