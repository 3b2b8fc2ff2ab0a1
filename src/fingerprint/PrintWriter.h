// Appends fingerprint items to fingerprints.bin in the day folder of their time:
// gathered into frames of up to 16 items (about two seconds), each frame written
// whole with one write (platform::FileAppender), the file synced to the disk every
// five seconds. It runs in the fingerprint worker, never in the logger's tick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fingerprint/PrintFile.h"
#include "platform/FileAppender.h"

namespace fingerprint {

class PrintWriter {
 public:
  // `logFolder` ends with "/"; day folders are made in it as needed.
  explicit PrintWriter(std::string logFolder);
  ~PrintWriter();
  PrintWriter(const PrintWriter&) = delete;
  PrintWriter& operator=(const PrintWriter&) = delete;

  // One item at its capture time; `continues`: it follows the item added before it
  // in the same stream.
  void Add(std::uint32_t item, double time, bool continues);
  // Writes the frame being gathered.
  void Flush();
  // Writes, syncs and closes the file.
  void Close();
  // How the last frame written since the last call went: nothing when none was
  // written, an empty text when it was, else what went wrong. Any thread.
  std::optional<std::string> TakeLastOutcome();

 private:
  std::string logFolder_;
  PrintFrame gathering_;
  std::string folder_;  // the day folder of the frame being gathered, with "/"
  platform::FileAppender file_{kPrintFileName};
};

}  // namespace fingerprint
