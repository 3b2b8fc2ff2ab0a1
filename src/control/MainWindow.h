// The main window as the logic sees it: the window's own settings-derived
// variables, the level bar and timer it shares with the capture layer, and the
// few controls that the control code reads or writes. frmMain implements it on
// Qt Widgets; tests implement it with a recording fake. The statics of the
// meter, the tick and housekeeping are not here: each of those modules owns its own.
#pragma once

#include <cstdint>

#include "capture/CaptureView.h"

class MainWindow : public CaptureView {
 public:
  // Own variable: the sample-rate class of the chosen bitrate and channels.
  // MeterWidth, PauseLevel and PauseSpan come with CaptureView.
  std::int16_t RateClass = 0;

  // Repaints the three status lamps and locks the format controls while capturing.
  virtual void RefreshStatus() = 0;
  // CheckOld is ticked (value 1).
  virtual bool CheckOldTicked() const = 0;
  // optFull(index) is the selected low-space option.
  virtual bool FullOptionSelected(int index) const = 0;
  // Selects optMode(index) (a ModeIndex) from code; runs the mode switch as a click would.
  virtual void SelectMode(std::int16_t index) = 0;
};
