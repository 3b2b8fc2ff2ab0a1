// Stub until the housekeeping work lands.
#include "housekeeping/Housekeeping.h"
void HousekeepingStep(MainWindow&) {}
void HousekeepingPass(MainWindow&) {}
