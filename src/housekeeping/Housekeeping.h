// Housekeeping of the log folder every five minutes: old day folders and low disk space.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What housekeeping keeps from one tick to the next.
struct HousekeepingState {
  // Statics of the step: the minute of this tick and of the one before.
  std::int16_t LastMinute = 0;
  std::int16_t ThisMinute = 0;
  // Statics of the pass: the oldest day folder it found and that folder's date.
  std::string OldestFolder;
  double OldestDate = 0;
  // Why low space could not be relieved, as last shown to the operator (empty
  // while there is space or after a folder went): each new reason is shown once.
  std::string LowSpaceSaid;
};

// The one instance, owned by housekeeping.
extern HousekeepingState Housekeeper;

// The operator's choices on the window that a pass acts on, read by the caller.
struct HousekeepingChoices {
  bool CheckOldTicked = false;        // CheckOld: remove day folders older than OldDays
  bool DeleteOldestSelected = false;  // optFull(0) "Delete Oldest Log Folder" on low space
  bool StopWritingSelected = false;   // optFull(1) "Stop Writing" on low space
};

// What a pass leaves for its caller to do: housekeeping never switches modes itself.
enum class HousekeepingRequest { kNothing, kStopWriting };

// The housekeeping step of the tick (minute test, then the pass). The choices are
// asked for only when a pass is due (the tick would otherwise read the window's
// controls ten times a second for a pass every five minutes).
HousekeepingRequest HousekeepingStep(const std::function<HousekeepingChoices()>& choices);
HousekeepingRequest HousekeepingStep(const HousekeepingChoices& choices);
HousekeepingRequest HousekeepingPass(const HousekeepingChoices& choices);
