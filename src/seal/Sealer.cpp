// Sealing days: see Sealer.h.
#include "seal/Sealer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <map>

#include "clip/FolderFiles.h"
#include "journal/ChainRecord.h"
#include "journal/Journal.h"
#include "platform/FileDigest.h"
#include "platform/FolderLock.h"
#include "platform/Result.h"
#include "platform/Seams.h"
#include "seal/Manifest.h"
#include "storage/RecordingNames.h"

namespace seal {
namespace {

// A recording written to within this long is open; lame writes at least every
// 4 s (its 4 KiB buffer at 8 kbit/s).
constexpr double kOpenSeconds = 60;

// A text passes only if it is a number from its first character to its last: "17" gives 17, while
// "17x" stops early at the x, an empty text has no digits, and a value too large for long long
// sets the error. Each of these gives nothing, so ParseComment turns a damaged number down rather
// than reading part of it.
std::optional<long long> Number(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Writes a file whole under a hidden name, syncs it and gives it its name.
std::string WriteReplacing(const std::string& folder, const std::string& name, const std::string& text, mode_t mode) {
  // The folder's text must end with "/", so quillop.pub is first written as .quillop.pub.part
  // beside its final place. Being in the same folder lets the rename swap the name in one step,
  // and a reader finds the old file or the whole new one.
  const std::string part = folder + "." + name + ".part";
  const std::string path = folder + name;
  // A part file left by a run that was cut off is emptied by O_TRUNC and used again. O_NOFOLLOW
  // makes the open fail when that name is a symbolic link.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return "cannot write " + part + ": " + platform::ErrorText(errno);
  // The sync must come before the rename, or a power cut could leave the final name on a file
  // whose content never reached the disk.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // Kept here because close may set errno anew.
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(part.c_str(), path.c_str()) != 0) {
    // If the write went through, it was the rename that failed and errno is its own; it is taken
    // before unlink can change it.
    const int failure = written ? errno : error;
    ::unlink(part.c_str());
    return "cannot write " + path + ": " + platform::ErrorText(failure);
  }
  return {};
}

// A new name survives a power cut only once the folder holding it is synced as well. Failure is
// passed over, and callers are not told of it.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// The fields' names and the tab between them must stay in step with ParseComment, which reads them
// back. A first seal ends with "previous:none" and has no previous_sha256 field at all.
std::string FormatComment(const SealComment& c) {
  return "timestamp:" + std::to_string(c.timestamp) + "\tfile:" + chain::kManifestName + "\tday:" + c.day +
         "\tseal:" + std::to_string(c.seal) + "\tprevious:" + (c.previousDay.empty() ? "none" : c.previousDay) +
         (c.previousDay.empty() ? std::string() : "\tprevious_sha256:" + c.previousSha256);
}

std::optional<SealComment> ParseComment(const std::string& text) {
  // Fields are gathered by name, so their order doesn't matter, an unknown one is ignored and the
  // last of two with the same name wins.
  std::map<std::string, std::string, std::less<>> fields;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    const std::size_t colon = field.find(':');
    // The split is at the field's first colon, so a value may hold colons itself. A field without
    // one is dropped.
    if (colon != std::string_view::npos) fields[std::string(field.substr(0, colon))] = std::string(field.substr(colon + 1));
  }
  SealComment comment;
  // Looking up a field that is absent makes an empty entry, which Number turns down, so a missing
  // timestamp or seal fails like a damaged one.
  const auto timestamp = Number(fields["timestamp"]);
  const auto seal = Number(fields["seal"]);
  if (!timestamp || !seal || *seal < 1 || !names::ParseDayFolderName(fields["day"])) return std::nullopt;
  comment.timestamp = *timestamp;
  comment.seal = *seal;
  comment.day = fields["day"];
  if (fields["previous"] != "none") {
    // A seal that follows another must give both its day and a digest of 64 characters, the length
    // of a SHA-256 in hex. Only the length is checked here; VerifyDays compares the digest itself.
    if (!names::ParseDayFolderName(fields["previous"]) || fields["previous_sha256"].size() != 64) return std::nullopt;
    comment.previousDay = fields["previous"];
    comment.previousSha256 = fields["previous_sha256"];
  }
  return comment;
}

Parsed<SecretKey> LoadSecretKey(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {std::nullopt, "cannot read the key " + path + ": " + platform::ErrorText(errno)};
  // The mask takes the group's and others' bits: 0640 leaves 040 and is refused, 0600 leaves 0 and
  // passes. Execute and write bits count as well as read. This is settled before the key's text is
  // read.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return {std::nullopt, "the key " + path + " may be read by others (mode " + mode +
                              "); only its owner may read it: chmod 600 " + path};
  }
  std::string why;
  auto text = ReadSmallFile(path, &why);
  if (!text) return {std::nullopt, "cannot read the key " + path + ": " + why};
  auto key = ParseSecretKeyFile(*text);
  std::fill(text->begin(), text->end(), '\0');
  // The parser sees only the text, so the path is put in front of its reason here.
  if (!key.value) key.why = path + ": " + key.why;
  return key;
}

