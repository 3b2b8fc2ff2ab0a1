/*
 * Both functions act on the calling thread alone, one through its kernel thread id, the other
 * through its pthread handle.
 */
#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

namespace platform {

bool LowerThisThreadPriority() {
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, thread, 19) == 0;
}

void NameThisThread(const char* name) {
  char shortened[16] = {};
  // Stops at 15 bytes, since Linux refuses a longer name instead of cutting it.
  for (std::size_t i = 0; i + 1 < sizeof shortened && name[i] != '\0'; ++i) shortened[i] = name[i];
  pthread_setname_np(pthread_self(), shortened);
}

}  // namespace platform
