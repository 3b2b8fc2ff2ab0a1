// The queue holds about a minute of capture buffers; beyond that blocks are dropped
// (a gap in the fingerprints). A block the capture could not date is dated here, on
// the pump's thread, rather than when the worker gets it.
#include "fingerprint/FingerprintSink.h"

#include "state/RecorderState.h"

namespace fingerprint {
namespace {

constexpr std::size_t kMaxQueuedBlocks = 600;

}  // namespace

void FingerprintSink::Begin(const AudioFormat& format) {
  if (stopped_) return;
  feed_.SetLogFolder(Record.LogFolder);
  if (!queue_) queue_ = std::make_unique<QueuedSink>(feed_, kMaxQueuedBlocks);
  queue_->Begin(format);
}

void FingerprintSink::Gap(const AudioLoss& loss) {
  if (!stopped_ && queue_) queue_->Gap(loss);
}

bool FingerprintSink::Take(const AudioBlock& block) {
  if (!stopped_ && queue_) {
    if (block.capturedAt.Known() || block.format.rate == 0) {
      queue_->Take(block);
    } else {
      AudioBlock dated = block;
      dated.capturedAt = CaptureTime::FromSeconds(platform::RealNow() - static_cast<double>(block.Frames()) / block.format.rate);
      queue_->Take(dated);
    }
  }
  NoteOutcome();
  return true;
}

void FingerprintSink::End() {
  if (!stopped_ && queue_) queue_->End();
}

void FingerprintSink::NoteOutcome() { failure_.Outcome(feed_.TakeOutcome()); }

void FingerprintSink::Stop() {
  if (stopped_) return;
  stopped_ = true;
  feed_.Hurry();
  queue_.reset();  // hands on what is queued, then ends its thread
  feed_.Close();
  NoteOutcome();
}

FingerprintSink& Sink() {
  static FingerprintSink sink;
  return sink;
}

}  // namespace fingerprint
