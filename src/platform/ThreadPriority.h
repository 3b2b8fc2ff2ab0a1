// Background work that must never compete with capture and encoding: the calling
// thread is given the lowest CPU priority (nice 19; Linux gives each thread its own).
// And a thread's name, which top -H, ps -L and /proc/<pid>/task/*/comm show, so an
// engineer (and the benchmark) can tell the logger's threads apart.
#pragma once

namespace platform {

// True when the priority was lowered.
bool LowerThisThreadPriority();

// Names the calling thread; the system keeps the first 15 bytes.
void NameThisThread(const char* name);

}  // namespace platform
