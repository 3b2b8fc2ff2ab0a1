// UTF-8 to Latin-1 for the tag texts: one or two bytes per character, nothing else.
#include "storage/StationTags.h"

std::optional<std::string> Latin1OfUtf8(std::string_view text) {
  std::string latin1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    unsigned code = byte;
    if (byte >= 0x80) {
      // Only U+0080..U+00FF, whose lead bytes are C2 and C3.
      if ((byte != 0xC2 && byte != 0xC3) || i + 1 >= text.size()) return std::nullopt;
      const auto next = static_cast<unsigned char>(text[++i]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = ((byte & 0x1Fu) << 6) | (next & 0x3Fu);
    }
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return std::nullopt;
    latin1 += static_cast<char>(code);
  }
  return latin1;
}
