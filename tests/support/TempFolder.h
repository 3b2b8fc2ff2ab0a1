// A new, empty folder of one test's own under the temporary folder, named
// <prefix>-XXXXXX; the test removes it when done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

// The folder's path, or an empty text where it could not be made.
inline std::string MakeTempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}
