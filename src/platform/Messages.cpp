// The timestamped standard-error log and the sink that only logs.
#include "platform/Messages.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Whether the stream is systemd's journal (JOURNAL_STREAM names its device and
// inode), which stamps each line with the time and the program already.
bool IsJournal(std::FILE* stream) {
  const char* journal = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (journal == nullptr || fstat(fileno(stream), &info) != 0) return false;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) == journal;
}

// The counted line as the count names it: whole up to 120 bytes, else its start
// (cut at a UTF-8 character boundary) and "...".
std::string CountedLineExcerpt(const std::string& line) {
  constexpr std::size_t kMostBytes = 120;
  if (line.size() <= kMostBytes) return line;
  std::size_t cut = kMostBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + "...";
}

}  // namespace

StderrLog::StderrLog(std::FILE* stream) : stream_(stream), journal_(IsJournal(stream)) {}

StderrLog::~StderrLog() { Flush(); }

// The start of every line: the local time and the program's name, or nothing
// on the journal.
std::string StderrLog::LinePrefix() const { return journal_ ? std::string() : Timestamp() + " quillop: "; }

void StderrLog::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void StderrLog::FlushLocked() {
  if (repeats_ > 0) {
    // The count names its line: other writers (Qt's own warnings) may have put
    // lines of their own under it by now.
    std::fprintf(stream_, "%s(the line \"%s\" came %ld more %s)\n", LinePrefix().c_str(),
                 CountedLineExcerpt(last_).c_str(), repeats_, repeats_ == 1 ? "time" : "times");
    repeats_ = 0;
  }
  std::fflush(stream_);
}

void StderrLog::Write(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (line == last_ && !last_.empty()) {
    ++repeats_;
    return;
  }
  FlushLocked();
  last_ = line;
  std::fprintf(stream_, "%s%s\n", LinePrefix().c_str(), line.c_str());
  std::fflush(stream_);
}

StderrLog& DiagnosticLog() {
  static StderrLog log;
  return log;
}

void LogOnlySink::Show(const std::string& text) { DiagnosticLog().Write(text); }
void LogOnlySink::Note(const std::string& text) { DiagnosticLog().Write(text); }

void LogOnlySink::Fatal(const std::string& text) {
  DiagnosticLog().Write(text);
  DiagnosticLog().Flush();
  std::_Exit(1);
}

}  // namespace platform
