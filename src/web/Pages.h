// The page, style sheet and script the server sends, built into the program.
#pragma once

namespace web::pages {

extern const char* const kDaysHtml;
extern const char* const kDayHtml;
extern const char* const kWallHtml;
extern const char* const kStyle;
extern const char* const kScript;

}  // namespace web::pages
