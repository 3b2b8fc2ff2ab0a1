// The Timer1 tick: pumps buffers, gives housekeeping its turn and runs the
// automatic schedule (start-time window, pause on silence, file splits).
#pragma once

#include "encoder/Encoder.h"
#include "housekeeping/Housekeeping.h"
#include "state/RecorderState.h"

class MainWindow;

// What the tick keeps from one tick to the next.
struct TickState {
  // The split of this NewFileMinutes boundary has been made (or its file begun).
  Flag SplitDone = 0;
  // Why the next automatic start begins a recording, for the journal: the first
  // of the run, sound after a silence pause, the window opening, or the operator.
  StartReason NextStart = StartReason::kStart;
  // optMode "Start Write" is selected: a recording is wanted whenever capture runs.
  Flag StartWriteMode = 0;
  // A tick is under way. The tick can be reached again while it runs (a message
  // shown by something it called lets the event loop turn); such a tick is
  // dropped, not nested.
  bool Running = false;
};

// The one instance, owned by the tick.
extern TickState Tick;

void TimerTick(MainWindow& window);

// The housekeeping turn of the tick: the pass is given the window's CheckOld
// and optFull, and a "Stop Writing" on low space selects Stop Write.
void HousekeepingTurn(MainWindow& window);
HousekeepingChoices HousekeepingChoicesOf(const MainWindow& window);
void ApplyHousekeeping(HousekeepingRequest request, MainWindow& window);
