// The text of a system error, read through strerror_r (strerror may share one
// buffer between threads).
#include "platform/Result.h"

#include <cstring>

namespace platform {
namespace {

// strerror_r comes in a GNU form (returns the text) and a POSIX form (fills the buffer).
[[maybe_unused]] std::string DescriptionFrom(const char* text, const char*) { return text; }
[[maybe_unused]] std::string DescriptionFrom(int, const char* buffer) { return buffer; }

}  // namespace

std::string ErrorText(int error) {
  char buffer[256] = {};
  return DescriptionFrom(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace platform
