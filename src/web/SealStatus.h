// Whether each day of a channel is sealed and verified, for the pages: a day is
// checked (quillop-verify's check of that day, chain included) on a thread of its
// own at idle I/O priority, once for each state of its seal: a new or changed
// manifest, signature, public key or list of files starts a check; a page view
// never does. Until its check is done a day is "checking".
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/QueueThread.h"

namespace web {

class SealStatus {
 public:
  struct Day {
    std::string status;  // "unsealed", "checking", or a status word of quillop-verify
    std::string text;    // the first problem, for a person; empty when verified
  };
  SealStatus();
  ~SealStatus();
  SealStatus(const SealStatus&) = delete;
  SealStatus& operator=(const SealStatus&) = delete;

  // The status of each day of `logFolder` (ending with "/"; `days` oldest first): the last check's
  // while the seal's files are as they were then, else "checking" (and a check
  // is queued) or "unsealed" at once for a day without seal files.
  std::map<std::string, Day> Days(const std::string& logFolder, const std::vector<std::string>& days);
  // Checks run since the start (for the tests: one per change of a seal).
  int ChecksRun() const;

 private:
  // What a day's seal looks like on the disk, with the manifest of the day before
  // (which its chain names): a change of any starts a new check.
  struct Key {
    struct timespec manifest {}, signature{}, folder{}, key{}, previousManifest{};
    off_t manifestSize = -1, signatureSize = -1, previousSize = -1;
    bool operator==(const Key& other) const;
  };
  struct Entry {
    Key key;
    Day day;
    bool queued = false;
  };
  struct Job {
    std::string logFolder;
    std::string day;
    Key key;
  };
  static Key KeyOf(const std::string& logFolder, const std::string& day, const std::string& previous);
  void Check(Job& job);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by log folder and day
  int checksRun_ = 0;
  std::unique_ptr<platform::QueueThread<Job>> worker_;  // last: stopped before the rest goes
};

}  // namespace web
