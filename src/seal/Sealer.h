// Sealing a log folder's completed days: each day folder gets its manifest
// (SHA256SUMS) and a minisign signature of it (SHA256SUMS.minisig) whose trusted
// comment names the day, the seal's number in the chain and the SHA-256 of the
// manifest sealed before it, so a day removed or replaced breaks the chain while
// `sha256sum -c` still passes in any one folder. Each seal is a line in the log
// folder's chain.tsv. A day is refused while it may still change: a recording open
// (a start line without its end whose file was written to within the last minute),
// or today (or later) while a logger holds the folder; and when a recording no
// longer matches the digest its journal took when lame completed it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "seal/Minisign.h"

namespace seal {

// The fields of a seal's trusted comment, which minisign prints and verifies:
// "timestamp:1798240202<TAB>file:SHA256SUMS<TAB>day:2026-12-20<TAB>seal:17
//  <TAB>previous:2026-12-19<TAB>previous_sha256:<hex>" ("previous:none" for the first).
struct SealComment {
  long long timestamp = 0;
  std::string day;
  long long seal = 0;
  std::string previousDay;  // empty for the chain's first seal
  std::string previousSha256;
};
std::string FormatComment(const SealComment& comment);
std::optional<SealComment> ParseComment(const std::string& text);

// A secret key file: only its owner may read it (else refused, so a key that
// others could copy is noticed); its text is never shown.
Parsed<SecretKey> LoadSecretKey(const std::string& path);
Parsed<PublicKey> LoadPublicKey(const std::string& path);
PublicKey PublicKeyOf(const SecretKey& key);
// Writes DIR/quillop.key (mode 0600, never over an existing one) and DIR/quillop.pub;
// the error's text, or empty.
std::string WriteNewKey(const std::string& folder, std::string* publicKeyPath = nullptr);

// The day folders of a log folder ("yyyy-mm-dd"), oldest first.
std::vector<std::string> DayFolders(const std::string& logFolder);

struct SealOutcome {
  enum class Kind { kSealed, kAlreadySealed, kNothingToSeal, kRefused, kFailed } kind = Kind::kSealed;
  std::string day;
  std::string text;  // what was done, or why not
  bool Ok() const { return kind != Kind::kRefused && kind != Kind::kFailed; }
};

class Sealer {
 public:
  // `logFolder` ends with "/".
  Sealer(std::string logFolder, const SecretKey& key);
  SealOutcome SealDay(const std::string& day);
  // Every day folder up to `lastDay` not sealed yet, oldest first.
  std::vector<SealOutcome> SealThrough(const std::string& lastDay);

 private:
  std::optional<std::string> WhyOpen(const std::string& day, const std::string& folder) const;
  // The seal sealed last: its number, day and manifest's SHA-256 (number 0: none).
  SealComment LastSeal() const;

  std::string logFolder_;
  SecretKey key_;
  PublicKey publicKey_;
};

}  // namespace seal
