// The Timer1 tick, the logger's main loop: services completed capture buffers,
// gives housekeeping its turn and, in automatic mode, keeps the encoder writing
// only inside the start-time window, not during a silence pause, and on a fresh
// file at every NewFileMinutes boundary of the clock (aligned to midnight).
#include "control/Tick.h"

#include "alerts/Alerts.h"
#include "capture/Meter.h"
#include "capture/Pump.h"
#include "control/MainWindow.h"
#include "control/ModeSwitch.h"
#include "control/StartWindow.h"
#include "encoder/Encoder.h"
#include "platform/Seams.h"
#include "state/Conversions.h"

namespace {

// Marks the tick under way for as long as it runs.
class TickGuard {
 public:
  explicit TickGuard(TickState& state) : state_(state) { state_.Running = true; }
  ~TickGuard() { state_.Running = false; }
  TickGuard(const TickGuard&) = delete;
  TickGuard& operator=(const TickGuard&) = delete;

 private:
  TickState& state_;
};

// Starts writing; a start that fails may have left a pipe or an encoder behind,
// which would otherwise pile up with one retry per tick (a lame that keeps
// failing is started again only after a back-off: see StartWriting).
void StartWritingOrRelease(StartReason why) {
  if (StartWriting(why) == kFalse) StopWriting();
}

// The mode wants a recording written now: Start Write, or Auto inside its
// window and not paused on silence.
bool WritingWanted() {
  if (Record.Capturing == kFalse) return false;
  if (Tick.StartWriteMode != kFalse) return true;
  return Record.AutoMode != kFalse && Meter.Paused == kFalse && InsideStartWindow();
}

bool QualifyingMinute(int minuteOfDay) {
  // After the load NewFileMinutes is always a value of the minutes list; a zero
  // that slipped in splits never instead of dividing by zero.
  return Record.NewFileMinutes != 0 && minuteOfDay % Record.NewFileMinutes == 0;
}

}  // namespace

TickState Tick;

void TimerTick(MainWindow& window) {
  if (Tick.Running) return;
  TickGuard guard(Tick);

  // Queued bytes are flushed on every tick and finished encoders reaped within
  // a second, also while capture is off, so that no zombie or unsent audio waits
  // for the next recording. It never blocks.
  ServiceEncodersWhenDue();
  alerts::Observe(Record.Capturing != kFalse, Record.Writing != kFalse, Record.AutoMode != kFalse,
                  Record.Capturing != kFalse && Record.BufferDone.load() != 0, Meter.PeakRatio, window.PauseLevel,
                  WritingWanted());

  if (Record.Capturing == kFalse) return;
  if (Record.BufferDone.load() != 0) {
    // A recording's first block starts its encoder, and a start that fails there
    // (or an encoder that ended) ends the writing: the lamps say so at once.
    const Flag writing = Record.Writing;
    PumpBuffers(window);
    if (Record.Writing != writing) {
      window.RefreshStatus();
      // The boundary's file did not begin: the next start is its split.
      Tick.SplitDone = kFalse;
    }
  }
  HousekeepingTurn(window);
  if (Record.AutoMode == kFalse) return;

  if (!InsideStartWindow()) {
    Tick.NextStart = StartReason::kWindow;
    if (Record.Writing != kFalse) {
      StopWriting(EndReason::kWindow);
      window.RefreshStatus();
    }
    return;
  }

  bool startedThisTick = false;
  if (Meter.Paused == kFalse && Record.Writing == kFalse) {
    StartWritingOrRelease(Tick.NextStart);
    window.RefreshStatus();
    startedThisTick = Record.Writing != kFalse;
  }
  if (Meter.Paused != kFalse) Tick.NextStart = StartReason::kSound;
  if (Meter.Paused != kFalse && Record.Writing != kFalse) {
    StopWriting(EndReason::kSilence);
    window.RefreshStatus();
  }
  if (Meter.Paused != kFalse || Record.Writing == kFalse) return;

  if (!QualifyingMinute(conv::MinuteOfDay(platform::Now()))) {
    Tick.SplitDone = kFalse;
    return;
  }
  if (Tick.SplitDone != kFalse) return;
  if (startedThisTick || WritingAwaitsAudio()) {
    // The recording just asked for, or one still waiting for its first block of
    // audio, has no file yet to split: it begins with its audio, named by this
    // boundary when its audio comes soon.
    if (!startedThisTick) AwaitAudioFromNow();
    Tick.SplitDone = Record.Writing;
    return;
  }
  StopWriting(EndReason::kSplit);
  window.RefreshStatus();
  StartWritingOrRelease(StartReason::kSplit);
  window.RefreshStatus();
  // A failed restart leaves SplitDone clear, so the next tick's start counts.
  Tick.SplitDone = Record.Writing;
}

HousekeepingChoices HousekeepingChoicesOf(const MainWindow& window) {
  constexpr int kDeleteOldestOption = 0;  // optFull(0) "Delete Oldest Log Folder"
  constexpr int kStopWritingOption = 1;   // optFull(1) "Stop Writing"
  return {.CheckOldTicked = window.CheckOldTicked(),
          .DeleteOldestSelected = window.FullOptionSelected(kDeleteOldestOption),
          .StopWritingSelected = window.FullOptionSelected(kStopWritingOption)};
}

void ApplyHousekeeping(HousekeepingRequest request, MainWindow& window) {
  if (request != HousekeepingRequest::kStopWriting) return;
  // The recording ends for low space; the mode switch that follows finds it stopped.
  if (Record.Writing != kFalse) StopWriting(EndReason::kLowSpace);
  window.SelectMode(kModeStopWrite);
  alerts::OnDiskLow(alerts::DiskAction::WritingStopped, Record.LogFolder);
}

void HousekeepingTurn(MainWindow& window) {
  ApplyHousekeeping(HousekeepingStep([&window] { return HousekeepingChoicesOf(window); }), window);
}
