// The Range header of a request (RFC 9110, section 14): byte ranges read by hand
// and checked against the length of what is asked for. Ranges that overlap or
// touch are merged, so a request never gets the same byte twice, and past a cap
// on their number the header is ignored and the whole is sent, as nginx does.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace web::range {

// Bytes first..last, both included.
struct Span {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t Length() const { return last - first + 1; }
  bool operator==(const Span&) const = default;
};

enum class Answer {
  Whole,          // no Range, another unit, an empty set or too many ranges: 200 with everything
  Partial,        // 206 with the spans
  Unsatisfiable,  // 416: malformed, or no range inside the length
};

struct Ranges {
  Answer answer = Answer::Whole;
  std::vector<Span> spans;  // for Partial: in order, none overlapping or touching
};

constexpr std::size_t kMaxSpans = 16;

// The ranges a Range header value asks of a representation `length` bytes long.
Ranges Parse(std::string_view header, std::int64_t length);

}  // namespace web::range
