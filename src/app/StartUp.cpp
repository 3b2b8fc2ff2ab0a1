// Stub until start-up lands.
#include "app/StartUp.h"
void ApplyDefaults(const std::string&, double) {}
void ApplySwitches(const std::vector<std::string>&) {}
