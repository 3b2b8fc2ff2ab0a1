// The matches of a search placed in the recordings: the recording (day folder and
// file) that holds each airing's start and how far into it, from the journal as
// quillop-clip reads it. Shared by quillop-find and the web's "find a spot".
#pragma once

#include <string>
#include <vector>

#include "fingerprint/Matcher.h"

namespace fingerprint {

struct Airing {
  Match match;
  std::string day;   // "2026-12-20"; empty when nothing was being recorded then
  std::string file;  // "14-25-00.mp3"
  double offset = 0;  // seconds into the file
};

// `logFolder` ends with "/".
std::vector<Airing> PlaceInRecordings(const std::string& logFolder, const std::vector<Match>& matches);

}  // namespace fingerprint
