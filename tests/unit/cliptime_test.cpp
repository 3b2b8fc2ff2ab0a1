// Times as users write them for quillop-clip, read in local time (Europe/Berlin),
// the repeated and the skipped hour of summer time included.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "clip/ClipTime.h"
#include "journal/Journal.h"

namespace {

TEST(ClipTime, UserTextsReadInLocalTime) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const names::DayName day{2026, 12, 20};
  const auto utc = [](const char* text) { return *journal::ParseTime(text); };
  const struct {
    const char* text;
    bool withDay;
    double expected;    // when it reads
    const char* error;  // when it does not: part of the message
  } cases[] = {
      {"2026-12-20 14:28:30", false, utc("2026-12-20T13:28:30Z"), nullptr},
      {"2026-12-20T14:28:30.250", false, utc("2026-12-20T13:28:30.25Z"), nullptr},
      {"2026-12-20T14:28:30+03:00", false, utc("2026-12-20T11:28:30Z"), nullptr},
      {"2026-12-20 14:28:30Z", false, utc("2026-12-20T14:28:30Z"), nullptr},
      {"14:41:10", true, utc("2026-12-20T13:41:10Z"), nullptr},
      {"14:41", true, utc("2026-12-20T13:41:00Z"), nullptr},
      {"2026-07-02 14:00:00", false, utc("2026-07-02T12:00:00Z"), nullptr},
      // The hour repeated when summer time ends: refused without an offset, either hour with one.
      {"2026-10-25 02:30:00", false, 0, "ambiguous"},
      {"2026-10-25T02:30:00+02:00", false, utc("2026-10-25T00:30:00Z"), nullptr},
      {"2026-10-25T02:30:00+01:00", false, utc("2026-10-25T01:30:00Z"), nullptr},
      {"2026-10-25 01:59:59", false, utc("2026-10-24T23:59:59Z"), nullptr},
      {"2026-10-25 03:00:00", false, utc("2026-10-25T02:00:00Z"), nullptr},
      // The hour skipped when summer time begins.
      {"2026-03-29 02:30:00", false, 0, "does not exist"},
      {"14:41:10", false, 0, "no date"},
      {"yesterday", true, 0, "not a time"},
      {"2026-12-20 25:00:00", false, 0, "not a time"},
      {"2026-13-01 10:00:00", false, 0, "not a time"},
      {"2026-12-20 14:28:30 extra", false, 0, "not a time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const clip::UserTime read = clip::ParseUserTime(c.text, c.withDay ? std::optional(day) : std::nullopt);
    if (c.error == nullptr) {
      ASSERT_TRUE(read.ok) << read.error;
      EXPECT_NEAR(read.time, c.expected, 1e-6);
    } else {
      EXPECT_FALSE(read.ok);
      EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    }
  }
  // The ambiguity message names both readings.
  const clip::UserTime twice = clip::ParseUserTime("2026-10-25 02:30:00", std::nullopt);
  EXPECT_NE(twice.error.find("2026-10-25T02:30:00+02:00"), std::string::npos) << twice.error;
  EXPECT_NE(twice.error.find("2026-10-25T02:30:00+01:00"), std::string::npos) << twice.error;
}

}  // namespace
