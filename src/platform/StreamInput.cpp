// The stream input's texts and timing that need no library: which device text
// is a stream, a URL without its credentials, the reconnect's delays. Both the
// logger and its stream worker use them.
#include "platform/StreamInput.h"

#include <algorithm>
#include <cctype>

#include "platform/StreamReader.h"

namespace platform {

bool IsStreamUrl(std::string_view text) {
  const auto starts = [&](std::string_view prefix) {
    if (text.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

std::string RedactedUrl(std::string_view url) { return WithoutCredentials(url); }

std::string WithoutCredentials(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t scheme = text.find("://", at);
    if (scheme == std::string_view::npos) break;
    const std::size_t authority = scheme + 3;
    std::size_t end = authority;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' && text[end] != ' ' &&
           text[end] != '"' && text[end] != '\'' && text[end] != '\n')
      ++end;
    const std::size_t userEnd = text.rfind('@', end == authority ? authority : end - 1);
    out.append(text.substr(at, authority - at));
    if (userEnd != std::string_view::npos && userEnd >= authority && userEnd < end) {
      at = userEnd + 1;  // the user and password go
    } else {
      at = authority;
    }
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

namespace stream {

double RetryDelay(int failures, int lateTries) {
  if (failures <= 1) return 0;
  if (lateTries <= 0) return 0.5;
  double delay = 1;
  for (int k = 1; k < lateTries && delay < 10; ++k) delay *= 2;
  return std::min(delay, 10.0);
}

}  // namespace stream
}  // namespace platform
