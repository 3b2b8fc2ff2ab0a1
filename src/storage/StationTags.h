// The station's own tag texts, written into every recording by the encoder and
// into every clip cut from them.
#pragma once

// The station's web address, written into every file's comment tag.
inline constexpr const char* kStationWebAddress = "https://www.radio-velmora.example";
inline constexpr const char* kAlbumName = "AudioLog_Radio_Velmora_99.9_FM";
