// A search of a log folder's fingerprints for a spot: the day folders that can hold
// items of the stretch are read in order, one at a time, and their frames fed to a
// Matcher; the matches that begin inside the stretch are returned in time order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fingerprint/Matcher.h"

namespace fingerprint {

struct SearchResult {
  std::vector<Match> matches;
  std::vector<std::string> notes;  // damaged stretches skipped, day folders without fingerprints
  double secondsSearched = 0;      // of fingerprinted audio inside the stretch
  int daysRead = 0;
};

// `logFolder` ends with "/". `progress`, when given, is told each day folder as it is
// read (its name, and how many of how many).
SearchResult Search(const std::string& logFolder, const SpotPrint& spot, double from, double to,
                    const std::function<void(const std::string& day, int index, int count)>& progress = {},
                    double maxBitErrorRate = kMaxBitErrorRate);

}  // namespace fingerprint
