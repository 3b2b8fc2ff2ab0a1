// The Timer1 tick: pumps buffers, gives housekeeping its turn and runs the
// automatic schedule (start-time window, pause on silence, file splits).
#pragma once

class MainWindow;

void TimerTick(MainWindow& window);
