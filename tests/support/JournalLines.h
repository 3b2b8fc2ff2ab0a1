// The recording journal of a day folder as the tests look at it: every event but
// the completed files' digests (JournalHashes), and each recording's reasons in
// one line ("06-00-00.mp3 window split").
#pragma once

#include <map>
#include <string>
#include <vector>

#include "journal/Journal.h"

inline std::vector<journal::Event> JournalKind(const std::string& dayFolder, bool hashes) {
  std::vector<journal::Event> events;
  for (journal::Event& event : journal::Read(dayFolder + "/journal.tsv").events)
    if ((event.kind == journal::EventKind::Hash) == hashes) events.push_back(std::move(event));
  return events;
}
inline std::vector<journal::Event> JournalEvents(const std::string& dayFolder) { return JournalKind(dayFolder, false); }
inline std::vector<journal::Event> JournalHashes(const std::string& dayFolder) { return JournalKind(dayFolder, true); }

// "file start-reason end-reason" per recording, in the order the recordings started.
inline std::vector<std::string> JournalReasons(const std::string& dayFolder) {
  std::vector<std::string> order;
  std::map<std::string, std::string> ends;
  for (const journal::Event& event : JournalEvents(dayFolder)) {
    if (event.kind == journal::EventKind::Start) order.push_back(event.file + " " + event.reason);
    if (event.kind == journal::EventKind::End) ends[event.file] = event.reason;
  }
  for (std::string& line : order) {
    const std::string file = line.substr(0, line.find(' '));
    line += " " + (ends.count(file) != 0 ? ends[file] : std::string("(no end)"));
  }
  return order;
}
