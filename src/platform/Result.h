// The outcome of a platform call: a code (0 for success) and a text for the user.
#pragma once

#include <string>

namespace platform {

// The system's text for an errno value ("No space left on device"); safe on any thread.
std::string ErrorText(int error);

struct Result {
  int code = 0;
  std::string text;
  bool Ok() const { return code == 0; }
  static Result Success() { return {}; }
  static Result Failure(int failureCode, std::string failureText) { return {failureCode, std::move(failureText)}; }
};

}  // namespace platform
