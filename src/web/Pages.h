// The page, style sheet and script the server sends, built into the program.
#pragma once

namespace web::pages {

extern const char* const kDaysHtml;
extern const char* const kDayHtml;
extern const char* const kWallHtml;
extern const char* const kStyle;
extern const char* const kScript;
// The day page's loudness: the level in the hour bars and the loudness view (LoudnessPage.cpp).
extern const char* const kLoudnessScript;
// The day page's "Find a spot" (FindPage.cpp).
extern const char* const kFindScript;
// The day page's stream titles: on the timeline, and their search (TitlesPage.cpp).
extern const char* const kTitlesScript;

}  // namespace web::pages
