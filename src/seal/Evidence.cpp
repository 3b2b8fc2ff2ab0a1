// The evidence folder of a clip: see Evidence.h.
#include "seal/Evidence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "clip/ClipBytes.h"
#include "clip/ClipWriter.h"
#include "journal/ChainRecord.h"
#include "journal/Journal.h"
#include "platform/FileDigest.h"
#include "platform/Result.h"
#include "platform/Seams.h"
#include "seal/Manifest.h"
#include "storage/RecordingNames.h"

namespace seal {
namespace {

// A stretch of the clip copied from one recording.
struct Range {
  // Name of the clip file without its folder, since the evidence folder may be moved and its
  // commands run from inside it.
  std::string clipName;
  std::uint64_t clipOffset = 0;
  std::uint64_t size = 0;
  // Kept after the rendered bytes it came from are gone, so it must point at a recording that
  // outlives them. The address also serves as the recording's identity when stretches are joined
  // and digests are looked up.
  const clip::Recording* source = nullptr;
  std::uint64_t fileOffset = 0;
  // Stays empty until the stretches are joined: the digest covers the whole joined stretch, not
  // its single chunks.
  std::string sha256;
};

// A path without a slash comes back whole, because npos + 1 wraps to 0: "a/b.mp3" gives "b.mp3"
// and "b.mp3" stays as it is.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// 'text' as one word for sh: in single quotes.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // Inside single quotes sh has no escape, so a quote closes the word, adds an escaped quote and
  // opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Returns an empty string on success, else the text of the error.
std::string WriteFile(const std::string& path, const std::string& text) {
  // The "x" makes the open fail when the file exists, so nothing already in the folder is
  // overwritten.
  std::FILE* file = std::fopen(path.c_str(), "wx");
  if (file == nullptr) return "cannot write " + path + ": " + platform::ErrorText(errno);
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered bytes may reach the disk only in fclose, so a full disk can show here after fwrite
  // reported success. Both results count.
  const bool closed = std::fclose(file) == 0;
  return ok && closed ? std::string() : "cannot write " + path + ": " + platform::ErrorText(errno);
}

}  // namespace

namespace {

// Works in the order the data needs: the clip first, then its copied stretches, their digests, the
// days' files, and last the texts that quote them all. It returns at the first failure and leaves
// what it has written; WriteEvidence clears that away.
EvidenceOutcome Write(const clip::Plan& plan, double from, double to, const std::string& title,
                      const std::string& folderIn, const clip::FolderFiles& files) {
  EvidenceOutcome outcome;
  // Trailing slashes go so that `dir` below ends in exactly one; a lone "/" is kept.
  std::string folder = folderIn;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::error_code error;
  // Refused before anything is written. WriteEvidence relies on this: it leaves a folder that
  // already had content untouched.
  if (std::filesystem::exists(folder, error) && !std::filesystem::is_empty(folder, error)) {
    outcome.error = "the evidence folder " + folder + " exists and is not empty";
    return outcome;
  }
  // An existing empty folder is fine, hence EEXIST passes. Only the last part of the path is made,
  // so its parent must exist.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    outcome.error = "cannot make the evidence folder " + folder + ": " + platform::ErrorText(errno);
    return outcome;
  }
  const std::string dir = folder + "/";
  // The path at index i belongs to the plan's output at index i; the loop over the outputs below
  // depends on that pairing.
  const std::vector<std::string> paths = clip::OutputPaths(dir + clip::DefaultClipName(from, to), plan.outputs.size());
  const clip::WriteOutcome written = clip::WritePlan(plan, paths, title, false, files);
  if (!written.ok) {
    outcome.error = written.error;
    return outcome;
  }
  outcome.clipPaths = paths;

