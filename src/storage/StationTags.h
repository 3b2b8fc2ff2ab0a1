// The station's own tag texts, written into every recording by the encoder and
// into every clip cut from them: today's fixed texts, which /album and /comment
// replace, and the Latin-1 form the tags are written in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The station's web address, written into every file's comment tag.
inline constexpr const char* kStationWebAddress = "https://www.radio-velmora.example";
inline constexpr const char* kAlbumName = "AudioLog_Radio_Velmora_99.9_FM";

// The album and comment texts of a recording's tags, UTF-8; an empty one is the default.
struct StationTexts {
  std::string album;
  std::string comment;
};

// The Latin-1 bytes of a UTF-8 text; nothing when it is no valid UTF-8, holds a
// character beyond U+00FF, or a control character (line ends and tabs included).
std::optional<std::string> Latin1OfUtf8(std::string_view text);
