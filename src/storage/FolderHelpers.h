// The file-system and disk helpers of the housekeeping pass: finding the oldest
// day folder under the log folder, reading a day folder's date from its name,
// removing a folder tree without following links, and the free space on the
// log folder's volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The name of the oldest day folder ("yyyy-mm-dd", a real folder, not a link)
// directly inside folder, or empty when there is none. Appends "/" to folder
// when it lacks one. Entries that vanish or whose attributes can't be read are
// skipped; other folders (an operator's "Archive") are never candidates.
std::string OldestSubfolder(std::string& folder);

// The choice OldestSubfolder makes among names already listed from folder (which
// ends with "/"); each name is looked up afresh, so a name listed but gone by now
// is skipped. Split out so that the race between listing and lookup can be tested.
std::string OldestDayFolderAmong(const std::string& folder, const std::vector<std::string>& names);

// The date a day folder's name "yyyy-mm-dd" stands for, as the serial date of
// midnight at the start of that day; nothing for any other name or an impossible
// date (month 13, 30 February, 29 February of a common year). Years 100 to 9999.
std::optional<double> DayFolderDate(const std::string& name);

// Removes the folder at path and everything beneath it. Symbolic links are
// removed as links and never followed; read-only files and folders go too;
// folders on another file system mounted inside the tree are not entered.
// Failures are not reported to the operator, only noted on standard error.
// True when nothing is left at path afterwards.
bool DeleteFolderTree(const std::string& path);

// Bytes available to this user on the volume that holds logFolder (its nearest
// existing folder when it doesn't exist yet), or -1 when the query fails.
double FreeDiskBytes(const std::string& logFolder);

// A 64-bit unsigned count given as two 32-bit halves, low half first, each read
// as unsigned, as a double (exact up to 2^53). Only its tests use it: statvfs
// gives whole 64-bit counts, so no count reaches the logger in halves on Linux.
double PairToDouble(std::int32_t low, std::int32_t high);
