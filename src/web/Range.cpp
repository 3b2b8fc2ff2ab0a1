// Parsing of "bytes=" range sets: first-last, first- and -suffix, separated by
// commas with optional blanks; everything else in the header makes it unusable.
#include "web/Range.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace web::range {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Decimal digits only; a number too large for 63 bits is the largest there is.
std::optional<std::int64_t> Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      value = std::numeric_limits<std::int64_t>::max();
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

bool SameUnit(std::string_view text, std::string_view unit) {
  if (text.size() != unit.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (static_cast<char>(text[i] | 0x20) != unit[i]) return false;
  return true;
}

}  // namespace

Ranges Parse(std::string_view header, std::int64_t length) {
  Ranges result;
  const std::size_t equals = header.find('=');
  // Another unit ("items=0-1") or no unit at all: the header is not for us.
  if (equals == std::string_view::npos || !SameUnit(Trim(header.substr(0, equals)), "bytes")) return result;
  std::string_view set = header.substr(equals + 1);
  std::vector<Span> spans;
  bool any = false;
  bool malformed = false;
  for (bool more = true; more;) {
    const std::size_t comma = set.find(',');
    more = comma != std::string_view::npos;
    const std::string_view one = Trim(set.substr(0, comma));
    set = more ? set.substr(comma + 1) : std::string_view();
    if (one.empty()) continue;  // the list rule allows empty elements
    any = true;
    const std::size_t dash = one.find('-');
    if (dash == std::string_view::npos) {
      malformed = true;
      break;
    }
    const std::string_view before = Trim(one.substr(0, dash)), after = Trim(one.substr(dash + 1));
    if (before.empty()) {  // the last `after` bytes
      const std::optional<std::int64_t> suffix = Number(after);
      if (!suffix) {
        malformed = true;
        break;
      }
      if (*suffix > 0 && length > 0) spans.push_back({std::max<std::int64_t>(0, length - *suffix), length - 1});
      continue;
    }
    const std::optional<std::int64_t> first = Number(before);
    const std::optional<std::int64_t> last = after.empty() ? std::optional<std::int64_t>(length - 1) : Number(after);
    if (!first || !last || (!after.empty() && *last < *first)) {
      malformed = true;
      break;
    }
    if (*first < length) spans.push_back({*first, std::min(*last, length - 1)});
  }
  if (!any) return result;  // "bytes=" with nothing in it
  if (malformed || spans.empty()) {
    result.answer = Answer::Unsatisfiable;
    return result;
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  for (const Span& span : spans) {
    if (!result.spans.empty() && span.first <= result.spans.back().last + 1) {
      result.spans.back().last = std::max(result.spans.back().last, span.last);
    } else {
      result.spans.push_back(span);
    }
  }
  if (result.spans.size() > kMaxSpans) {
    result.spans.clear();
    return result;
  }
  result.answer = Answer::Partial;
  return result;
}

}  // namespace web::range
