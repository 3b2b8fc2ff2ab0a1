// The settings fields of the main window without any widget: the sample-rate
// class rule, and the six field validators. A validator reads the text the
// operator left in a box, stores the value when the text is acceptable, and
// returns the text to put back into the box (the value in force, in its normal
// form), so a rejected entry springs back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class MainWindow;

// The items of the window's bitrate list (kbit/s) and new-file list (minutes).
// At load a value they don't hold falls back to the first item.
inline constexpr std::array<std::int32_t, 18> kBitRates = {8,  16,  24,  32,  40,  48,  56,  64,  80,
                                                           96, 112, 128, 144, 160, 192, 224, 256, 320};
inline constexpr std::array<std::int32_t, 9> kNewFileMinutes = {5, 10, 15, 20, 30, 60, 120, 180, 240};

// Sample-rate class 1, 2 or 4 (x 11025 Hz) for a bitrate in kbit/s and a channel count.
std::int16_t RateClassFor(std::int32_t bitRate, std::int16_t channels);

// tbxHours -> DurationHours (magnitude).
std::string ValidateHours(std::string_view text);
// tbxTimeStart -> StartTime (a date, a time, or both, in the user's locale).
std::string ValidateTimeStart(std::string_view text);
// tbxSec -> PauseSeconds (magnitude); PauseSpan follows.
std::string ValidateSeconds(std::string_view text, MainWindow& window);
// tbxDB -> PauseDb (minus the magnitude); PauseLevel follows.
std::string ValidateDb(std::string_view text, MainWindow& window);
// tbxFull -> MinFreeMb (magnitude).
std::string ValidateFull(std::string_view text);
// tbxOld -> OldDays (magnitude).
std::string ValidateOld(std::string_view text);

// A date and/or time typed in the user's locale (short or long date, with or
// without a time; a time alone; or yyyy-MM-dd HH:mm:ss) as a serial date.
std::optional<double> ParseDateTime(std::string_view text);
// A serial date as the user's short date, a space and the user's long time.
std::string DateTimeToText(double serial);
