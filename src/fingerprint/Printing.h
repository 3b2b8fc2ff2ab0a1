// The fingerprinting of the capture stream, as the fingerprint worker runs it: a
// sink fed the capture's blocks that makes chromaprint's items, dates them on the
// capture timeline and appends them to fingerprints.bin in the day folders. A loss
// in the capture or a new stream starts a new stream of items (the search never
// matches across a break in the audio).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioBlock.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/PrintWriter.h"

namespace fingerprint {

class Printing final : public AudioSink {
 public:
  // Taken at the next Begin.
  void SetLogFolder(const std::string& logFolder);
  void Begin(const AudioFormat& format) override;
  void Gap(const AudioLoss& loss) override;
  bool Take(const AudioBlock& block) override;
  void End() override;
  // Writes and closes the file.
  void Close();
  // How the file's last write went since the last call (PrintWriter::TakeLastOutcome).
  std::optional<std::string> TakeOutcome();

 private:
  void EndStream();

  std::mutex mutex_;  // guards pendingFolder_
  std::string pendingFolder_;
  std::string logFolder_;
  std::unique_ptr<PrintWriter> writer_;
  std::mutex writerMutex_;  // guards writer_ against TakeOutcome
  Fingerprinter printer_;
  AudioFormat format_;
  bool loweredPriority_ = false;
  // The stream of items: its first capture frame, the items made so far, and the
  // latest block's anchor (first frame and capture time) to date them by.
  std::int64_t streamFirstFrame_ = 0;
  std::int64_t itemsMade_ = 0;
  std::int64_t anchorFrame_ = 0;
  double anchorTime_ = 0;
  std::vector<std::uint32_t> items_;
};

}  // namespace fingerprint
