// Checking a log folder's sealed days against their manifests, signatures and the
// chain, as quillop-verify reports them: per day verified, or what is wrong
// (a file altered, missing or extra, the day unsigned or signed by another key,
// the chain broken, the day removed), each with the file or day it concerns. A day
// housekeeping deleted (in chain.tsv) is told as deleted, no fault.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "seal/Minisign.h"

namespace seal {

// The words of a day's status and of each problem (also --json's).
inline constexpr const char* kVerified = "verified";
inline constexpr const char* kAltered = "altered";
inline constexpr const char* kMissing = "missing";
inline constexpr const char* kExtra = "extra";
inline constexpr const char* kUnsigned = "unsigned";
inline constexpr const char* kOtherKey = "other-key";
inline constexpr const char* kChainBroken = "chain-broken";
inline constexpr const char* kRemoved = "removed";
inline constexpr const char* kDeleted = "deleted";
inline constexpr const char* kNotSealedYet = "not-sealed-yet";

struct Problem {
  std::string kind;  // one of the words above
  std::string file;  // the file or day it concerns
  std::string text;  // for a person
};

struct DayReport {
  std::string day;
  std::string status;  // kVerified, kDeleted, kNotSealedYet or the first problem's kind
  std::vector<Problem> problems;
  long long seal = 0;  // the seal's number in the chain, when signed by the key
  std::string note;    // deleted or not sealed yet: when and why
  bool Fault() const { return !problems.empty(); }
};

struct VerifyRequest {
  std::string logFolder;  // ends with "/"
  PublicKey key;
  // The days asked (yyyy-mm-dd), both included; none: every day there is, where
  // unsealed days after the newest seal are only not sealed yet.
  std::optional<std::string> from;
  std::optional<std::string> to;
  // Called before each day folder is read: its position, the count and the day.
  std::function<void(std::size_t, std::size_t, const std::string&)> progress;
};

std::vector<DayReport> VerifyDays(const VerifyRequest& request);

}  // namespace seal
