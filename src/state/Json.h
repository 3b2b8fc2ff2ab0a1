// A small writer of JSON text for the API replies: objects, arrays, strings
// escaped as RFC 8259 requires, integers and the shortest text of a double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace json {

// The quoted, escaped form of a text.
std::string Quote(std::string_view text);

class Writer {
 public:
  Writer& BeginObject() { return Open('{'); }
  Writer& EndObject() { return Close('}'); }
  Writer& BeginArray() { return Open('['); }
  Writer& EndArray() { return Close(']'); }
  Writer& Key(std::string_view name);
  Writer& String(std::string_view text);
  Writer& Int(std::int64_t value);
  Writer& Number(double value);
  Writer& Bool(bool value);
  Writer& Null();
  // Key and value in one call.
  template <typename T>
  Writer& Field(std::string_view name, const T& value);
  const std::string& Text() const { return out_; }

 private:
  Writer& Open(char brace);
  Writer& Close(char brace);
  void Separate();
  std::string out_;
  std::vector<bool> empty_;  // per open container: nothing in it yet
  bool afterKey_ = false;
};

template <typename T>
Writer& Writer::Field(std::string_view name, const T& value) {
  Key(name);
  if constexpr (std::is_same_v<T, bool>) {
    return Bool(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return Number(value);
  } else if constexpr (std::is_integral_v<T>) {
    return Int(static_cast<std::int64_t>(value));
  } else {
    return String(value);
  }
}

}  // namespace json
