// The day manifest: see Manifest.h.
#include "seal/Manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "journal/ChainRecord.h"
#include "platform/Result.h"
#include "state/Conversions.h"

namespace seal {
namespace {

// Turns a day folder into the sorted list of files a manifest may name, writes such a list as
// text, and parses that text back. One name rule serves both directions: what the listing refuses
// to put into a manifest, the parser refuses to take out of one. Listing and parsing leave hashing
// to the caller, who fills in the digests between ListDayFolder and ManifestText. The reader for
// small files stands apart and hands over the text to parse.
bool Listable(std::string_view name) {
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// ListDayFolder drops these names without a word, so they show up neither as files nor as
// oddities.
bool IsSealFile(std::string_view name) {
  return name == chain::kManifestName || name == chain::kSignatureName || name == ".SHA256SUMS.part" ||
         name == ".SHA256SUMS.minisig.part";
}

FolderListing ListDayFolder(const std::string& folder) {
  FolderListing listing;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    listing.error = "cannot read the folder " + folder + ": " + platform::ErrorText(errno);
    return listing;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || IsSealFile(name)) continue;
    struct stat info {};
    // Looks at a link itself, not at its target, so a link to a regular file ends up among the
    // others. An entry whose status can't be read, such as one removed since readdir, is passed
    // over.
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) {
      listing.others.push_back(name + (S_ISLNK(info.st_mode) ? " (a symbolic link)" : " (not a regular file)"));
    } else if (!Listable(name)) {
      listing.others.push_back(name + " (a name with a backslash or a control character)");
    } else {
      listing.files.push_back(name);
    }
  }
  ::closedir(dir);
  // readdir gives no fixed order; sorting by bytes makes the same files give the same manifest.
  std::sort(listing.files.begin(), listing.files.end());
  std::sort(listing.others.begin(), listing.others.end());
  return listing;
}

std::string ManifestText(const std::vector<ManifestEntry>& entries) {
  std::string text;
  for (const ManifestEntry& entry : entries) text += entry.sha256 + "  " + entry.name + "\n";
  return text;
}

// One bad line rejects the whole text. An empty text gives an empty list, not a failure.
std::optional<std::vector<ManifestEntry>> ParseManifest(std::string_view text, std::string* why) {
  std::vector<ManifestEntry> entries;
  int number = 0;
  while (!text.empty()) {
    // TakeLine also cuts the line off the front of `text`, which is what ends this loop. The
    // shortest valid line has 67 characters: 64 of digest, 2 of separator and 1 of name.
    const std::string_view line = conv::TakeLine(text);
    ++number;
    // "<64 hex>  name" or "<64 hex> *name" (binary mode, the same on Linux).
    if (line.size() < 67 || !IsHex(line.substr(0, 64)) || line[64] != ' ' || (line[65] != ' ' && line[65] != '*') ||
        !Listable(line.substr(66))) {
      if (why != nullptr) *why = "line " + std::to_string(number) + " is no \"<sha256>  <file>\" line";
      return std::nullopt;
    }
    // The size stays 0, as the text holds none.
    entries.push_back({std::string(line.substr(66)), std::string(line.substr(0, 64)), 0});
  }
  return entries;
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::string* why) {
  // O_NOFOLLOW refuses a link only as the last part of the path; links among the folders above it
  // are followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (why != nullptr) *why = platform::ErrorText(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0 && why != nullptr) *why = platform::ErrorText(errno);
      ::close(fd);
      if (got < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked after each read, so a file that grows meanwhile is stopped too. Exactly 64 MiB still
    // passes.
    if (text.size() > (64u << 20)) {
      ::close(fd);
      if (why != nullptr) *why = "larger than 64 MiB";
      return std::nullopt;
    }
  }
}

}  // namespace seal
