// Stub until the control work lands.
#include "control/Tick.h"
void TimerTick(MainWindow&) {}
