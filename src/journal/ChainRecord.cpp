// The seal chain's record: see ChainRecord.h.
#include "journal/ChainRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "journal/Journal.h"
#include "platform/FileDigest.h"
#include "platform/Result.h"
#include "platform/Seams.h"
#include "storage/RecordingNames.h"

namespace chain {
namespace {

// Keeps a tab-separated record, in the log folder itself, of day folders sealed and deleted. A row
// goes through FormatLine into Append, which writes and syncs it, and comes back through Read and
// ParseLine. For a deletion the order matters: the caller takes ManifestSha256 while the folder
// still exists, removes the folder, then passes the digest to RecordDeletion. Folder names may
// come with or without the closing slash.
std::string Folder(const std::string& logFolder) {
  return logFolder.empty() || logFolder.back() == '/' ? logFolder : logFolder + "/";
}

}  // namespace

// A deleted row leaves the seal column empty but keeps its tab, so both kinds have six columns.
// Nothing is escaped: a tab or line end in the day, time or reason would break the row for
// ParseLine.
std::string FormatLine(const Line& line) {
  return std::string(line.kind == Line::Kind::kSealed ? "sealed" : "deleted") + '\t' + line.day + '\t' + line.time +
         '\t' + line.manifestSha256 + '\t' + (line.kind == Line::Kind::kSealed ? std::to_string(line.seal) : "") +
         '\t' + line.reason;
}

std::optional<Line> ParseLine(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::vector<std::string_view> f;
  // Empty columns are kept, since a deleted row has one in the middle; an empty text gives one
  // column and fails the count.
  for (std::size_t begin = 0;;) {
    const std::size_t tab = text.find('\t', begin);
    f.push_back(text.substr(begin, tab == std::string_view::npos ? std::string_view::npos : tab - begin));
    if (tab == std::string_view::npos) break;
    begin = tab + 1;
  }
  if (f.size() != 6 || !names::ParseDayFolderName(f[1])) return std::nullopt;
  Line line;
  if (f[0] == "sealed") {
    line.kind = Line::Kind::kSealed;
    // from_chars stops at the first character that is no digit, so "12x" is caught only by
    // comparing the end. Of the digest just the length is tested: 32 bytes in hex are 64
    // characters.
    const auto [end, error] = std::from_chars(f[4].data(), f[4].data() + f[4].size(), line.seal);
    if (error != std::errc() || end != f[4].data() + f[4].size() || line.seal < 1 || f[3].size() != 64)
      return std::nullopt;
  } else if (f[0] == "deleted") {
    line.kind = Line::Kind::kDeleted;
    // A deleted row may lack the digest, as ManifestSha256 gives an empty text when it can't read
    // the manifest.
    if (!f[3].empty() && f[3].size() != 64) return std::nullopt;
  } else {
    return std::nullopt;
  }
  line.day = std::string(f[1]);
  line.time = std::string(f[2]);
  line.manifestSha256 = std::string(f[3]);
  line.reason = std::string(f[5]);
  return line;
}

std::string Append(const std::string& logFolder, const Line& line) {
  const std::string path = Folder(logFolder) + kFileName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return "cannot open " + path + ": " + platform::ErrorText(errno);
  std::string text;
  // An end position of 0 means a new or empty file; the header then goes out in the same write as
  // the first row.
  if (::lseek(fd, 0, SEEK_END) == 0) text = std::string(kHeader) + "\n";
  text += FormatLine(line) + "\n";
  std::string error;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fdatasync(fd) != 0)
    error = "cannot write " + path + ": " + platform::ErrorText(errno);
  ::close(fd);
  return error;
}

// Rows that don't parse are left out without a word, and a missing file gives an empty list.
std::vector<Line> Read(const std::string& logFolder) {
  std::vector<Line> lines;
  std::ifstream in(Folder(logFolder) + kFileName);
  std::string text;
  while (std::getline(in, text))
    if (auto line = ParseLine(text)) lines.push_back(std::move(*line));
  return lines;
}

std::string ManifestSha256(const std::string& folder) {
  const platform::FileDigest manifest = platform::Sha256OfFile(Folder(folder) + kManifestName);
  return manifest.result.Ok() ? manifest.sha256 : std::string();
}

void RecordDeletion(const std::string& logFolder, const std::string& folder, const std::string& manifestSha256,
                    const std::string& reason) {
  std::string day = folder;
  while (!day.empty() && day.back() == '/') day.pop_back();
  // Leaves the last part of the path: "/logs/DAY/" and a bare "DAY" both give "DAY".
  day = day.substr(day.rfind('/') == std::string::npos ? 0 : day.rfind('/') + 1);
  if (!names::ParseDayFolderName(day)) return;
  Line line;
  line.kind = Line::Kind::kDeleted;
  line.day = day;
  line.time = journal::FormatTime(platform::RealNow(), 3);
  line.manifestSha256 = manifestSha256;
  line.reason = reason;
  // The folder is already gone here, so a failed append is only noted.
  const std::string error = Append(logFolder, line);
  if (!error.empty()) platform::Note("The deletion of " + day + " is not in the seal chain's record (" + error + ")");
}

}  // namespace chain
