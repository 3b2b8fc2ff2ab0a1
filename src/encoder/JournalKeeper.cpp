// The journal thread: lines are handed over through the queue; the outcome of the
// last one waits under a mutex of its own for the tick to take it.
#include "encoder/JournalKeeper.h"

#include <utility>

JournalKeeper::JournalKeeper() : thread_([this](Line& line) { Write(line); }) {}

JournalKeeper::~JournalKeeper() { Stop(); }

void JournalKeeper::Append(const std::string& journalPath, journal::Event event) {
  thread_.Push({journalPath, std::move(event)});
}

std::optional<std::string> JournalKeeper::TakeLastOutcome() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lastOutcome_, std::nullopt);
}

void JournalKeeper::Stop() { thread_.Stop(); }

void JournalKeeper::Write(Line& line) {
  const auto& [path, event] = line;
  // One file open at a time: a recording's lines go to its own day folder,
  // and the next day's recording moves the writer on.
  if (!writer_ || writer_->Path() != path) writer_ = std::make_unique<journal::Writer>(path);
  const journal::Writer::Outcome outcome = writer_->Append(event);
  const std::lock_guard<std::mutex> lock(mutex_);
  lastOutcome_ = outcome.ok ? std::string() : outcome.text;
}
