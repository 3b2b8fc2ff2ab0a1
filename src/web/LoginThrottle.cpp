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
  auto idle = [&](const Record& record) { return !record.checking && record.next <= now; };
  for (auto it = clients_.begin(); it != clients_.end();)
    it = now - it->second.last > kMemory && idle(it->second) ? clients_.erase(it) : std::next(it);
  // Still full (a flood from many addresses): the oldest idle ones go.
  while (clients_.size() >= 4096) {
    auto oldest = clients_.end();
    for (auto it = clients_.begin(); it != clients_.end(); ++it)
      if (idle(it->second) && (oldest == clients_.end() || it->second.last < oldest->second.last)) oldest = it;
    if (oldest == clients_.end()) break;
    clients_.erase(oldest);
  }
}

void LoginThrottle::Enter(const std::string& client, std::function<void(Clock::time_point)> start) {
  const Clock::time_point now = Clock::now();
  Clock::time_point at;
  {
    std::lock_guard lock(mutex_);
    Forget(now);
    Record& record = clients_[client];
    if (record.checking) {
      record.waiting.push_back(std::move(start));
      return;
    }
    record.checking = true;
    at = std::max(now, record.next);
  }
  start(at);
}

void LoginThrottle::Leave(const std::string& client) {
  std::function<void(Clock::time_point)> next;
  Clock::time_point at;
  {
    std::lock_guard lock(mutex_);
    const auto found = clients_.find(client);
    if (found == clients_.end()) return;
    Record& record = found->second;
    if (record.waiting.empty()) {
      record.checking = false;
      if (record.failures == 0) clients_.erase(found);
      return;
    }
    next = std::move(record.waiting.front());
    record.waiting.pop_front();
    at = std::max(Clock::now(), record.next);
  }
  next(at);
}

LoginThrottle::Clock::time_point LoginThrottle::Failed(const std::string& client, const std::string& user) {
  std::cerr << "quillop-web: login failed from " << client << " for user \"" << LoggedName(user) << "\"" << std::endl;
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  Forget(now);
  Record& record = clients_[client];
  if (now - record.last > kMemory) record.failures = 0;  // an old run of failures is forgotten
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
  const auto found = clients_.find(client);
  if (found == clients_.end()) return;
  found->second.failures = 0;
  found->second.next = Clock::now();
}

}  // namespace web
