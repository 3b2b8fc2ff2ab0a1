// The housekeeping step of the tick and its five-minute pass: removes day folders
// older than OldDays (when CheckOld is ticked) and acts on low free space on the
// log folder's volume, at most one folder per pass and never today's. A pass that
// finds the disk too full with "Stop Writing" chosen asks its caller to stop
// writing; with "Delete Oldest Log Folder" and nothing it may delete, it says so.
#include "housekeeping/Housekeeping.h"

#include <cmath>
#include <cstdint>

#include "journal/ChainRecord.h"
#include "platform/Seams.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"
#include "storage/FolderHelpers.h"
#include "storage/PathTest.h"
#include "alerts/Alerts.h"

HousekeepingState Housekeeper;

namespace {

constexpr double kBytesPerMb = 1048576.0;

// Megabytes to one decimal ("2.2"), in the user's number format.
std::string MbText(double bytes) { return conv::NumberToText(std::round(bytes / kBytesPerMb * 10) / 10); }

}  // namespace

HousekeepingRequest HousekeepingStep(const HousekeepingChoices& choices) {
  return HousekeepingStep([&choices] { return choices; });
}

HousekeepingRequest HousekeepingStep(const std::function<HousekeepingChoices()>& choices) {
  HousekeepingState& h = Housekeeper;
  HousekeepingRequest request = HousekeepingRequest::kNothing;
  h.ThisMinute = static_cast<std::int16_t>(conv::MinuteOfHour(platform::Now()));
  if (h.ThisMinute != h.LastMinute && h.ThisMinute % 5 == 2 && PathExists(Record.LogFolder) != kFalse) {
    request = HousekeepingPass(choices());
  }
  h.LastMinute = h.ThisMinute;
  return request;
}

HousekeepingRequest HousekeepingPass(const HousekeepingChoices& choices) {
  constexpr HousekeepingRequest kNothing = HousekeepingRequest::kNothing;
  HousekeepingState& h = Housekeeper;
  const double now = platform::Now();
  const std::string name = OldestSubfolder(Record.LogFolder);
  h.OldestFolder = name;
  // A day folder that may go: the oldest one, a real day folder, older than today.
  bool deletable = false;
  // OldestSubfolder only returns names that read as dates; anything else is left alone.
  const std::optional<double> date = DayFolderDate(name);
  if (!name.empty() && PathExists(Record.LogFolder + name) != kFalse && date) {
    h.OldestDate = *date;
    h.OldestFolder = Record.LogFolder + name;
    // A folder of today is never touched; yesterday's qualifies from midnight on.
    deletable = h.OldestDate < now - 1;
  }

  bool removalFailed = false;
  if (deletable && h.OldestDate < now - Record.OldDays && choices.CheckOldTicked) {
    const std::string sealed = chain::ManifestSha256(h.OldestFolder);
    if (DeleteFolderTree(h.OldestFolder)) {
      chain::RecordDeletion(Record.LogFolder, h.OldestFolder, sealed, "old");
      h.LowSpaceSaid.clear();
      return kNothing;
    }
    // The old folder stays (a stuck file, say); the disk may still be filling, so
    // the free-space test runs all the same.
    removalFailed = true;
  }

  // The free space is tested whatever the oldest folder is: with only today's
  // folder (or none) there is nothing to delete, but the operator hears of low
  // space before the disk is full and audio is lost.
  const double freeBytes = FreeDiskBytes(Record.LogFolder);
  if (freeBytes < 0) {
    // Not knowing the free space is no reason to delete recordings or stop writing.
    platform::Note("Free space on the volume of " + Record.LogFolder + " could not be read; no low-space action");
    return kNothing;
  }
  if (!(freeBytes / kBytesPerMb < Record.MinFreeMb)) {
    h.LowSpaceSaid.clear();
    alerts::OnDiskSpaceOk(Record.LogFolder);
    return kNothing;
  }

  if (choices.DeleteOldestSelected) {
    const std::string sealed = deletable ? chain::ManifestSha256(h.OldestFolder) : std::string();
    if (deletable && !removalFailed && DeleteFolderTree(h.OldestFolder)) {
      chain::RecordDeletion(Record.LogFolder, h.OldestFolder, sealed, "low-space");
      h.LowSpaceSaid.clear();
      alerts::OnDiskLow(alerts::DiskAction::FolderDeleted, h.OldestFolder);
      return kNothing;
    }
    const bool failed = deletable;
    const std::string shortage = MbText(freeBytes) + " MB free, below the threshold of " +
                                 conv::NumberToText(Record.MinFreeMb) + " MB";
    const std::string why = failed ? "the oldest log folder " + h.OldestFolder + " could not be removed"
                                   : "no day folder older than today is left to delete";
    // Shown once for each reason while it lasts; the alert repeats itself every hour.
    if (h.LowSpaceSaid != why) {
      h.LowSpaceSaid = why;
      platform::ShowMessage("Low disk space under " + Record.LogFolder + " (" + shortage + "), and " + why);
    }
    alerts::OnDiskLow(failed ? alerts::DiskAction::DeleteFailed : alerts::DiskAction::NothingToDelete,
                      Record.LogFolder, shortage + "; " + why);
  } else if (choices.StopWritingSelected) {
    return HousekeepingRequest::kStopWriting;
  }
  return kNothing;
}
