// The users allowed in when the server listens beyond loopback: a file of
// "name:hash" or "name:hash:channel,channel" lines, the hash a libsodium
// password hash (Argon2id, salted), the list the channels that user may use
// (without one, every channel). And Access: what one request's asker may use.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Result.h"

namespace web {

// The hash of a password as stored in the users file; nothing when out of memory.
std::optional<std::string> HashPassword(const std::string& password);

class Users {
 public:
  platform::Result Load(const std::string& path);
  bool Empty() const { return users_.empty(); }

  // A token that lets a scraper read /metrics alone ("Authorization: Bearer TOKEN").
  void SetMetricsToken(const std::string& token) { metricsToken_ = token; }

  enum class Check {
    Known,        // verified before (remembered by a keyed digest): in at once, as `user`
    MetricsToken, // the metrics token: in at once, for /metrics only
    Unusable,     // no Basic credentials, or not base64 of name:password
    NeedsHash,    // to be verified with the slow hash
  };
  // Quick: what an Authorization header value needs; the user's name when Known.
  Check Precheck(const std::string& authorization, std::string* user = nullptr);
  // Slow (one Argon2id hash, also for an unknown name, so that names can't be
  // told apart by the time taken): whether the credentials are a user's. The
  // name given is returned in `user` either way.
  bool Verify(const std::string& authorization, std::string* user);

  // Whether a user may use a channel / every channel there is or will be (a user without a list).
  bool Allows(const std::string& user, const std::string& channel) const;
  bool AllowsEvery(const std::string& user) const;
  // The channels named in users' lists, for a warning about those not served.
  std::set<std::string> NamedChannels() const;

 private:
  struct User {
    std::string hash;
    std::optional<std::set<std::string>> channels;  // none: every channel
  };
  std::string Digest(const std::string& encoded) const;
  std::map<std::string, User> users_;
  std::string dummy_;  // the hash an unknown name is checked against
  std::string metricsToken_;
  std::mutex mutex_;
  std::map<std::string, std::string> accepted_;  // digest of credentials -> user
  unsigned char key_[32] = {};
};

// Who asks, as the routes see it: a user of the users file, the metrics token,
// or anyone (no users file: loopback only). Every route's right is judged here.
class Access {
 public:
  Access() = default;  // anyone: every channel
  Access(const Users* users, std::string user, bool metricsToken)
      : users_(users), user_(std::move(user)), metricsToken_(metricsToken) {}
  bool May(const std::string& channel) const;
  // Every channel, also those added later: what /metrics needs (or the token).
  bool MayEvery() const;
  bool MetricsOnly() const { return metricsToken_; }

 private:
  const Users* users_ = nullptr;
  std::string user_;
  bool metricsToken_ = false;
};

// A channel's name: 1 to 32 letters, digits, '-' or '_'.
bool IsChannelName(std::string_view name);

// The credentials of a Basic Authorization value (scheme in any case), still base64; empty for none.
std::string BasicCredentials(const std::string& authorization);

}  // namespace web
