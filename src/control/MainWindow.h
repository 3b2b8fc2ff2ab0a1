// The main window as the logic sees it: the window's own variables and the
// statics of its procedures (they belong to the one window object), and the few
// controls that the logic reads or writes. frmMain implements it on Qt Widgets;
// tests implement it with a recording fake.
#pragma once

#include <cstdint>
#include <string>

#include "state/RecorderState.h"

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  // Own variables, in declaration order.
  float MeterWidth = 0;  // twips
  std::int16_t RateClass = 0;
  Flag Paused = 0;
  double PauseLevel = 0;
  double PauseSpan = 0;
  double LastLoud = 0;  // serial date

  // Statics of Vu.
  std::int32_t MeterCount = 0;
  std::int32_t Peak = 0;
  double PeakRatio = 0;
  double MeterLevel = 0;

  // Statics of the Timer1 tick and its housekeeping step.
  Flag SplitDone = 0;
  std::int16_t LastMinute = 0;
  std::int16_t ThisMinute = 0;
  std::string OldestFolder;
  double OldestDate = 0;

  // Repaints the three status lamps and locks the format controls while capturing.
  virtual void RefreshStatus() = 0;
  // The level bar: the width of frameVu (twips) and the background of lblVu(1).
  virtual void SetMeterWidth(float twips) = 0;
  virtual void SetMeterColour(Rgb colour) = 0;
  // The interval of Timer1.
  virtual void SetTimerInterval(int milliseconds) = 0;
  // CheckOld is ticked (value 1).
  virtual bool CheckOldTicked() const = 0;
  // optFull(index) is the selected low-space option.
  virtual bool FullOptionSelected(int index) const = 0;
  // Selects optMode(index) from code; runs the mode switch as a click would.
  virtual void SelectMode(std::int16_t index) = 0;
};
