// The recordings' places: the log folder and its day folders, made when missing,
// and which names are taken; the encoder program to run.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "alerts/Alerts.h"
#include "encoder/EncoderRegistry.h"
#include "platform/ProgramFolder.h"
#include "platform/Result.h"
#include "platform/Seams.h"
#include "storage/PathTest.h"

namespace encoder {

bool EnsureFolder(const std::string& folder) {
  std::string bare = folder;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (PathExists(folder) != kFalse && IsFolder(bare)) return true;
  if (mkdir(bare.c_str(), 0777) == 0) {
    Record.LastResult = 0;
    return true;
  }
  const int error = errno;
  Record.LastResult = error;
  if (error == EEXIST && IsFolder(bare)) return true;
  const std::string text = "Can't create folder " + bare + ": " + platform::ErrorText(error == EEXIST ? ENOTDIR : error);
  platform::ShowMessage(text);
  alerts::OnCantWrite(text);
  return false;
}

bool FolderWritable(const std::string& folder) {
  std::string bare = folder;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (access(bare.c_str(), W_OK | X_OK) == 0) return true;
  const int error = errno;
  Record.LastResult = error;
  const std::string text = "Can't write in folder " + bare + ": " + platform::ErrorText(error);
  platform::ShowMessage(text);
  alerts::OnCantWrite(text);
  return false;
}

bool NameTaken(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) return true;
  for (const auto& encoder : Registry().encoders)
    if (encoder->outputPath == path) return true;
  return false;
}

std::string EncoderProgram() {
  const std::string& chosen = Registry().programOverride;
  if (!chosen.empty()) return chosen;
  return platform::FindProgram("lame", platform::ProgramFolder());
}

}  // namespace encoder
