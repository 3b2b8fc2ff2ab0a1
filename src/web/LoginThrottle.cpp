// Per-client delays after failed logins, and the failure log line.
#include "web/LoginThrottle.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace web {

std::string LoggedName(const std::string& name) {
  std::string out;
  for (const char c : name.substr(0, 64)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

void LoginThrottle::Forget(Clock::time_point now) {
  if (clients_.size() < 4096) return;
  for (auto it = clients_.begin(); it != clients_.end();)
    it = now - it->second.last > kMemory && it->second.next <= now ? clients_.erase(it) : std::next(it);
  // Still full (a flood from many addresses): the oldest half goes.
  while (clients_.size() >= 4096) {
    const auto oldest = std::min_element(clients_.begin(), clients_.end(),
                                         [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    clients_.erase(oldest);
  }
}

LoginThrottle::Clock::time_point LoginThrottle::NextAttempt(const std::string& client) {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto found = clients_.find(client);
  if (found == clients_.end()) return now;
  if (now - found->second.last > kMemory) {
    clients_.erase(found);
    return now;
  }
  return std::max(now, found->second.next);
}

LoginThrottle::Clock::time_point LoginThrottle::Failed(const std::string& client, const std::string& user) {
  std::cerr << "quillop-web: login failed from " << client << " for user \"" << LoggedName(user) << "\"" << std::endl;
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  Forget(now);
  Record& record = clients_[client];
  if (now - record.last > kMemory) record.failures = 0;
  ++record.failures;
  record.last = now;
  auto delay = std::chrono::duration_cast<Clock::duration>(delay_);
  for (int i = kFreeFailures; i < record.failures && delay < kMaxDelay; ++i) delay *= 2;
  delay = std::min<Clock::duration>(delay, kMaxDelay);
  const Clock::time_point answer = std::max(now, record.next) + delay;
  record.next = answer;
  return answer;
}

void LoginThrottle::Succeeded(const std::string& client) {
  std::lock_guard lock(mutex_);
  clients_.erase(client);
}

}  // namespace web
