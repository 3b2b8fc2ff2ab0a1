// sd_notify through libsystemd.
#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace platform {

namespace {

void Send(const std::string& state) {
  if (!ServiceManagerListens()) return;
  sd_notify(0, state.c_str());
}

}  // namespace

bool ServiceManagerListens() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

void NotifyReady() { Send("READY=1"); }

void NotifyStatus(const std::string& status) {
  // One line: a newline would start another assignment.
  std::string line = status;
  for (char& c : line)
    if (c == '\n') c = ' ';
  Send("STATUS=" + line);
}

void NotifyWatchdog() { Send("WATCHDOG=1"); }

void NotifyStopping() { Send("STOPPING=1"); }

}  // namespace platform
