// The housekeeping step of the tick and its five-minute pass: removes day folders
// older than OldDays (when CheckOld is ticked) and acts on low free space on the
// log folder's volume, at most one folder per pass. A pass that finds the disk
// too full with "Stop Writing" chosen asks its caller to stop writing.
#include "housekeeping/Housekeeping.h"

#include <cstdint>

#include "platform/Seams.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"
#include "storage/FolderHelpers.h"
#include "storage/PathTest.h"
#include "alerts/Alerts.h"

HousekeepingState Housekeeper;

namespace {

constexpr double kBytesPerMb = 1048576.0;

}  // namespace

HousekeepingRequest HousekeepingStep(const HousekeepingChoices& choices) {
  HousekeepingState& h = Housekeeper;
  HousekeepingRequest request = HousekeepingRequest::kNothing;
  h.ThisMinute = static_cast<std::int16_t>(conv::MinuteOfHour(platform::Now()));
  if (h.ThisMinute != h.LastMinute && h.ThisMinute % 5 == 2 && PathExists(Record.LogFolder) != kFalse) {
    request = HousekeepingPass(choices);
  }
  h.LastMinute = h.ThisMinute;
  return request;
}

HousekeepingRequest HousekeepingPass(const HousekeepingChoices& choices) {
  constexpr HousekeepingRequest kNothing = HousekeepingRequest::kNothing;
  HousekeepingState& h = Housekeeper;
  const std::string name = OldestSubfolder(Record.LogFolder);
  h.OldestFolder = name;
  if (name.empty()) return kNothing;
  if (PathExists(Record.LogFolder + name) == kFalse) return kNothing;
  // OldestSubfolder only returns names that read as dates; anything else is left alone.
  const std::optional<double> date = DayFolderDate(name);
  if (!date) return kNothing;
  h.OldestDate = *date;
  h.OldestFolder = Record.LogFolder + name;

  const double now = platform::Now();
  // A folder of today is never touched; yesterday's qualifies from midnight on.
  if (!(h.OldestDate < now - 1)) return kNothing;

  bool removalFailed = false;
  if (h.OldestDate < now - Record.OldDays && choices.CheckOldTicked) {
    if (DeleteFolderTree(h.OldestFolder)) return kNothing;
    // The old folder stays (a stuck file, say); the disk may still be filling, so
    // the free-space test runs all the same.
    removalFailed = true;
  }

  const double freeBytes = FreeDiskBytes(Record.LogFolder);
  if (freeBytes < 0) {
    // Not knowing the free space is no reason to delete recordings or stop writing.
    platform::Note("Free space on the volume of " + Record.LogFolder + " could not be read; no low-space action");
    return kNothing;
  }
  if (!(freeBytes / kBytesPerMb < Record.MinFreeMb)) return kNothing;

  if (choices.DeleteOldestSelected) {
    if (removalFailed) {
      platform::Note("Low free space, and the oldest log folder " + h.OldestFolder + " could not be removed");
      return kNothing;
    }
    if (DeleteFolderTree(h.OldestFolder)) alerts::OnDiskLow(alerts::DiskAction::FolderDeleted, h.OldestFolder);
  } else if (choices.StopWritingSelected) {
    return HousekeepingRequest::kStopWriting;
  }
  return kNothing;
}
