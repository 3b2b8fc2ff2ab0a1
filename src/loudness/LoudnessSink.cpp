// The sink's work on the window thread is the measurement (libebur128's K-weighting
// mostly, about 1.5 ms of CPU per second of 44.1 kHz stereo); the disk is the writer
// thread's.
#include "loudness/LoudnessSink.h"

#include "platform/Seams.h"
#include "state/RecorderState.h"

namespace loudness {

void LoudnessSink::Begin(const AudioFormat& format) {
  // The steps queued from the stream before are flushed first; before the first measured step
  // there is no writer yet.
  if (writer_) writer_->Flush();
  // When the meter refuses the format, Take still returns true but drops each block until a later
  // Begin succeeds.
  measuring_ = meter_.Begin(format.rate, format.channels);
}

void LoudnessSink::Gap(const AudioLoss& loss) {
  if (loss.frames > 0) meter_.Break();
}

bool LoudnessSink::Take(const AudioBlock& block) {
  if (!measuring_ || block.Frames() <= 0) return true;
  const double rate = block.format.rate;
  // A block without a known capture time is taken to end now: 441 frames at 44100 Hz began 10 ms
  // ago.
  const double first = block.capturedAt.Known() ? block.capturedAt.Seconds()
                                                : platform::RealNow() - static_cast<double>(block.Frames()) / rate;
  const bool writing = Record.Writing != 0;
  const std::vector<Step> steps = meter_.Add(block.samples.data(), block.Frames(), first, writing);
  if (steps.empty()) return true;
  // With no log folder set, steps are still tallied and passed to the watcher, just not written;
  // the folder is read only when the writer is created.
  if (!writer_ && !Record.LogFolder.empty()) writer_ = std::make_unique<FiguresWriter>(Record.LogFolder);
  for (const Step& step : steps) {
    if (writer_) writer_->Add(step, block.format.rate);
    if (step.writing) recording_.Add(step);
    if (watcher_) watcher_(step);
  }
  NoteOutcome();
  return true;
}

void LoudnessSink::End() {
  if (writer_) writer_->Flush();
  measuring_ = false;
}

std::optional<Summary> LoudnessSink::TakeRecording() {
  if (recording_.Empty()) return std::nullopt;
  const Summary summary = recording_.Result();
  recording_ = Tally{};
  return summary;
}

void LoudnessSink::NoteOutcome() {
  if (!writer_) return;
  failure_.Outcome(writer_->TakeLastOutcome());
}

void LoudnessSink::Stop() {
  if (!writer_) return;
  writer_->Stop();
  // The outcome of the last write must be read after Stop and before the reset, since NoteOutcome
  // does nothing without a writer.
  NoteOutcome();
  writer_.reset();
}

LoudnessSink& Sink() {
  static LoudnessSink sink;
  return sink;
}

}  // namespace loudness
