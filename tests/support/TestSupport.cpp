// Shared pieces of the test fakes that need a translation unit of their own.
#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWindow.h"
