// The window as the capture layer sees it: the level bar it draws on, the
// silence thresholds the settings derived, and the interval of the timer that
// services the buffers. control/MainWindow derives from it; the capture code
// never sees more of the window than this.
#pragma once

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class CaptureView {
 public:
  virtual ~CaptureView() = default;

  float MeterWidth = 0;   // the full width of the bar, twips
  double PauseLevel = 0;  // the peak ratio of PauseDb; a second at or below it is quiet
  double PauseSpan = 0;   // PauseSeconds as a part of a day

  // The level bar: the width of frameVu (twips) and the background of lblVu(1).
  virtual void SetMeterWidth(float twips) = 0;
  virtual void SetMeterColour(Rgb colour) = 0;
  // The interval of Timer1: fast while capturing, slow while the device is closed.
  virtual void SetTimerInterval(int milliseconds) = 0;
};
