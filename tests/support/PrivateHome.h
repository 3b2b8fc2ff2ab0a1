// A home of the test's own. While an instance lives, HOME, the XDG folders and
// libpulse's own paths of this process point into a new temporary folder (removed
// at the end), libpulse starts no sound server of its own and is pointed at none:
// whatever a test reaches through ALSA's pulse plugin (which asks libpulse
// whether a server runs when ALSA loads its configuration) or through Qt writes
// there, never into the user's home. Make it before the process first opens an
// ALSA device. PrivatePulse gives its clients the same layout in its own folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ScopedEnvironment.h"

class PrivateHome {
 public:
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  // Empty where the folder could not be made (the environment is then left as it was).
  const std::string& Folder() const { return folder_; }

  // Makes the folders and libpulse's client.conf (no autospawn) below folder.
  static bool Prepare(const std::string& folder);
  // The variables that point a process into folder, as (name, value); an empty
  // value means the variable is removed.
  static std::vector<std::pair<std::string, std::string>> Variables(const std::string& folder);
  // Sets (or removes) every one of Variables(folder) in environment.
  static void Apply(const std::string& folder, ScopedEnvironment& environment);

 private:
  std::string folder_;
  ScopedEnvironment environment_;
};
