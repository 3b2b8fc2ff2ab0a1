// The journal thread: the mutex is held only to exchange lines, never while
// writing or syncing.
#include "encoder/JournalKeeper.h"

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
    : sync_(sync), syncInterval_(syncInterval), thread_([this] { Run(); }) {}

JournalKeeper::~JournalKeeper() { Stop(); }

void JournalKeeper::Append(const std::string& journalPath, journal::Event event) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(journalPath, std::move(event));
  }
  wake_.notify_one();
}

std::optional<std::string> JournalKeeper::TakeLastOutcome() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lastOutcome_, std::nullopt);
}

void JournalKeeper::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void JournalKeeper::SyncWritten() {
  if (!unsynced_ || !writer_) return;
  unsynced_ = false;
  // A journal that could not be written has nothing to sync; its failure is noted already.
  static_cast<void>(sync_.SyncFileData(writer_->Path()));
}

void JournalKeeper::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (unsynced_) {
      wake_.wait_until(lock, syncDue_, [this] { return stop_ || !queue_.empty(); });
    } else {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    }
    if (queue_.empty()) {
      // Stopping, or the sync of lines written a while ago is due.
      lock.unlock();
      SyncWritten();
      lock.lock();
      if (stop_ && queue_.empty()) return;
      continue;
    }
    auto [path, event] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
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
        }
      }
      if (event.kind == journal::EventKind::End || SteadyClock::now() >= syncDue_) SyncWritten();
    }
    lock.lock();
    lastOutcome_ = outcome.ok ? std::string() : outcome.text;
  }
}