Parsed<PublicKey> LoadPublicKey(const std::string& path) {
  std::string why;
  const auto text = ReadSmallFile(path, &why);
  if (!text) return {std::nullopt, "cannot read the public key " + path + ": " + why};
  auto key = ParsePublicKeyFile(*text);
  if (!key.value) key.why = path + ": " + key.why;
  return key;
}

PublicKey PublicKeyOf(const SecretKey& key) {
  PublicKey pub;
  pub.id = key.id;
  // The last 32 of the secret key's 64 bytes are the public key, so it is copied out and not
  // computed.
  std::copy(key.key.begin() + 32, key.key.end(), pub.key.begin());
  return pub;
}

std::string WriteNewKey(const std::string& folderIn, std::string* publicKeyPath) {
  // Later names are joined by plain concatenation, which needs the "/" at the end. An empty folder
  // stays empty, and mkdir then fails on it, so the current folder must be given as ".".
  const std::string folder = folderIn.empty() || folderIn.back() == '/' ? folderIn : folderIn + "/";
  // A folder that exists already is fine and keeps its mode. Only the last level is made, so a
  // missing parent is an error.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make the folder " + folder + ": " + platform::ErrorText(errno);
  const auto pair = NewKeyPair();
  if (!pair) return "libsodium could not make a key";
  const std::string secretPath = folder + "quillop.key";
  const std::string publicPath = folder + "quillop.pub";
  // Checked before the secret key's file is made, so that this refusal leaves no new key behind.
  if (::access(publicPath.c_str(), F_OK) == 0)
    return publicPath + " exists already; a new key is never written over an old one";
  // O_EXCL makes the check and the creation one step: of two runs at the same time, one gets the
  // file and the other gets EEXIST. Testing for the file first would leave a gap between them.
  const int fd = ::open(secretPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return secretPath + " exists already; a new key is never written over an old one";
    return "cannot write " + secretPath + ": " + platform::ErrorText(errno);
  }
  std::string text = SecretKeyFileText(pair->secretKey);
  // The umask can take bits away from the mode given to open, so it is set again to exactly 0600,
  // before any byte of the key is written.
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  const int error = errno;
  std::fill(text.begin(), text.end(), '\0');
  ::close(fd);
  if (!written) {
    ::unlink(secretPath.c_str());
    return "cannot write " + secretPath + ": " + platform::ErrorText(error);
  }
  // The public key comes second, once the secret key is written and synced, so a public key is not
  // left without its secret half.
  std::string failed = WriteReplacing(folder, "quillop.pub", PublicKeyFileText(pair->publicKey), 0644);
  if (!failed.empty()) return failed;
  SyncFolder(folder);
  if (publicKeyPath != nullptr) *publicKeyPath = publicPath;
  return {};
}

std::vector<std::string> DayFolders(const std::string& logFolder) {
  // A log folder that can't be opened gives an empty list, the same answer as one without days.
  const std::shared_ptr<const clip::FolderFiles> files = clip::FolderFiles::Open(logFolder);
  return files ? files->Days() : std::vector<std::string>{};
}

// The public key is derived from the member key_, not the parameter, so key_ must stay declared
// before publicKey_ in the class.
Sealer::Sealer(std::string logFolder, const SecretKey& key)
    : logFolder_(std::move(logFolder)), key_(key), publicKey_(PublicKeyOf(key_)) {}

