// The loudness meter as a sink of the capture stream: every block captured is
// measured (writing or not), its steps go to the day folder's loudness.bin through
// the figures' writer thread, and the steps taken while a recording is written are
// tallied for that recording's journal end line.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/AudioBlock.h"
#include "loudness/FiguresWriter.h"
#include "loudness/LoudnessMeter.h"
#include "loudness/Stretch.h"
#include "platform/Seams.h"

namespace loudness {

class LoudnessSink final : public AudioSink {
 public:
  void Begin(const AudioFormat& format) override;
  void Gap(const AudioLoss& loss) override;
  bool Take(const AudioBlock& block) override;
  void End() override;

  // The recording written until now: its loudness, and a fresh tally for the next.
  // Nothing when no step of it was measured.
  std::optional<Summary> TakeRecording();
  // Notes, once until a frame is written again, that the figures cannot be written.
  void NoteOutcome();
  // Writes what is gathered and queued, then ends the writer's thread (at exit).
  void Stop();
  // Called with every step measured, on the thread that feeds the sink, at once and
  // briefly (the loudness alerts keep their windows so).
  void SetStepWatcher(std::function<void(const Step&)> watcher) { watcher_ = std::move(watcher); }

 private:
  LoudnessMeter meter_;
  bool measuring_ = false;
  std::unique_ptr<FiguresWriter> writer_;  // started with the first step, in the log folder then
  Tally recording_;
  std::function<void(const Step&)> watcher_;
  platform::FailureNote failure_{"The loudness figures cannot be written"};
};

// The one instance, a sink of the pump's fan-out.
LoudnessSink& Sink();

}  // namespace loudness
