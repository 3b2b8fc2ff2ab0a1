// How the logger tells its operator something. A message never waits for a person:
// the caller goes on at once. Every message also goes to standard error with a
// local timestamp.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace platform {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // A message for the operator (a box with an OK button that does not block).
  virtual void Show(const std::string& text) = 0;
  // A line for the diagnostic log only (standard error), no box.
  virtual void Note(const std::string& text) = 0;
  // The one message that waits for OK; then the program ends at once with a
  // non-zero status, without its normal shutdown.
  [[noreturn]] virtual void Fatal(const std::string& text) = 0;
};

// Writes timestamped lines to a stream. A line repeated back to back is written
// once; the repeats are counted and reported when something else is written.
// Safe to call from any thread (the capture device writes its notes from its own).
class StderrLog {
 public:
  // Whether the stream is systemd's journal is asked once, here: standard error
  // stays what it was at start-up.
  explicit StderrLog(std::FILE* stream = stderr);
  ~StderrLog();
  void Write(const std::string& line);
  void Flush();  // reports a pending repeat count

 private:
  void FlushLocked();
  std::string LinePrefix() const;

  std::mutex mutex_;
  std::FILE* stream_;
  bool journal_ = false;
  std::string last_;
  long repeats_ = 0;
};

// A sink that only logs to standard error; used before the window exists and by
// tests that do not look at boxes. Fatal writes the text and calls std::_Exit(1).
class LogOnlySink final : public MessageSink {
 public:
  void Show(const std::string& text) override;
  void Note(const std::string& text) override;
  [[noreturn]] void Fatal(const std::string& text) override;
};

// The process-wide standard-error log shared by every sink.
StderrLog& DiagnosticLog();

}  // namespace platform
