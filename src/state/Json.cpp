// JSON text: separators kept by a stack of open containers.
#include "state/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace json {

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void Writer::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!empty_.empty()) {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
  }
}

Writer& Writer::Open(char brace) {
  Separate();
  out_ += brace;
  empty_.push_back(true);
  return *this;
}

Writer& Writer::Close(char brace) {
  out_ += brace;
  if (!empty_.empty()) empty_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view name) {
  Separate();
  out_ += Quote(name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

Writer& Writer::String(std::string_view text) {
  Separate();
  out_ += Quote(text);
  return *this;
}

Writer& Writer::Int(std::int64_t value) {
  Separate();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::Number(double value) {
  Separate();
  if (!std::isfinite(value)) {
    out_ += "null";
    return *this;
  }
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out_.append(text, error == std::errc() ? end : text);
  return *this;
}

Writer& Writer::Null() {
  Separate();
  out_ += "null";
  return *this;
}

Writer& Writer::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}

}  // namespace json
