// The names of the log folder's contents, made and read in one place: day
// folders "yyyy-mm-dd", recordings "HH-NN-SS.mp3" (or "HH-NN-SS-N.mp3" when the
// plain name was taken) and the day's journal. Pure text; no file is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/Conversions.h"

namespace names {

inline constexpr const char* kJournalFileName = "journal.tsv";

// "yyyy-mm-dd" of a local date and "HH-NN-SS" of a local time (24-hour clock).
std::string DayFolderName(const conv::LocalDateTime& when);
std::string TimeText(const conv::LocalDateTime& when);
// "HH-NN-SS.mp3" for suffix 0, "HH-NN-SS-<suffix>.mp3" otherwise.
std::string RecordingFileName(const conv::LocalDateTime& when, int suffix);

struct DayName {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const DayName&, const DayName&) = default;
};
// The date of a day folder's name: exactly "yyyy-mm-dd", a real calendar date,
// years 100 to 9999; nothing for any other name.
std::optional<DayName> ParseDayFolderName(std::string_view name);
// "yyyy-mm-dd" of a date; the local date of a POSIX time; the calendar day before
// a date (whatever summer time does to its length).
std::string DayText(const DayName& day);
DayName LocalDay(double time);
DayName DayBefore(const DayName& day);

struct RecordingName {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int suffix = 0;  // 0 for "HH-NN-SS.mp3", N for "HH-NN-SS-N.mp3"
  friend bool operator==(const RecordingName&, const RecordingName&) = default;
};
// The time of a recording's file name: "HH-NN-SS.mp3" or "HH-NN-SS-N.mp3" with
// N from 1 to 9999 without a leading zero, hours 0-23, minutes and seconds 0-59;
// nothing for any other name (the extension is matched without regard to case).
std::optional<RecordingName> ParseRecordingFileName(std::string_view name);

}  // namespace names
