// The log folder through the clip library's descriptors.
#include "web/LogFolder.h"

#include "storage/FolderHelpers.h"
#include "storage/RecordingNames.h"

namespace web {

platform::Result LogFolder::Open(const std::string& path) {
  std::string error;
  files_ = clip::FolderFiles::Open(path, &error);
  if (files_ == nullptr) return platform::Result::Failure(1, "Can't open log folder " + path + ": " + error);
  path_ = path;
  return platform::Result::Success();
}

std::vector<std::string> LogFolder::Days() const { return files_->Days(); }

Descriptor LogFolder::OpenRecording(const std::string& day, const std::string& file, struct stat* status) const {
  if (!names::ParseDayFolderName(day) || !names::ParseRecordingFileName(file)) return Descriptor();
  Descriptor recording = files_->OpenFile(day, file);
  struct stat own {};
  if (!recording.Valid() || fstat(recording.Get(), &own) != 0 || !S_ISREG(own.st_mode)) return Descriptor();
  if (status != nullptr) *status = own;
  return recording;
}

std::int64_t LogFolder::FreeBytes() const { return static_cast<std::int64_t>(FreeDiskBytes(path_)); }

}  // namespace web
