// Telling the service manager how the logger is doing (sd_notify): ready after
// the load, a status line, and the watchdog's keep-alive. Without NOTIFY_SOCKET
// in the environment (not run by systemd as Type=notify) nothing is sent.
#pragma once

#include <string>

namespace platform {

bool ServiceManagerListens();
void NotifyReady();
void NotifyStatus(const std::string& status);
void NotifyWatchdog();
void NotifyStopping();

}  // namespace platform
