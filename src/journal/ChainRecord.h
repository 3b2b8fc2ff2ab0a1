// The record of the seal chain: `chain.tsv` in the log folder (beside the day
// folders, so it outlives them), one line per day sealed (by quillop-seal) and per
// day folder housekeeping deleted (by the logger), so that a deleted day is told
// apart from a removed one. UTF-8, tab-separated, a header line, only appended to.
// The chain itself is in the signatures (each seal names the manifest it follows);
// this record is where a day that is gone is accounted for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chain {

inline constexpr const char* kFileName = "chain.tsv";
inline constexpr const char* kHeader = "event\tday\ttime\tmanifest_sha256\tseal\treason";
inline constexpr const char* kManifestName = "SHA256SUMS";
inline constexpr const char* kSignatureName = "SHA256SUMS.minisig";

struct Line {
  enum class Kind { kSealed, kDeleted } kind = Kind::kSealed;
  std::string day;             // yyyy-mm-dd
  std::string time;            // when, as the journal writes times
  std::string manifestSha256;  // of the day's SHA256SUMS (empty: a day deleted unsealed)
  long long seal = 0;          // the seal's number in the chain (sealed lines)
  std::string reason;          // deleted lines: "old" or "low-space"
};

std::string FormatLine(const Line& line);
std::optional<Line> ParseLine(std::string_view text);

// Appends one line (the header first when the file is new) and syncs it; the
// error's text, or empty.
std::string Append(const std::string& logFolder, const Line& line);
// The lines that read; damaged ones are skipped.
std::vector<Line> Read(const std::string& logFolder);

// The SHA-256 of a day folder's manifest (`folder` its path), empty when it has none:
// taken before housekeeping deletes it.
std::string ManifestSha256(const std::string& folder);
// Housekeeping's line for a day folder it has deleted, with what ManifestSha256 gave
// before. A failure is noted, never fatal.
void RecordDeletion(const std::string& logFolder, const std::string& folder, const std::string& manifestSha256,
                    const std::string& reason);

}  // namespace chain
