// The whole content of a file as the tests read it back (empty when it can't be
// read; what was read when a read fails part way, as a /proc file of a process
// that has just ended does).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // The stream insertion turns a failing read into failbit; iterators would throw.
  if (in) text << in.rdbuf();
  return text.str();
}
