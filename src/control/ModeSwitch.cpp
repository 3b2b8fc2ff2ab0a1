// The mode switch: the Click of optMode. Opens or closes the capture device,
// starts or stops the encoder, turns the automatic schedule on or off, restarts
// the silence detector and repaints the status lamps.
#include "control/ModeSwitch.h"

#include "capture/Capture.h"
#include "capture/Meter.h"
#include "control/MainWindow.h"
#include "control/Tick.h"
#include "encoder/Encoder.h"
#include "state/RecorderState.h"

namespace {

// A failed open may have left blocks or a half-open device behind; closing
// releases them and leaves Capturing (and so Writing) false.
void OpenCaptureOrRelease(MainWindow& window) {
  if (OpenCapture(Record.Channels, window.RateClass, window) == kFalse) CloseCapture(window);
}

}  // namespace

void ModeClick(std::int16_t index, MainWindow& window) {
  if (index >= 0 && index < kModeCount) {
    Tick.StartWriteMode = index == kModeStartWrite ? kTrue : kFalse;
    // The operator's choice is tried at once, whatever failed before.
    RetryEncoderAtOnce();
  }
  switch (index) {
    case kModeOff:
      Record.AutoMode = kFalse;
      DeliverDueAudio(window);
      StopWriting(EndReason::kMode);
      CloseCapture(window);
      break;
    case kModeAuto:
      // Switched to from another mode, the schedule's next recording is the
      // operator's doing; the load with /auto finds it set already (a "start").
      if (Record.AutoMode == kFalse) Tick.NextStart = StartReason::kMode;
      Record.AutoMode = kTrue;
      OpenCaptureOrRelease(window);
      break;
    case kModeStartWrite:
      Record.AutoMode = kFalse;
      OpenCaptureOrRelease(window);
      // A failed start may have left the pipe open.
      if (StartWriting(StartReason::kMode) == kFalse) StopWriting();
      break;
    case kModeStopWrite:
      Record.AutoMode = kFalse;
      OpenCaptureOrRelease(window);
      DeliverDueAudio(window);
      StopWriting(EndReason::kMode);
      break;
    default:
      break;
  }

  // Every selection clears a silence pause and counts the next silence from now.
  RestartSilenceDetection();
  window.RefreshStatus();
}
