// Stub until the capture work lands.
#include "capture/Meter.h"
void Vu(MainWindow&) {}
