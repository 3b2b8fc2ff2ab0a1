// The housekeeping step of the tick and its five-minute pass: removes day folders
// older than OldDays (when CheckOld is ticked) and acts on low free space on the
// log folder's volume, at most one folder per pass.
#include "housekeeping/Housekeeping.h"

#include <cstdint>

#include "state/Conversions.h"
#include "state/RecorderState.h"
#include "storage/FolderHelpers.h"
#include "storage/PathTest.h"
#include "platform/Seams.h"
#include "alerts/Alerts.h"
#include "control/MainWindow.h"

namespace {

constexpr double kBytesPerMb = 1048576.0;
constexpr int kDeleteOldestOption = 0;  // optFull(0) "Delete Oldest Log Folder"
constexpr int kStopWritingOption = 1;   // optFull(1) "Stop Writing"
constexpr std::int16_t kStopWriteMode = 3;

}  // namespace

void HousekeepingStep(MainWindow& window) {
  window.ThisMinute = static_cast<std::int16_t>(conv::MinuteOfHour(platform::Now()));
  if (window.ThisMinute != window.LastMinute && window.ThisMinute % 5 == 2 && PathExists(Record.LogFolder) != kFalse) {
    HousekeepingPass(window);
  }
  window.LastMinute = window.ThisMinute;
}

void HousekeepingPass(MainWindow& window) {
  const std::string name = OldestSubfolder(Record.LogFolder);
  window.OldestFolder = name;
  if (name.empty()) return;
  if (PathExists(Record.LogFolder + name) == kFalse) return;
  // OldestSubfolder only returns names that read as dates; anything else is left alone.
  const std::optional<double> date = DayFolderDate(name);
  if (!date) return;
  window.OldestDate = *date;
  window.OldestFolder = Record.LogFolder + name;

  const double now = platform::Now();
  // A folder of today is never touched; yesterday's qualifies from midnight on.
  if (!(window.OldestDate < now - 1)) return;

  bool removalFailed = false;
  if (window.OldestDate < now - Record.OldDays && window.CheckOldTicked()) {
    if (DeleteFolderTree(window.OldestFolder)) return;
    // The old folder stays (a stuck file, say); the disk may still be filling, so
    // the free-space test runs all the same.
    removalFailed = true;
  }

  const double freeBytes = FreeDiskBytes(Record.LogFolder);
  if (freeBytes < 0) {
    // Not knowing the free space is no reason to delete recordings or stop writing.
    platform::Note("Free space on the volume of " + Record.LogFolder + " could not be read; no low-space action");
    return;
  }
  if (!(freeBytes / kBytesPerMb < Record.MinFreeMb)) return;

  if (window.FullOptionSelected(kDeleteOldestOption)) {
    if (removalFailed) {
      platform::Note("Low free space, and the oldest log folder " + window.OldestFolder + " could not be removed");
      return;
    }
    if (DeleteFolderTree(window.OldestFolder)) alerts::OnDiskLow(alerts::DiskAction::FolderDeleted, window.OldestFolder);
  } else if (window.FullOptionSelected(kStopWritingOption)) {
    window.SelectMode(kStopWriteMode);
    alerts::OnDiskLow(alerts::DiskAction::WritingStopped, Record.LogFolder);
  }
}
