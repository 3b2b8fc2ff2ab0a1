// Stub until the capture work lands.
#include "capture/Pump.h"
void PumpBuffers(MainWindow&) {}
