// The journal thread, a QueueThread: the lines are written and synced on it, never
// on the window thread.
#include "encoder/JournalKeeper.h"

#include <limits>
#include <utility>

#include "platform/FileDigest.h"

namespace {

// The hash line of a recording whose end line was just written: its file as the
// encoder left it, beside the journal. Nothing for a file that isn't there (an
// encoder that never created it).
std::optional<journal::Event> HashLine(const std::string& journalPath, const journal::Event& end) {
  const std::size_t slash = journalPath.rfind('/');
  const std::string recording = (slash == std::string::npos ? std::string() : journalPath.substr(0, slash + 1)) + end.file;
  const platform::FileDigest digest = platform::Sha256OfFile(recording);
  if (!digest.result.Ok()) return std::nullopt;
  journal::Event hash;
  hash.kind = journal::EventKind::Hash;
  hash.file = end.file;
  hash.time = end.time;
  hash.sha256 = digest.sha256;
  hash.sizeBytes = digest.size;
  return hash;
}

}  // namespace

JournalKeeper::JournalKeeper(platform::FileSync& sync, std::chrono::milliseconds syncInterval)
    : sync_(sync),
      syncInterval_(syncInterval),
      thread_([this](Line& line) { Write(line); }, std::numeric_limits<std::size_t>::max(),
              [this](bool stopping) { return SyncWhenDue(stopping); }, "quillop-journal") {}

JournalKeeper::~JournalKeeper() { Stop(); }

void JournalKeeper::Append(const std::string& journalPath, journal::Event event) {
  thread_.Push({journalPath, std::move(event)});
}

std::optional<std::string> JournalKeeper::TakeLastOutcome() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lastOutcome_, std::nullopt);
}

void JournalKeeper::Stop() { thread_.Stop(); }

void JournalKeeper::SyncWritten() {
  if (!unsynced_ || !writer_) return;
  unsynced_ = false;
  // A journal that could not be written has nothing to sync; its failure is noted already.
  static_cast<void>(sync_.SyncFileData(writer_->Path()));
}

void JournalKeeper::Write(Line& line) {
  const auto& [path, event] = line;
  // One file open at a time: a recording's lines go to its own day folder,
  // and the next day's recording moves the writer on.
  if (!writer_ || writer_->Path() != path) {
    SyncWritten();
    writer_ = std::make_unique<journal::Writer>(path);
  }
  journal::Writer::Outcome outcome = writer_->Append(event);
  if (outcome.ok) {
    if (!unsynced_) syncDue_ = SteadyClock::now() + syncInterval_;
    unsynced_ = true;
    // A recording's end closes its story: it goes to the disk at once, and so
    // does the digest of its file, which lame has completed by now (read here,
    // on the journal's own thread, so neither the tick nor lame's feed waits on it).
    if (event.kind == journal::EventKind::End) {
      SyncWritten();
      if (const auto hash = HashLine(path, event)) {
        outcome = writer_->Append(*hash);
        unsynced_ = outcome.ok;
        SyncWritten();
      }
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  lastOutcome_ = outcome.ok ? std::string() : outcome.text;
}

std::optional<JournalKeeper::SteadyClock::time_point> JournalKeeper::SyncWhenDue(bool stopping) {
  if (unsynced_ && (stopping || SteadyClock::now() >= syncDue_)) SyncWritten();
  if (!unsynced_) return std::nullopt;
  return syncDue_;
}
