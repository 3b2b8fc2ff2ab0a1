// The checks of quillop-verify: see Verifier.h.
#include "seal/Verifier.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "journal/ChainRecord.h"
#include "platform/FileDigest.h"
#include "seal/Manifest.h"
#include "seal/Sealer.h"

namespace seal {
namespace {

// What a present day folder's seal says, read once.
struct DaySeal {
  bool hasManifest = false;
  bool hasSignature = false;
  // Set whenever the manifest is there, even if its signature fails, so that the seal after it can
  // still be compared with it. Empty without a manifest.
  std::string manifestSha256;
  std::optional<SealComment> comment;  // from a signature of the key that verifies
};

// Judges one day folder by itself and adds what it finds to the report. A bad signature doesn't
// end the work: the files are still compared with the manifest, so one run shows all it can. The
// order of the checks matters, as the first problem becomes the day's status.
DaySeal ReadSeal(const std::string& folder, const PublicKey& key, DayReport& report) {
  DaySeal seal;
  const auto manifest = ReadSmallFile(folder + chain::kManifestName);
  const auto signatureText = ReadSmallFile(folder + chain::kSignatureName);
  seal.hasManifest = manifest.has_value();
  seal.hasSignature = signatureText.has_value();
  if (manifest) seal.manifestSha256 = platform::Sha256Hex(*manifest);
  const auto add = [&report](const char* kind, const std::string& file, std::string text) {
    report.problems.push_back({kind, file, std::move(text)});
  };
  // A folder with neither file gets no problem here. Whether it is merely waiting to be sealed
  // depends on the other days, which VerifyDays knows.
  if (!manifest && !signatureText) return seal;
  if (!manifest) {
    add(kMissing, chain::kManifestName, "the manifest is missing (its signature is there)");
    return seal;
  }
  if (!signatureText) {
    add(kUnsigned, chain::kSignatureName, "the manifest has no signature");
  } else if (const auto signature = ParseSignatureFile(*signatureText); !signature.value) {
    add(kAltered, chain::kSignatureName, "the signature file is damaged: " + signature.why);
  } else {
    switch (Verify(key, *signature.value, *manifest)) {
      case Check::kGood:
        seal.comment = ParseComment(signature.value->trustedComment);
        // The signature is good but the fields can't be read, so the day has no place in the chain
        // and VerifyDays leaves its links unchecked.
        if (!seal.comment) add(kAltered, chain::kSignatureName, "the signed comment is not a seal's");
        break;
      case Check::kOtherKey:
        add(kOtherKey, chain::kSignatureName, "signed by another key (key ID " + KeyIdText(signature.value->keyId) +
                                                  ", not " + KeyIdText(key.id) + ")");
        break;
      case Check::kBadSignature:
        add(kAltered, chain::kManifestName, "the manifest does not match its signature (it was changed after sealing)");
        break;
      case Check::kBadComment:
        add(kAltered, chain::kSignatureName, "the trusted comment does not match its signature");
        break;
    }
  }
  std::string why;
  // Without a readable list there is nothing to compare the files with, so a damaged manifest ends
  // the checks.
  const auto entries = ParseManifest(*manifest, &why);
  if (!entries) {
    add(kAltered, chain::kManifestName, "the manifest is damaged: " + why);
    return seal;
  }
  const FolderListing listing = ListDayFolder(folder);
  std::set<std::string> listed;
  for (const ManifestEntry& entry : *entries) {
    listed.insert(entry.name);
    const platform::FileDigest digest = platform::Sha256OfFile(folder + entry.name);
    struct stat info {};
    // A failed digest alone doesn't tell a missing file from an unreadable one, so lstat decides.
    // It doesn't follow links: a link whose target is gone is still there and is reported as
    // altered.
    if (!digest.result.Ok() && ::lstat((folder + entry.name).c_str(), &info) != 0) {
      add(kMissing, entry.name, entry.name + " is missing");
    } else if (!digest.result.Ok()) {
      add(kAltered, entry.name, entry.name + " can't be read as the file it was: " + digest.result.text);
    } else if (digest.sha256 != entry.sha256) {
      add(kAltered, entry.name, entry.name + " was altered (its SHA-256 is not the manifest's)");
    }
  }
  for (const std::string& name : listing.files)
    if (listed.count(name) == 0) add(kExtra, name, name + " is not in the manifest");
  // The entries the listing keeps apart are reported without a look at the manifest, since SealDay
  // never lists them there.
  for (const std::string& other : listing.others) add(kExtra, other, other + " is not in the manifest");
  return seal;
}

}  // namespace

// Works in passes: read the record, read the seals of the days asked for, find the days that are
// gone, then check each seal against the one before it. The last pass needs the results of the
// others.
std::vector<DayReport> VerifyDays(const VerifyRequest& request) {
  const std::string& logFolder = request.logFolder;
  const std::vector<std::string> present = DayFolders(logFolder);
  const std::set<std::string> presentSet(present.begin(), present.end());
  std::map<std::string, chain::Line> deleted;
  std::set<std::string> recordedSealed;
  for (const chain::Line& line : chain::Read(logFolder)) {
    // With several deletions of one day, the last line counts.
    if (line.kind == chain::Line::Kind::kDeleted) deleted[line.day] = line;
    if (line.kind == chain::Line::Kind::kSealed) recordedSealed.insert(line.day);
  }
  const auto asked = [&request](const std::string& day) {
    // Both ends are included and a missing one sets no limit. The texts sort as dates: from
    // 2026-12-19 to 2026-12-20 takes exactly those two days.
    return (!request.from || day >= *request.from) && (!request.to || day <= *request.to);
  };

  std::map<std::string, DayReport> reports;
  std::map<std::string, DaySeal> seals;
  std::vector<std::string> toRead;
  for (const std::string& day : present)
    if (asked(day)) toRead.push_back(day);
  // A seal's neighbour outside the range is read too, for the chain's sake.
  for (std::size_t i = 0; i < toRead.size(); ++i) {
    const std::string& day = toRead[i];
    // Called before the day is read, with i from 0, so for three days it gets 0, 1 and 2 and no
    // final call when all is done.
    if (request.progress) request.progress(i, toRead.size(), day);
    DayReport& report = reports[day];
    report.day = day;
    seals[day] = ReadSeal(logFolder + day + "/", request.key, report);
  }
  // Gives a day's seal, read at most once, or null when its folder is gone. Problems of a day
  // outside the range go into a report that is thrown away; only its manifest and number matter
  // here. The pointer stays valid when more seals are added, since a std::map doesn't move its
  // elements.
  const auto sealOf = [&](const std::string& day) -> const DaySeal* {
    if (presentSet.count(day) == 0) return nullptr;
    if (seals.count(day) == 0) {
      DayReport outside;
      seals[day] = ReadSeal(logFolder + day + "/", request.key, outside);
    }
    return &seals[day];
  };

  // Days gone: recorded as sealed, or named by a seal as the one it follows.
  std::set<std::string> gone;
  // Two sources are used because either may lack a day: the record can be lost, and a seal names
  // only the one day before it.
  for (const std::string& day : recordedSealed)
    if (presentSet.count(day) == 0) gone.insert(day);
  std::string newestSealed;
  for (auto& [day, seal] : seals) {
    if (!seal.comment) continue;
    // Only the days read so far count, so with a range given this need not be the newest seal of
    // the whole folder.
    newestSealed = std::max(newestSealed, day);
    if (!seal.comment->previousDay.empty() && presentSet.count(seal.comment->previousDay) == 0)
      gone.insert(seal.comment->previousDay);
  }
  for (const std::string& day : gone) {
    if (!asked(day)) continue;
    DayReport& report = reports[day];
    report.day = day;
    // The status is set directly and no problem is added, so a deletion on record doesn't count as
    // a fault.
    if (const auto found = deleted.find(day); found != deleted.end()) {
      report.status = kDeleted;
      report.note = "deleted by housekeeping at " + found->second.time +
                    (found->second.reason.empty() ? "" : " (" + found->second.reason + ")");
    } else {
      report.problems.push_back({kRemoved, day, "the day folder " + day + " was sealed and is gone, and housekeeping "
                                                "did not delete it"});
    }
  }

  // Each seal against the one it follows.
  for (auto& [day, report] : reports) {
    // Days that are gone were dealt with above and have no seal to check.
    if (presentSet.count(day) == 0) continue;
    const DaySeal& seal = seals[day];
    if (!seal.hasManifest && !seal.hasSignature) {
      // With the newest seal on 2026-12-20, an unsealed 2026-12-21 is only waiting, while an
      // unsealed 2026-12-18 is a problem. This holds only without a range, as the newest seal is
      // not known otherwise, and only if the record doesn't say the day was sealed once.
      const bool pending = !request.from && !request.to && day > newestSealed && recordedSealed.count(day) == 0;
      if (pending) {
        report.status = kNotSealedYet;
        report.note = "not sealed yet (after the newest seal)";
      } else {
        report.problems.insert(report.problems.begin(), {kUnsigned, day, day + " is not sealed"});
      }
      continue;
    }
    if (!seal.comment) continue;
    const SealComment& comment = *seal.comment;
    report.seal = comment.seal;
    // A whole folder copied under another day's name passes ReadSeal, and this is where it shows.
    // Its links belong to the other day, so they are not followed.
    if (comment.day != day) {
      report.problems.push_back({kChainBroken, day, "the seal is the one of " + comment.day});
      continue;
    }
    // Only seal 1 may name nothing before it.
    if (comment.previousDay.empty()) {
      if (comment.seal != 1)
        report.problems.push_back({kChainBroken, day, "seal " + std::to_string(comment.seal) + " names no seal before it"});
      continue;
    }
    const std::string& previous = comment.previousDay;
    if (const DaySeal* before = sealOf(previous)) {
      // The digest is compared first and needs no good signature on the earlier day. The numbers
      // are compared only if that day's comment was verified: 16 before 17 is right, 16 before 18
      // means one is missing. The problem is filed under the later day but names the earlier one.
      if (before->manifestSha256 != comment.previousSha256) {
        std::string text = "the manifest of " + previous;
        text += " is not the one this seal follows (" + previous;
        text += " was replaced or re-sealed)";
        report.problems.push_back({kChainBroken, previous, std::move(text)});
      } else if (before->comment && before->comment->seal + 1 != comment.seal) {
        std::string text = "seals between " + previous;
        text += " and " + day + " are missing";
        report.problems.push_back({kChainBroken, previous, std::move(text)});
      }
    } else if (const auto found = deleted.find(previous); found != deleted.end()) {
      // The manifest went with its folder, so the digest kept in the deletion's record line stands
      // in for it and the chain can be checked across the gap.
      if (found->second.manifestSha256 != comment.previousSha256)
        report.problems.push_back({kChainBroken, previous, previous + ", deleted by housekeeping, had another manifest "
                                                                     "than the one this seal follows"});
    } else {
      report.problems.push_back({kChainBroken, previous, previous + ", which this seal follows, is gone (removed)"});
    }
  }

  std::vector<DayReport> list;
  for (auto& [day, report] : reports) {
    // A status set earlier, deleted or not sealed yet, is kept. Otherwise the first problem found
    // gives it, so a day with an altered file and a broken chain is reported as altered, with both
    // in its list. The map hands the days over oldest first.
    if (report.status.empty()) report.status = report.problems.empty() ? kVerified : report.problems.front().kind;
    list.push_back(std::move(report));
  }
  return list;
}

}  // namespace seal
