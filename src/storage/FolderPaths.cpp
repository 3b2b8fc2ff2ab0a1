// The folder-text rules shared by quillop, quillop-clip and quillop-web.
#include "storage/FolderPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Result.h"
#include "state/Conversions.h"
#include "storage/PathTest.h"

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char current[4096];
  if (getcwd(current, sizeof current) == nullptr || current[0] != '/') return {};
  return WithSlash(current) + path;
}

LogFolderChoice LogFolderFromArgument(std::string_view text) {
  const std::string given = conv::TrimSpaces(text);
  // An empty folder text would become "/" and put the recordings under the root.
  if (given.empty()) return {{}, "no folder was given"};
  std::string folder = AbsolutePath(given);
  if (folder.empty()) return {{}, "the current folder is unknown, so \"" + given + "\" names no folder"};
  folder = WithSlash(folder);
  if (const auto at = conv::FindNoCase(folder, "/audiolog/")) folder.resize(*at + 1);
  if (PathExists(folder) != kFalse && IsFolder(folder)) return {folder + "audiolog/", {}};

  std::string shown = folder;
  if (shown.size() > 1) shown.pop_back();
  struct stat info {};
  if (stat(shown.c_str(), &info) == 0) return {{}, shown + " is not a folder"};
  const int error = errno;
  if (error == ENOENT) return {{}, shown + " does not exist"};
  return {{}, shown + ": " + platform::ErrorText(error)};
}