  // The copied stretches, joined where both the clip's and the file's bytes follow on.
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
    // Rendered once more to learn where each chunk lies. The title must be the one given to
    // WritePlan, as the offsets have to match the written file.
    const clip::ClipBytes bytes = clip::RenderOutput(plan.outputs[i], title);
    for (std::size_t c = 0; c < bytes.chunks.size(); ++c) {
      const clip::Chunk& chunk = bytes.chunks[c];
      const std::uint64_t at = bytes.starts[c];
      // Chunks without a source are bytes made for the clip, such as tags and silence. They get no
      // range, but they still take up room in the clip, so the stretches on either side of them
      // are not joined.
      if (chunk.source == nullptr) continue;
      // A chunk extends the last range only if it follows on in both files. With a range at clip
      // offset 1000 and file offset 5000, 400 bytes long, a chunk at 1400 that begins at 5400 in
      // the same recording is added to it. The clip name is compared too, since offsets start anew
      // in the next output.
      Range* last = ranges.empty() ? nullptr : &ranges.back();
      if (last != nullptr && last->clipName == BaseName(paths[i]) && last->source == chunk.source &&
          last->clipOffset + last->size == at && last->fileOffset + last->size == chunk.begin) {
        last->size += chunk.size;
      } else {
        ranges.push_back({BaseName(paths[i]), at, chunk.size, chunk.source, chunk.begin, {}});
      }
    }
  }
  std::map<const clip::Recording*, platform::FileDigest> recordings;
  std::set<std::string> days;
  for (Range& range : ranges) {
    // Hashed from the recording, not from the clip, so the commands in EVIDENCE.txt that hash the
    // clip's bytes compare two separate readings.
    const platform::FileDigest digest =
        platform::Sha256OfRange(range.source->path, static_cast<std::int64_t>(range.fileOffset),
                                static_cast<std::int64_t>(range.size));
    if (!digest.result.Ok()) {
      outcome.error = digest.result.text;
      return outcome;
    }
    range.sha256 = digest.sha256;
    // The whole file is hashed once per recording, however many ranges were cut from it.
    if (recordings.count(range.source) == 0) recordings[range.source] = platform::Sha256OfFile(range.source->path);
    days.insert(range.source->dayFolder);
  }

  // The days' manifests, signatures and journals, and the key.
  const std::string& log = files.Path();
  // A day counts as sealed only if both its manifest and its signature could be read. The steps
  // below that need those files skip the other days.
  std::map<std::string, bool> sealed;
  for (const std::string& day : days) {
    ::mkdir((dir + day).c_str(), 0755);
    sealed[day] = true;
    for (const char* name : {chain::kManifestName, chain::kSignatureName, names::kJournalFileName}) {
      const auto text = ReadSmallFile(log + day + "/" + name);
      if (!text) {
        // A missing journal does not make the day unsealed. ReadSmallFile also gives nothing for a
        // symbolic link or a file over its size limit, so these count as missing here.
        if (name != names::kJournalFileName) sealed[day] = false;
        continue;
      }
      const std::string failed = WriteFile(dir + day + "/" + name, *text);
      if (!failed.empty()) {
        outcome.error = failed;
        return outcome;
      }
    }
    if (!sealed[day]) outcome.notes.push_back(day + " is not sealed yet: its manifest and signature are not in the evidence");
  }
  // A missing key is no failure: a note says so, and the signature step is left out of the
  // instructions.
  const auto key = ReadSmallFile(log + "quillop.pub");
  if (key) {
    WriteFile(dir + "quillop.pub", *key);
  } else {
    outcome.notes.push_back("the log folder holds no quillop.pub: the public key is not in the evidence");
  }

  std::string recordingsTsv = "day\tfile\tsha256\tsize_bytes\n";
  for (const auto& [source, digest] : recordings)
    recordingsTsv += source->dayFolder + "\t" + source->file + "\t" + digest.sha256 + "\t" + std::to_string(digest.size) + "\n";
  std::string rangesTsv = "clip\tclip_offset\tsize_bytes\tday\tfile\tfile_offset\tsha256\n";
  for (const Range& r : ranges)
    rangesTsv += r.clipName + "\t" + std::to_string(r.clipOffset) + "\t" + std::to_string(r.size) + "\t" +
                 r.source->dayFolder + "\t" + r.source->file + "\t" + std::to_string(r.fileOffset) + "\t" + r.sha256 + "\n";

