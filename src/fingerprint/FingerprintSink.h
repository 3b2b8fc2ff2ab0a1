// Fingerprints of everything captured, writing or not, as a sink of the capture
// fan-out: the blocks are copied into a queue (QueuedSink) whose thread feeds them
// to the fingerprint worker, a process of its own (PrintFeed, quillop-fingerprint),
// which fingerprints them at the lowest CPU priority and appends the items to
// fingerprints.bin; neither the tick nor the encoder's feed ever waits for it, and
// the logger never loads chromaprint.
#pragma once

#include <memory>
#include <string>

#include "audio/AudioBlock.h"
#include "audio/FanOut.h"
#include "fingerprint/PrintFeed.h"
#include "platform/Seams.h"

namespace fingerprint {

class FingerprintSink final : public AudioSink {
 public:
  // `program`: the worker's executable (PrintFeed).
  explicit FingerprintSink(std::string program = {}) : feed_(std::move(program)) {}
  void Begin(const AudioFormat& format) override;
  void Gap(const AudioLoss& loss) override;
  bool Take(const AudioBlock& block) override;
  void End() override;

  // Notes, once until a frame is written again, that the fingerprints cannot be written.
  void NoteOutcome();
  // Feeds what is queued, ends the worker's input and waits for it to end (at exit).
  void Stop();
  // Waits until every block queued so far has been handed to the worker (tests).
  void Drain() {
    if (queue_) queue_->Drain();
  }
  pid_t WorkerPid() const { return feed_.WorkerPid(); }

 private:
  PrintFeed feed_;
  std::unique_ptr<QueuedSink> queue_;  // made with the first stream; its thread feeds feed_
  platform::FailureNote failure_{"The fingerprints cannot be written"};
  bool stopped_ = false;
};

// The one instance, a sink of the pump's fan-out.
FingerprintSink& Sink();

}  // namespace fingerprint