std::optional<std::string> Sealer::WhyOpen(const std::string& day, const std::string& folder) const {
  const double now = platform::RealNow();
  std::string holder;
  // Days are "yyyy-mm-dd", so comparing the texts compares the dates. Today and later days are
  // refused while a logger holds the folder, even between recordings, as a new one could start
  // after the manifest is made; earlier days go on to the checks below.
  if (day >= names::DayText(names::LocalDay(now)) && platform::FolderLock::HeldNow(logFolder_, &holder))
    return "a logger is recording into " + logFolder_ + (holder.empty() ? "" : " (process " + holder + ")") +
           " and may still write into " + day;
  const journal::ReadResult journal = journal::Read(folder + names::kJournalFileName);
  // The journal is taken in order and the last line on a file decides: a start, its end and
  // another start leave the recording open.
  std::map<std::string, bool> open;  // recordings by whether their end is missing
  // The pointers lead into journal.events, so journal must outlive this map and stay unchanged.
  std::map<std::string, const journal::Event*> hashes;
  for (const journal::Event& event : journal.events) {
    if (event.kind == journal::EventKind::Start) open[event.file] = true;
    if (event.kind == journal::EventKind::End) open[event.file] = false;
    if (event.kind == journal::EventKind::Hash) hashes[event.file] = &event;
  }
  for (const auto& [file, isOpen] : open) {
    struct stat info {};
    // A start whose file is gone can't grow any more and doesn't hold the day up.
    if (!isOpen || ::lstat((folder + file).c_str(), &info) != 0) continue;
    const double written = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    // A start without an end is not enough, since a logger that was killed leaves one for good.
    // With a last write 20 s ago the recording counts as open; at 60 s or more it no longer does,
    // and the day can be sealed.
    if (written > now - kOpenSeconds)
      return "the recording " + file + " is open (its start without an end, and written to " +
             std::to_string(std::max(0L, std::lround(now - written))) + " s ago)";
  }
  // A recording that no longer matches what its journal took when lame completed it
  // is not sealed as if it were the recording.
  for (const auto& [file, hash] : hashes) {
    const platform::FileDigest digest = platform::Sha256OfFile(folder + file);
    // The size is compared too, and both values go into the message, so a file cut short can be
    // told from one changed in place.
    if (digest.result.Ok() && (digest.sha256 != hash->sha256 || digest.size != hash->sizeBytes))
      return "the recording " + file + " is not what its encoder completed (the journal's hash line gives " +
             std::to_string(hash->sizeBytes) + " bytes with SHA-256 " + hash->sha256 + ", the file has " +
             std::to_string(digest.size) + " bytes with " + digest.sha256 + ")";
  }
  return std::nullopt;
}

// Finds the highest seal number from two sources, the chain record first and then the day folders'
// own signatures. In the result previousSha256 holds the digest of that last seal's own manifest,
// which SealDay copies into the next seal as the one it follows.
SealComment Sealer::LastSeal() const {
  SealComment last;
  for (const chain::Line& line : chain::Read(logFolder_)) {
    // The highest number wins, not the last line, so the order of lines in the record doesn't
    // matter.
    if (line.kind == chain::Line::Kind::kSealed && line.seal > last.seal) {
      last.seal = line.seal;
      last.day = line.day;
      last.previousSha256 = line.manifestSha256;  // here: the sealed manifest's own
    }
  }
  // A seal whose record line is missing (chain.tsv lost or not written) still counts.
  for (const std::string& day : DayFolders(logFolder_)) {
    const std::string folder = logFolder_ + day + "/";
    const auto text = ReadSmallFile(folder + chain::kSignatureName);
    if (!text) continue;
    const auto signature = ParseSignatureFile(*text);
    // Seals of another key are not part of this key's chain and don't raise its number.
    if (!signature.value || signature.value->keyId != key_.id) continue;
    const auto comment = ParseComment(signature.value->trustedComment);
    // A number the record already gave is not replaced, so the folders add something only where
    // the record falls behind: with lines up to 16 and a folder holding seal 17, the answer is 17.
    if (!comment || comment->seal <= last.seal) continue;
    const platform::FileDigest manifest = platform::Sha256OfFile(folder + chain::kManifestName);
    if (!manifest.result.Ok()) continue;
    last.seal = comment->seal;
    last.day = day;
    last.previousSha256 = manifest.sha256;
  }
  return last;
}

