// A day of a stream's recordings with their titles, written as the logger writes
// them: two recordings encoded by the real lame (8 kHz mono), the second taking
// over at once from the first (a split), a loss in the first, and title lines
// (the title in force at each start, and changes) with hostile words among them:
// quotes, markup, a tab, bytes that are not UTF-8, a very long title.
//
// 10:00:00  "Morning Show"                           (recording A from its start)
// 10:00:20  "Motörhead - Ace of Spades"              (a loss from 10:00:40 for 5 s)
// 10:00:50  kQuotes, on into recording B at 10:01:00 (its title in force at its start)
// 10:01:10  kNotUtf8
// 10:01:20  kLong, until B ends at 10:01:30
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "journal/Journal.h"

namespace titles {

inline constexpr double kTen = 1709802000;  // 2024-03-07 10:00:00 +01:00
inline const std::string kQuotes = "He said \"hi\" & <script>window.hacked=1</script> 'ok' \\";
inline const std::string kNotUtf8 = "Caf\xE9 \xFF\xFE end";
inline const std::string kLong = "Tab\there <img src=x onerror=\"window.hacked=2\">" + std::string(3000, 'x');

inline bool MakeTitleFixture(const std::string& dayFolder) {
  std::filesystem::create_directories(dayFolder);
  const std::string sox = "sox -q -n -r 8000 -c 1 -b 16 -t raw - synth ";
  const std::string lame = " | lame --quiet -r -s 8 --bitwidth 16 -m m -b 32 - ";
  const std::string a = dayFolder + "/10-00-00.mp3", b = dayFolder + "/10-01-00.mp3";
  const std::string command = sox + "55 sine 200-700" + lame + "'" + a + "' && " + sox + "30 sine 800-1100" + lame +
                              "'" + b + "' && touch -d '1 hour ago' '" + a + "' '" + b + "'";
  if (std::system(command.c_str()) != 0) return false;
  using journal::Event;
  using journal::EventKind;
  auto title = [](const std::string& file, double at, const char* reason, const std::string& words) {
    return Event(EventKind::Title, file, at, 3600, 0, 0, 0, 0, 0, 0, reason, std::nullopt, words);
  };
  const std::vector<Event> events = {
      {EventKind::Start, "10-00-00.mp3", kTen, 3600, 8000, 1, 32, 0, 0, 0, "start"},
      title("10-00-00.mp3", kTen, "current", "Morning Show"),
      title("10-00-00.mp3", kTen + 20, "change", "Motörhead - Ace of Spades"),
      {EventKind::Loss, "10-00-00.mp3", kTen + 40, 3600, 0, 0, 0, 0, 320000, 40000, "stream"},
      title("10-00-00.mp3", kTen + 50, "change", kQuotes),
      {EventKind::End, "10-00-00.mp3", kTen + 60, 3600, 0, 0, 0, 440000, 0, 0, "split"},
      {EventKind::Start, "10-01-00.mp3", kTen + 60, 3600, 8000, 1, 32, 0, 0, 0, "split"},
      title("10-01-00.mp3", kTen + 60, "current", kQuotes),
      title("10-01-00.mp3", kTen + 70, "change", kNotUtf8),
      title("10-01-00.mp3", kTen + 80, "change", kLong),
      {EventKind::End, "10-01-00.mp3", kTen + 90, 3600, 0, 0, 0, 240000, 0, 0, "stop"},
  };
  std::ofstream out(dayFolder + "/journal.tsv");
  out << journal::kHeader << "\n";
  for (const Event& event : events) out << journal::FormatLine(event) << "\n";
  return static_cast<bool>(out);
}

}  // namespace titles
