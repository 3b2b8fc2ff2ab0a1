// The names of day folders and recordings: made with leading zeros, read back
// only when exactly of the form made, and a made name reads back as what made it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "storage/RecordingNames.h"

namespace {

using names::DayName;
using names::RecordingName;

// A year below 1000 is padded to four digits, so 987 becomes "0987". The suffix is the one field
// that is not padded, and suffix 0 leaves out both the number and its hyphen: 13:05:09 gives
// "13-05-09.mp3" with suffix 0, while suffix 12 ends in "-12.mp3".
TEST(RecordingNames, MadeNamesHaveFixedWidthFields) {
  struct Case {
    conv::LocalDateTime when;
    int suffix;
    const char* day;
    const char* file;
  };
  const Case cases[] = {
      {{2024, 3, 7, 13, 5, 9}, 0, "2024-03-07", "13-05-09.mp3"},
      {{987, 1, 2, 3, 4, 5}, 1, "0987-01-02", "03-04-05-1.mp3"},
      {{2099, 12, 31, 23, 59, 59}, 9999, "2099-12-31", "23-59-59-9999.mp3"},
      {{2024, 10, 27, 0, 0, 0}, 12, "2024-10-27", "00-00-00-12.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(names::DayFolderName(c.when), c.day);
    EXPECT_EQ(names::RecordingFileName(c.when, c.suffix), c.file);
  }
}

// A name is refused both for its form and for its calendar: "2024-3-07" has too few digits,
// "2024-04-31" has the right form but no such day. The lowest year read is 100, so "0099-12-31"
// gives nullopt although it is a well-formed date.
TEST(RecordingNames, DayFolderNamesAreReadOnlyWhenExact) {
  struct Case {
    const char* name;
    std::optional<DayName> date;
  };
  const Case cases[] = {
      {"2024-03-07", DayName{2024, 3, 7}},  {"2024-02-29", DayName{2024, 2, 29}},  // leap year
      {"2000-02-29", DayName{2000, 2, 29}},                                        // divisible by 400
      {"0100-01-01", DayName{100, 1, 1}},   {"9999-12-31", DayName{9999, 12, 31}},
      {"1900-02-29", std::nullopt},  // divisible by 100 only
      {"2023-02-29", std::nullopt},         {"2024-04-31", std::nullopt},
      {"2024-13-01", std::nullopt},         {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},         {"0099-12-31", std::nullopt},  // before the serial dates begin
      {"2024-3-07", std::nullopt},          {"2024-03-07x", std::nullopt},
      {"2024_03_07", std::nullopt},         {"2024-03-0a", std::nullopt},
      {"+024-03-07", std::nullopt},         {"", std::nullopt},
      {"journal.tsv", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names::ParseDayFolderName(c.name), c.date);
  }
}

// A missing suffix reads as 0, so a written "-0" is refused; otherwise two names would stand for
// the same recording. Written suffixes run from 1 to 9999 without leading zeros. The extension
// must end the name, which keeps out "13-05-09.mp3.part".
TEST(RecordingNames, RecordingNamesAreReadOnlyWhenExact) {
  struct Case {
    const char* name;
    std::optional<RecordingName> time;
  };
  const Case cases[] = {
      {"13-05-09.mp3", RecordingName{13, 5, 9, 0}},
      {"00-00-00.mp3", RecordingName{0, 0, 0, 0}},
      {"23-59-59.MP3", RecordingName{23, 59, 59, 0}},  // extension in any case
      {"13-05-09-1.mp3", RecordingName{13, 5, 9, 1}},
      {"13-05-09-9999.Mp3", RecordingName{13, 5, 9, 9999}},
      {"24-00-00.mp3", std::nullopt},
      {"13-60-00.mp3", std::nullopt},
      {"13-05-60.mp3", std::nullopt},
      {"13-05-09-0.mp3", std::nullopt},   // no suffix 0
      {"13-05-09-01.mp3", std::nullopt},  // no leading zero
      {"13-05-09-10000.mp3", std::nullopt},
      {"13-05-09-.mp3", std::nullopt},
      {"13-05-09-x.mp3", std::nullopt},
      {"13-05-09_1.mp3", std::nullopt},
      {"13-05-9.mp3", std::nullopt},
      {"13-05-09.mp3.part", std::nullopt},
      {"13-05-09.wav", std::nullopt},
      {"13:05:09.mp3", std::nullopt},
      {".mp3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names::ParseRecordingFileName(c.name), c.time);
  }
}

TEST(RecordingNames, EveryMadeNameReadsBackAsWhatMadeIt) {
  for (int year : {100, 987, 1999, 2024, 9999}) {
    for (int month = 1; month <= 12; ++month) {
      // Day 28 exists in each February and day 30 in the other eleven months, so all dates made
      // here are real ones in leap years and common years alike.
      const int day = month == 2 ? 28 : 30;
      const conv::LocalDateTime when{year, month, day, 0, 0, 0};
      // The parentheses around DayName{...} are needed: the preprocessor would otherwise split the
      // macro's arguments at the commas inside the braces.
      EXPECT_EQ(names::ParseDayFolderName(names::DayFolderName(when)), (DayName{year, month, day}));
    }
  }
  for (int hour = 0; hour < 24; ++hour) {
    for (int minute : {0, 1, 30, 59}) {
      // The suffixes include 0, which is not written, and lengths from one digit to four.
      for (int suffix : {0, 1, 9, 10, 99, 1000, 9999}) {
        // The second is 59 minus the minute, giving 59, 58, 29 and 0, so minute and second differ
        // in each name and a swap of the two fields would show.
        const conv::LocalDateTime when{2024, 3, 7, hour, minute, 59 - minute};
        const std::string name = names::RecordingFileName(when, suffix);
        EXPECT_EQ(names::ParseRecordingFileName(name), (RecordingName{hour, minute, 59 - minute, suffix})) << name;
      }
    }
  }
}

}  // namespace