SealOutcome Sealer::SealDay(const std::string& day) {
  SealOutcome outcome;
  outcome.day = day;
  // Fills in the outcome and returns a copy. It also serves the two results that are no refusal,
  // sealed already and nothing to seal, for which Ok() is true.
  const auto refuse = [&outcome](SealOutcome::Kind kind, std::string text) {
    outcome.kind = kind;
    outcome.text = std::move(text);
    return outcome;
  };
  const std::string folder = logFolder_ + day + "/";
  struct stat info {};
  if (!names::ParseDayFolderName(day) || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return refuse(SealOutcome::Kind::kFailed, "there is no day folder " + folder);

  const FolderListing listing = ListDayFolder(folder);
  if (!listing.error.empty()) return refuse(SealOutcome::Kind::kFailed, listing.error);
  std::vector<ManifestEntry> entries;
  for (const std::string& name : listing.files) {
    const platform::FileDigest digest = platform::Sha256OfFile(folder + name);
    // One file that can't be read fails the whole day, since a manifest without it would pass for
    // complete.
    if (!digest.result.Ok()) return refuse(SealOutcome::Kind::kFailed, digest.result.text);
    entries.push_back({name, digest.sha256, digest.size});
  }
  const std::string manifest = ManifestText(entries);

  // Sealed already: the same seal stands when nothing changed.
  const auto oldManifest = ReadSmallFile(folder + chain::kManifestName);
  const auto oldSignature = ReadSmallFile(folder + chain::kSignatureName);
  // Both files are needed to count as a seal. A manifest alone, as left by a run that stopped
  // between the two writes, is written anew.
  if (oldManifest && oldSignature) {
    const auto signature = ParseSignatureFile(*oldSignature);
    const bool ours = signature.value && Verify(publicKey_, *signature.value, *oldManifest) == Check::kGood;
    // The new manifest is compared as text with the old one, so an added, removed or changed file
    // all show as a difference.
    if (ours && *oldManifest == manifest) return refuse(SealOutcome::Kind::kAlreadySealed, "sealed already, unchanged");
    if (ours)
      return refuse(SealOutcome::Kind::kRefused,
                    "sealed already, and its files no longer match its manifest (quillop-verify tells which); "
                    "the seal is left as it is");
    return refuse(SealOutcome::Kind::kRefused, "holds a manifest and a signature this key did not make (or that "
                                               "do not verify); they are left as they are");
  }
  if (entries.empty()) return refuse(SealOutcome::Kind::kNothingToSeal, "holds no file to seal");
  // Asked only after the checks for an old seal, so a sealed day gets its answer without the
  // journal being read.
  if (const auto why = WhyOpen(day, folder)) return refuse(SealOutcome::Kind::kRefused, *why);

  const SealComment last = LastSeal();
  SealComment comment;
  comment.timestamp = static_cast<long long>(platform::RealNow());
  comment.day = day;
  // LastSeal gives 0 when there is none, so the first seal is number 1 and names no day before it.
  comment.seal = last.seal + 1;
  if (last.seal > 0) {
    comment.previousDay = last.day;
    comment.previousSha256 = last.previousSha256;
  }
  const std::string signature = SignatureFileText(key_, manifest, FormatComment(comment));
  // The manifest goes first and the signature last, because SealThrough takes a signature's
  // presence as the sign of a sealed day. The other way round, a stop in between would leave a day
  // that is passed over without its manifest.
  for (const auto& [name, text] : {std::pair<std::string, const std::string&>{chain::kManifestName, manifest},
                                   {chain::kSignatureName, signature}}) {
    const std::string failed = WriteReplacing(folder, name, text, 0644);
    if (!failed.empty()) return refuse(SealOutcome::Kind::kFailed, failed);
  }
  SyncFolder(folder);

  chain::Line line;
  line.kind = chain::Line::Kind::kSealed;
  line.day = day;
  line.time = journal::FormatTime(platform::RealNow(), 3);
  // This is the digest of the very bytes written, and so the same value LastSeal gets from the
  // file if this line is lost.
  line.manifestSha256 = platform::Sha256Hex(manifest);
  line.seal = comment.seal;
  const std::string recorded = chain::Append(logFolder_, line);
  outcome.kind = SealOutcome::Kind::kSealed;
  outcome.text = "sealed: " + std::to_string(entries.size()) + " files, seal " + std::to_string(comment.seal) +
                 (comment.previousDay.empty() ? ", the first of the chain" : " after " + comment.previousDay);
  for (const std::string& other : listing.others) outcome.text += "; not listed: " + other;
  // A record line that can't be written is told in the text, but the day remains sealed: LastSeal
  // finds its number again from the signature.
  if (!recorded.empty()) outcome.text += "; " + recorded;
  return outcome;
}

std::vector<SealOutcome> Sealer::SealThrough(const std::string& lastDay) {
  std::vector<SealOutcome> outcomes;
  for (const std::string& day : DayFolders(logFolder_)) {
    // The days come oldest first, so the first one past the limit ends the work.
    if (day > lastDay) break;
    if (::access((logFolder_ + day + "/" + chain::kSignatureName).c_str(), F_OK) == 0) continue;
    // A refused day doesn't stop the later ones. The chain follows the order of sealing, not of
    // dates: if the 19th is refused and the 20th becomes seal 5, the 19th, sealed later, becomes
    // seal 6 and follows the 20th.
    outcomes.push_back(SealDay(day));
  }
  return outcomes;
}

}  // namespace seal
