// Fingerprints of everything captured, writing or not, as a sink of the capture
// fan-out: the blocks are copied into a queue (QueuedSink) and fingerprinted on a
// thread of its own at the lowest CPU priority, which also appends the items to
// fingerprints.bin; neither the tick nor the encoder's feed ever waits for it.
// A loss in the capture, a queue overflow or a new stream starts a new stream of
// items (the search never matches across a break in the audio).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioBlock.h"
#include "audio/FanOut.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/PrintWriter.h"
#include "platform/Seams.h"

namespace fingerprint {

// The work on the fingerprinting thread.
class Printing final : public AudioSink {
 public:
  void SetLogFolder(const std::string& logFolder);
  void Begin(const AudioFormat& format) override;
  void Gap(const AudioLoss& loss) override;
  bool Take(const AudioBlock& block) override;
  void End() override;
  // Writes and closes the file (after the queue has been drained).
  void Close();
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

class FingerprintSink final : public AudioSink {
 public:
  void Begin(const AudioFormat& format) override;
  void Gap(const AudioLoss& loss) override;
  bool Take(const AudioBlock& block) override;
  void End() override;

  // Notes, once until a frame is written again, that the fingerprints cannot be written.
  void NoteOutcome();
  // Fingerprints what is queued, writes it and closes the file (at exit).
  void Stop();
  // Waits until every block queued so far has been fingerprinted (tests).
  void Drain() {
    if (queue_) queue_->Drain();
  }

 private:
  Printing printing_;
  std::unique_ptr<QueuedSink> queue_;  // made with the first stream; its thread hands on to printing_
  platform::FailureNote failure_{"The fingerprints cannot be written"};
  bool stopped_ = false;
};

// The one instance, a sink of the pump's fan-out.
FingerprintSink& Sink();

}  // namespace fingerprint
