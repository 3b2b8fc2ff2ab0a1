// A day folder's manifest, SHA256SUMS: one line per file, "<sha256>  <name>", in
// the form GNU sha256sum writes and `sha256sum -c --strict` checks without a
// warning, sorted by name. It lists every regular file of the folder but the
// manifest and its signature; a name sha256sum would have to escape (a backslash,
// a control byte) is left out and said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace seal {

struct ManifestEntry {
  std::string name;
  std::string sha256;
  std::int64_t size = 0;  // when taken from the disk; 0 from a manifest's text
};

struct FolderListing {
  std::vector<std::string> files;   // regular files to be listed, sorted by name
  std::vector<std::string> others;  // what can't be listed: links, folders, odd names (with why)
  std::string error;                // the folder could not be read
};
// The files of a day folder (its path) as a manifest takes them.
FolderListing ListDayFolder(const std::string& folder);
// The seal's own files, never listed.
bool IsSealFile(std::string_view name);

std::string ManifestText(const std::vector<ManifestEntry>& entries);
// The entries of a manifest's text; nothing (with the line in *why) for a line
// sha256sum --strict would refuse.
std::optional<std::vector<ManifestEntry>> ParseManifest(std::string_view text, std::string* why = nullptr);

// The whole of a small file (a manifest, a signature, a key); nothing when it can't
// be read (never through a symbolic link).
std::optional<std::string> ReadSmallFile(const std::string& path, std::string* why = nullptr);

}  // namespace seal
