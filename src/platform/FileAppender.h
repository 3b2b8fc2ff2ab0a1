// Appends whole records to one file of a day folder (fingerprints.bin, loudness.bin):
// each record written with one write, the file opened afresh when the day folder
// changes or after a failed write (a part written is skipped by the readers), and
// synced to the disk every five seconds; a hard stop loses at most what was not yet
// handed to it. How the last write went is kept for the logger to note once.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class FileAppender {
 public:
  // `fileName` is the file's name inside each day folder.
  explicit FileAppender(std::string fileName);
  ~FileAppender();
  FileAppender(const FileAppender&) = delete;
  FileAppender& operator=(const FileAppender&) = delete;

  // Appends `bytes` to the file in `folder` (which ends with "/"; it is made when
  // missing). Called from one thread.
  void Append(const std::string& folder, std::string_view bytes);
  // Syncs and closes the file.
  void Close();
  // How the last write since the last call went: nothing when none was made, an
  // empty text when it succeeded, else what went wrong. Any thread.
  std::optional<std::string> TakeLastOutcome();

 private:
  std::string fileName_;
  int fd_ = -1;
  std::string fdFolder_;
  double lastSync_ = 0;
  std::mutex mutex_;  // guards lastOutcome_
  std::optional<std::string> lastOutcome_;
};

}  // namespace platform
