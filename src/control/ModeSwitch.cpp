// Stub until the control work lands.
#include "control/ModeSwitch.h"
void ModeClick(std::int16_t, MainWindow&) {}