  // The commands are not run here: the output shown after each one is put together from the
  // digests computed above.
  std::string text;
  text += "Evidence: " + title + "\n";
  text += "Cut by quillop-clip at " + journal::FormatTime(platform::RealNow(), 3) + " from the recordings in " + log +
          ",\nfrom " + clip::ClockText(from, true) + " to " + clip::ClockText(to, true) + ".\n\n";
  text += "What is here\n";
  for (const std::string& path : paths) text += "  " + BaseName(path) + "  the clip\n";
  text += "  recordings.tsv  the recordings it was cut from: day, file, SHA-256 and size\n"
          "  ranges.tsv      each stretch of the clip copied from a recording: where in the clip\n"
          "                  (bytes from the start), how many bytes, from which recording, where in it,\n"
          "                  and the SHA-256 of those bytes\n";
  for (const std::string& day : days)
    text += "  " + day + "/      " + (sealed[day] ? "the day's manifest SHA256SUMS, its signature SHA256SUMS.minisig, " : "") +
            "its journal.tsv\n";
  if (key) text += "  quillop.pub     the station's public key: compare it with the one the station publishes\n";
  text += "\nHow to check, in this folder with sh, sha256sum, minisign, tail and head; each\n"
          "command ($) is followed by what it prints.\n\n";
  int step = 1;
  if (key) {
    text += std::to_string(step++) + ". The days' manifests are signed by the station's key, and the\n"
            "   signature covers the day (day:...) and the seal before it (previous_sha256:...).\n";
    for (const std::string& day : days) {
      if (!sealed[day]) continue;
      text += "    $ minisign -Vm " + day + "/SHA256SUMS -p quillop.pub\n    Signature and comment signature verified\n";
    }
    text += "\n";
  }
  text += std::to_string(step++) + ". The journals here are the sealed ones (they say when each recording ran).\n";
  for (const std::string& day : days) {
    if (!sealed[day]) continue;
    // The manifest lists the day's recordings too, which are not in this folder; without
    // --ignore-missing sha256sum would report each of them as a failure.
    text += "    $ cd " + day + " && sha256sum -c --ignore-missing --strict SHA256SUMS\n    journal.tsv: OK\n";
  }
  text += '\n';
  text += std::to_string(step++) + ". The recordings the clip was cut from are the sealed ones: each one's\n"
          "   SHA-256 in its day's manifest is the one in recordings.tsv.\n";
  for (const auto& [source, digest] : recordings) {
    if (!sealed[source->dayFolder]) continue;
    // The two spaces before the name match the separator of a manifest line, and -F takes the dots
    // in the name literally.
    text += "    $ grep -F '  " + source->file + "' " + source->dayFolder + "/SHA256SUMS\n    " + digest.sha256 + "  " +
            source->file + "\n";
  }
  text += '\n';
  text += std::to_string(step++) + ". The clip's audio is those recordings' audio: each stretch of ranges.tsv\n"
          "   hashes the same in the clip and in the recording. The first command of each pair\n"
          "   needs only this folder; the second needs the recording from the archive (or a\n"
          "   copy whose SHA-256, as sha256sum gives it, is the one in step 3).\n";
  for (const Range& r : ranges) {
    // tail counts bytes from 1 while the ranges count from 0, hence the + 1: a stretch at offset
    // 1400 starts with "tail -c +1401". The "-" after the digest is the name sha256sum prints for
    // its standard input.
    text += "    $ tail -c +" + std::to_string(r.clipOffset + 1) + " " + Quoted(r.clipName) + " | head -c " +
            std::to_string(r.size) + " | sha256sum\n    " + r.sha256 + "  -\n";
    // The command is run from the evidence folder, where a relative path to the recording would
    // lead elsewhere.
    text += "    $ tail -c +" + std::to_string(r.fileOffset + 1) + " " +
            Quoted(std::filesystem::absolute(r.source->path, error).string()) + " | head -c " +
            std::to_string(r.size) + " | sha256sum\n    " + r.sha256 + "  -\n";
  }
  text += "\nThe rest of the clip is made by quillop-clip, not copied: the ID3 tag and the Info\n"
          "header at its start (before the first stretch above), and silent frames where the\n"
          "recordings held no audio (between stretches).\n";
  for (const std::string& note : outcome.notes) text += "Note: " + note + ".\n";

  // The first element spells out the pair type so that the later braces can take it; the bodies
  // are held by reference, not copied. EVIDENCE.txt comes last, after the tables it describes.
  for (const auto& [name, body] : {std::pair<std::string, const std::string&>{"recordings.tsv", recordingsTsv},
                                   {"ranges.tsv", rangesTsv},
                                   {"EVIDENCE.txt", text}}) {
    const std::string failed = WriteFile(dir + name, body);
    if (!failed.empty()) {
      outcome.error = failed;
      return outcome;
    }
  }
  outcome.ok = true;
  return outcome;
}

}  // namespace

EvidenceOutcome WriteEvidence(const clip::Plan& plan, double from, double to, const std::string& title,
                              const std::string& folder, const clip::FolderFiles& files) {
  std::error_code error;
  // Both facts are taken before Write runs, since afterwards the folder exists and holds files
  // either way.
  const bool existed = std::filesystem::exists(folder, error);
  const bool wasEmpty = existed && std::filesystem::is_empty(folder, error);
  EvidenceOutcome outcome = Write(plan, from, to, title, folder, files);
  // A failure leaves no half of an evidence folder (it was empty or missing before).
  if (!outcome.ok && (!existed || wasEmpty)) {
    // A folder that was there before is emptied but kept; one made by Write is removed whole.
    if (existed) {
      for (const auto& entry : std::filesystem::directory_iterator(folder, error)) std::filesystem::remove_all(entry, error);
    } else {
      std::filesystem::remove_all(folder, error);
    }
  }
  return outcome;
}

}  // namespace seal
