// The users allowed in when the server listens beyond loopback: a file of
// "name:hash" lines, the hash a libsodium password hash (Argon2id, salted).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/Result.h"

namespace web {

// The hash of a password as stored in the users file; nothing when out of memory.
std::optional<std::string> HashPassword(const std::string& password);

class Users {
 public:
  platform::Result Load(const std::string& path);
  bool Empty() const { return hashes_.empty(); }
  // Whether an Authorization header value names a user with the right password.
  // Verified values are remembered by a keyed digest so the slow hash runs once per user.
  bool Allows(const std::string& authorization);

 private:
  std::map<std::string, std::string> hashes_;
  std::mutex mutex_;
  std::set<std::string> accepted_;
  unsigned char key_[32] = {};
};

}  // namespace web
