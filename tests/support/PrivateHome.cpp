// A home of the test's own; see PrivateHome.h.
#include "PrivateHome.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"

PrivateHome::PrivateHome() : folder_(MakeTempFolder("quillop-home")) {
  if (folder_.empty()) return;
  if (!Prepare(folder_)) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
    return;
  }
  Apply(folder_, environment_);
}

PrivateHome::~PrivateHome() {
  environment_.Restore();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool PrivateHome::Prepare(const std::string& folder) {
  // The runtime folder must be the user's alone, or libpulse and Qt refuse it.
  for (const char* sub : {"/run", "/home", "/config", "/cache", "/state"}) {
    if (mkdir((folder + sub).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::ofstream conf(folder + "/client.conf", std::ios::trunc);
  conf << "autospawn = no\n";
  return static_cast<bool>(conf);
}

std::vector<std::pair<std::string, std::string>> PrivateHome::Variables(const std::string& folder) {
  return {{"HOME", folder + "/home"},
          {"XDG_RUNTIME_DIR", folder + "/run"},
          {"XDG_CONFIG_HOME", folder + "/config"},
          {"XDG_CACHE_HOME", folder + "/cache"},
          {"XDG_STATE_HOME", folder + "/state"},
          // Without a runtime path of its own, libpulse links one into ~/.config/pulse.
          {"PULSE_RUNTIME_PATH", folder + "/run/pulse"},
          {"PULSE_STATE_PATH", folder + "/state"},
          {"PULSE_COOKIE", folder + "/cookie"},
          {"PULSE_CLIENTCONFIG", folder + "/client.conf"},
          {"PULSE_SERVER", ""},
          {"PULSE_SINK", ""},
          {"PULSE_SOURCE", ""},
          {"DBUS_SESSION_BUS_ADDRESS", ""}};
}

void PrivateHome::Apply(const std::string& folder, ScopedEnvironment& environment) {
  for (const auto& [name, value] : Variables(folder)) {
    if (value.empty()) {
      environment.Unset(name);
    } else {
      environment.Set(name, value);
    }
  }
}
