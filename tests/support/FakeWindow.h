// A window without widgets: records what the logic did to the controls.
#pragma once

#include <vector>

#include "FreshState.h"
#include "control/MainWindow.h"

// Calls from the logic end up in public fields: the latest value, a count, or for SelectMode the
// whole sequence. The two queries answer from fields the test sets, and since `fullOption` holds
// one index, at most one option reads as selected.
class FakeWindow : public MainWindow {
 public:
  void RefreshStatus() override { ++refreshCount; }
  void SetMeterWidth(float twips) override {
    meterWidth = twips;
    ++meterWidthSets;
  }
  void SetMeterColour(Rgb colour) override { meterColour = colour; }
  void SetTimerInterval(int milliseconds) override { timerInterval = milliseconds; }
  bool CheckOldTicked() const override { return checkOld; }
  bool FullOptionSelected(int index) const override { return fullOption == index; }
  void SelectMode(std::int16_t index) override { selectedModes.push_back(index); }

  int refreshCount = 0;
  // Negative until the first SetMeterWidth, so an untouched meter differs from one set to 0.
  float meterWidth = -1;
  int meterWidthSets = 0;
  Rgb meterColour{-1, -1, -1};
  int timerInterval = 1000;
  bool checkOld = true;
  int fullOption = 0;
  std::vector<std::int16_t> selectedModes;
};
