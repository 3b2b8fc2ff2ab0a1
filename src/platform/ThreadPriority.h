// Background work that must never compete with capture and encoding: the calling
// thread is given the lowest CPU priority (nice 19; Linux gives each thread its own).
#pragma once

namespace platform {

// True when the priority was lowered.
bool LowerThisThreadPriority();

}  // namespace platform
