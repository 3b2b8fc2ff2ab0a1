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

  enum class Check {
    Known,      // verified before (remembered by a keyed digest): in at once
    Unusable,   // no Basic credentials, or not base64 of name:password
    NeedsHash,  // to be verified with the slow hash
  };
  // Quick: what an Authorization header value needs.
  Check Precheck(const std::string& authorization);
  // Slow (one Argon2id hash, also for an unknown name, so that names can't be
  // told apart by the time taken): whether the credentials are a user's. The
  // name given is returned in `user` either way.
  bool Verify(const std::string& authorization, std::string* user);

 private:
  std::string Digest(const std::string& encoded) const;
  std::map<std::string, std::string> hashes_;
  std::string dummy_;  // the hash an unknown name is checked against
  std::mutex mutex_;
  std::set<std::string> accepted_;
  unsigned char key_[32] = {};
};

// The credentials of a Basic Authorization value (scheme in any case), still base64; empty for none.
std::string BasicCredentials(const std::string& authorization);

}  // namespace web
