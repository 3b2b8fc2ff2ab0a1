// Stub until the path test lands.
#include "housekeeping/PathTest.h"
Flag PathExists(const std::string&) { return kFalse; }
