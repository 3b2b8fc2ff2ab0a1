// The users file and HTTP Basic credentials checked against it.
#include "web/Users.h"

#include <sodium.h>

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
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos || line.compare(colon + 1, 1, "$") != 0)
      return platform::Result::Failure(2, path + " line " + std::to_string(number) + ": not name:hash");
    hashes_[line.substr(0, colon)] = line.substr(colon + 1);
  }
  if (hashes_.empty()) return platform::Result::Failure(2, path + " names no user");
  return platform::Result::Success();
}

bool Users::Allows(const std::string& authorization) {
  constexpr std::string_view kBasic = "Basic ";
  if (authorization.size() > 1024 || authorization.compare(0, kBasic.size(), kBasic) != 0) return false;
  const std::string encoded = authorization.substr(kBasic.size());
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(),
                     key_, sizeof key_);
  const std::string remembered(reinterpret_cast<const char*>(digest), sizeof digest);
  {
    std::lock_guard lock(mutex_);
    if (accepted_.count(remembered) != 0) return true;
  }
  std::vector<unsigned char> decoded(encoded.size());
  std::size_t length = 0;
  if (sodium_base642bin(decoded.data(), decoded.size(), encoded.data(), encoded.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  std::string pair(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(length));
  sodium_memzero(decoded.data(), decoded.size());
  const std::size_t colon = pair.find(':');
  bool allowed = false;
  if (colon != std::string::npos) {
    const auto user = hashes_.find(pair.substr(0, colon));
    // The password is read in place: no copy of it is left in memory.
    const char* password = pair.data() + colon + 1;
    const std::size_t passwordLength = pair.size() - colon - 1;
    allowed = user != hashes_.end() && crypto_pwhash_str_verify(user->second.c_str(), password, passwordLength) == 0;
  }
  sodium_memzero(pair.data(), pair.size());
  if (allowed) {
    std::lock_guard lock(mutex_);
    if (accepted_.size() < 1000) accepted_.insert(remembered);
  }
  return allowed;
}

}  // namespace web
