// The users file and HTTP Basic credentials checked against it.
#include "web/Users.h"

#include <sodium.h>
#include <strings.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace web {

std::optional<std::string> HashPassword(const std::string& password) {
  if (sodium_init() < 0) return std::nullopt;
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::nullopt;
  return std::string(hash);
}

std::string BasicCredentials(const std::string& authorization) {
  constexpr std::size_t kScheme = 5;  // "Basic", in any case (RFC 9110, section 11.1)
  if (authorization.size() > 1024 || authorization.size() <= kScheme + 1 ||
      strncasecmp(authorization.c_str(), "Basic", kScheme) != 0 ||
      (authorization[kScheme] != ' ' && authorization[kScheme] != '\t'))
    return {};
  const std::size_t start = authorization.find_first_not_of(" \t", kScheme);
  if (start == std::string::npos) return {};
  const std::size_t end = authorization.find_last_not_of(" \t");
  return authorization.substr(start, end - start + 1);
}

platform::Result Users::Load(const std::string& path) {
  if (sodium_init() < 0) return platform::Result::Failure(1, "libsodium could not start");
  randombytes_buf(key_, sizeof key_);
  std::ifstream file(path);
  if (!file) return platform::Result::Failure(2, "Can't read the users file " + path);
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos || line.compare(colon + 1, 1, "$") != 0)
      return platform::Result::Failure(2, where + "not name:hash or name:hash:channels");
    // A libsodium hash holds no ':'; a second one starts the user's channels.
    const std::size_t list = line.find(':', colon + 1);
    User user;
    user.hash = line.substr(colon + 1, list == std::string::npos ? std::string::npos : list - colon - 1);
    if (list != std::string::npos) {
      user.channels.emplace();
      for (std::size_t at = list + 1; at <= line.size();) {
        const std::size_t comma = std::min(line.find(',', at), line.size());
        const std::string channel = line.substr(at, comma - at);
        if (!IsChannelName(channel)) {
          std::string problem = where;
          problem += "\"" + channel + "\" is not a channel name (letters, digits, - and _, at most 32)";
          return platform::Result::Failure(2, problem);
        }
        user.channels->insert(channel);
        at = comma + 1;
      }
    }
    users_[line.substr(0, colon)] = std::move(user);
  }
  if (users_.empty()) return platform::Result::Failure(2, path + " names no user");
  // A hash of a random password at the same cost as the users' (they are made by HashPassword).
  unsigned char random[24];
  randombytes_buf(random, sizeof random);
  const std::optional<std::string> dummy = HashPassword(std::string(reinterpret_cast<const char*>(random), sizeof random));
  if (!dummy) return platform::Result::Failure(1, "Out of memory for the password hash");
  dummy_ = *dummy;
  return platform::Result::Success();
}

std::string Users::Digest(const std::string& encoded) const {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(),
                     key_, sizeof key_);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

Users::Check Users::Precheck(const std::string& authorization, std::string* user) {
  if (!metricsToken_.empty() && authorization.size() > 7 && strncasecmp(authorization.c_str(), "Bearer ", 7) == 0) {
    const std::string given = authorization.substr(7);
    if (given.size() == metricsToken_.size() &&
        sodium_memcmp(given.data(), metricsToken_.data(), given.size()) == 0)
      return Check::MetricsToken;
    return Check::Unusable;
  }
  const std::string encoded = BasicCredentials(authorization);
  if (encoded.empty()) return Check::Unusable;
  {
    std::lock_guard lock(mutex_);
    const auto found = accepted_.find(Digest(encoded));
    if (found != accepted_.end()) {
      if (user != nullptr) *user = found->second;
      return Check::Known;
    }
  }
  std::vector<unsigned char> decoded(encoded.size());
  std::size_t length = 0;
  const bool base64 = sodium_base642bin(decoded.data(), decoded.size(), encoded.data(), encoded.size(), nullptr,
                                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
  const bool colon = base64 && std::find(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(length),
                                         ':') != decoded.begin() + static_cast<std::ptrdiff_t>(length);
  sodium_memzero(decoded.data(), decoded.size());
  return colon ? Check::NeedsHash : Check::Unusable;
}

bool Users::Verify(const std::string& authorization, std::string* user) {
  const std::string encoded = BasicCredentials(authorization);
  std::vector<unsigned char> decoded(encoded.size() + 1);
  std::size_t length = 0;
  if (encoded.empty() || sodium_base642bin(decoded.data(), decoded.size(), encoded.data(), encoded.size(), nullptr,
                                           &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  std::string pair(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(length));
  sodium_memzero(decoded.data(), decoded.size());
  const std::size_t colon = pair.find(':');
  bool allowed = false;
  if (colon != std::string::npos) {
    if (user != nullptr) *user = pair.substr(0, colon);
    const auto found = users_.find(pair.substr(0, colon));
    // The password is read in place: no copy of it is left in memory.
    const char* password = pair.data() + colon + 1;
    const std::size_t passwordLength = pair.size() - colon - 1;
    const std::string& hash = found != users_.end() ? found->second.hash : dummy_;
    allowed = crypto_pwhash_str_verify(hash.c_str(), password, passwordLength) == 0 && found != users_.end();
    if (allowed) {
      std::lock_guard lock(mutex_);
      if (accepted_.size() < 1000) accepted_.emplace(Digest(encoded), found->first);
    }
  }
  sodium_memzero(pair.data(), pair.size());
  return allowed;
}

bool Users::Allows(const std::string& user, const std::string& channel) const {
  const auto found = users_.find(user);
  return found != users_.end() && (!found->second.channels || found->second.channels->count(channel) != 0);
}

bool Users::AllowsEvery(const std::string& user) const {
  const auto found = users_.find(user);
  return found != users_.end() && !found->second.channels;
}

std::set<std::string> Users::NamedChannels() const {
  std::set<std::string> named;
  for (const auto& [name, user] : users_)
    if (user.channels) named.insert(user.channels->begin(), user.channels->end());
  return named;
}

bool Access::May(const std::string& channel) const {
  if (metricsToken_) return false;
  return users_ == nullptr || users_->Allows(user_, channel);
}

bool Access::MayEvery() const { return metricsToken_ || users_ == nullptr || users_->AllowsEvery(user_); }

bool IsChannelName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

}  // namespace web
