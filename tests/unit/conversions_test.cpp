// The shared conversions: serial dates, rounding, numbers to and from text in the
// user's locale, and text comparison without regard to case.
#include <gtest/gtest.h>

#include <QLocale>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "state/Conversions.h"

namespace {

using conv::LocalDateTime;

constexpr double kSecond = 1.0 / 86400.0;

struct SerialCase {
  LocalDateTime when;
  double serial;
};

TEST(SerialDate, CalendarDatesAndTheirSerials) {
  const SerialCase cases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0.0},
      {{1899, 12, 31, 0, 0, 0}, 1.0},
      {{1900, 1, 1, 0, 0, 0}, 2.0},
      {{1900, 3, 1, 0, 0, 0}, 61.0},  // no 29 February 1900
      {{2000, 2, 29, 0, 0, 0}, 36585.0},
      {{2024, 3, 7, 13, 5, 9}, 45358.0 + (13 * 3600 + 5 * 60 + 9) * kSecond},
      {{1899, 12, 30, 12, 0, 0}, 0.5},
      {{1899, 12, 29, 6, 0, 0}, -1.25},  // before day 0 the fraction still counts forward
      {{1899, 12, 28, 18, 0, 0}, -2.75},
      {{1800, 1, 1, 0, 0, 0}, -36522.0},
      {{9999, 12, 31, 23, 59, 59}, 2958465.0 + 86399 * kSecond},
  };
  for (const SerialCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.when.year << "-" << c.when.month << "-" << c.when.day << " " << c.when.hour
                                      << ":" << c.when.minute << ":" << c.when.second);
    EXPECT_NEAR(conv::ToSerial(c.when), c.serial, 1e-9);
    EXPECT_EQ(conv::FromSerial(c.serial), c.when);
  }
}

// Computed while the test program initialises its statics, before main runs.
const double kSerialAtStaticInit = conv::ToSerial({2024, 3, 7, 13, 5, 9});

TEST(SerialDate, RightAlsoDuringStaticInitialisation) {
  EXPECT_NEAR(kSerialAtStaticInit, 45358.0 + (13 * 3600 + 5 * 60 + 9) * kSecond, 1e-9);
}

TEST(SerialDate, ReadToTheWholeSecond) {
  const double day = conv::ToSerial({2024, 3, 7, 0, 0, 0});
  struct Case {
    double serial;
    LocalDateTime expected;
  };
  const Case cases[] = {
      {day + 59.4 * kSecond, {2024, 3, 7, 0, 0, 59}},
      {day + 59.6 * kSecond, {2024, 3, 7, 0, 1, 0}},
      {day + 86399.6 * kSecond, {2024, 3, 8, 0, 0, 0}},  // rounds over midnight
      {-0.5, {1899, 12, 30, 12, 0, 0}},                  // -0.5 and 0.5 are the same moment
      {-1.0 - 86399.6 * kSecond, {1899, 12, 30, 0, 0, 0}},
      {std::numeric_limits<double>::quiet_NaN(), {1899, 12, 30, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(conv::FromSerial(c.serial), c.expected);
  }
  // Every second of a day survives the trip to a serial and back.
  for (int second = 0; second < 86400; second += 7) {
    const LocalDateTime when{2024, 3, 7, second / 3600, second / 60 % 60, second % 60};
    ASSERT_EQ(conv::FromSerial(conv::ToSerial(when)), when);
  }
}

TEST(SerialDate, FarOutOfRangeSerialsDoNotCrash) {
  EXPECT_NO_FATAL_FAILURE(conv::FromSerial(1e300));
  EXPECT_NO_FATAL_FAILURE(conv::FromSerial(-1e300));
}

TEST(SerialDate, PartsOfTheDay) {
  struct Case {
    double serial;
    double timeOfDay;
    int minuteOfDay;
    int minuteOfHour;
  };
  const Case cases[] = {
      {conv::ToSerial({2024, 3, 7, 13, 5, 9}), (13 * 3600 + 5 * 60 + 9) * kSecond, 13 * 60 + 5, 5},
      {conv::ToSerial({2024, 3, 7, 23, 59, 59}), 86399 * kSecond, 1439, 59},
      {45358.0, 0.0, 0, 0},
      {-1.25, 0.25, 360, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_NEAR(conv::TimeOfDay(c.serial), c.timeOfDay, 1e-9);
    EXPECT_EQ(conv::MinuteOfDay(c.serial), c.minuteOfDay);
    EXPECT_EQ(conv::MinuteOfHour(c.serial), c.minuteOfHour);
  }
}

// Local time under a zone with summer time; the zone rule is written out, so no
// zone database is needed.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalTime, PosixTimeToLocalSerialAndBack) {
  struct Case {
    std::time_t time;
    LocalDateTime local;
  };
  const Case cases[] = {
      {1709813109, {2024, 3, 7, 13, 5, 9}},    // winter, UTC+1
      {1711846799, {2024, 3, 31, 1, 59, 59}},  // the last second before the clocks go forward
      {1711846800, {2024, 3, 31, 3, 0, 0}},    // the first one after
      {1720000000, {2024, 7, 3, 11, 46, 40}},  // summer, UTC+2
      {1729994400, {2024, 10, 27, 3, 0, 0}},   // an hour after the clocks go back
      {0, {1970, 1, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    const double serial = conv::SerialFromTime(c.time);
    EXPECT_EQ(conv::FromSerial(serial), c.local);
    EXPECT_EQ(conv::TimeFromSerial(serial), c.time);
  }
  // A wall-clock time that occurs twice maps to one of its two moments.
  const std::time_t twice = conv::TimeFromSerial(conv::ToSerial({2024, 10, 27, 2, 30, 0}));
  EXPECT_TRUE(twice == 1729989000 || twice == 1729992600) << twice;
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  const std::pair<double, double> cases[] = {
      {2.5, 2},   {3.5, 4}, {-2.5, -2},   {-3.5, -4},           {0.5, 0}, {1.5, 2}, {-0.5, 0}, {2.4, 2}, {2.6, 3},
      {-2.6, -3}, {7, 7},   {0.49999, 0}, {1e16 + 2, 1e16 + 2},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(conv::RoundHalfEven(value), expected);
  }
}

TEST(Rounding, IgnoresTheCallersRoundingModeAndRestoresIt) {
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  const double rounded = conv::RoundHalfEven(2.5);
  const int modeAfter = std::fegetround();
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(rounded, 2.0);
  EXPECT_EQ(modeAfter, FE_UPWARD);
}

TEST(Rounding, ToSixteenBitsOrNothing) {
  struct Case {
    double value;
    std::optional<std::int16_t> expected;
  };
  const Case cases[] = {
      {128, 128},
      {127.5, 128},
      {32767.4, 32767},
      {32766.5, 32766},
      {32767.5, std::nullopt},  // rounds to 32768
      {-32768.4, -32768},
      {-32768.5, -32768},  // the even neighbour is still in range
      {-32769, std::nullopt},
      {99999, std::nullopt},
      {1e300, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(conv::RoundToInt16(c.value), c.expected);
  }
}

// Puts a default locale in force for the test and restores the one before it.
class InLocale : public ::testing::Test {
 protected:
  void TearDown() override { QLocale::setDefault(saved_); }
  static void Use(const QLocale& locale) { QLocale::setDefault(locale); }

 private:
  QLocale saved_;
};

struct ParseCase {
  const char* text;
  std::optional<double> expected;
};

void ExpectParses(const ParseCase* begin, const ParseCase* end) {
  for (const ParseCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(::testing::Message() << "[" << c->text << "]");
    EXPECT_EQ(conv::ParseNumber(c->text), c->expected);
  }
}

TEST_F(InLocale, ParseNumberInEnglish) {
  for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
    SCOPED_TRACE(locale.name().toStdString());
    Use(locale);
    const ParseCase cases[] = {
        {"128", 128},
        {" 12 ", 12},
        {"   -30   ", -30},
        {"1.5", 1.5},
        {"-5", -5},
        {"1e3", 1000},
        {".5", 0.5},
        {"1,000", 1000},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1 28", std::nullopt},
        {"1,5", std::nullopt},
        {"1e999", std::nullopt},
        {"-1e999", std::nullopt},
        {"NaN", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"0x10", std::nullopt},
    };
    ExpectParses(std::begin(cases), std::end(cases));
  }
}

TEST_F(InLocale, ParseNumberInGerman) {
  Use(QLocale(QLocale::German, QLocale::Germany));
  const ParseCase cases[] = {
      {"1,5", 1.5},          {" -30 ", -30},        {"128", 128},       {"1.000", 1000},
      {"1.5", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt},
  };
  ExpectParses(std::begin(cases), std::end(cases));
}

TEST_F(InLocale, NumberToText) {
  struct Case {
    double value;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {-40, "-40", "-40"},
      {24000000, "24000000", "24000000"},
      {0.1, "0.1", "0,1"},
      {1.5, "1.5", "1,5"},
      {-0.0, "0", "0"},
      {1234567.5, "1234567.5", "1234567,5"},  // no thousands separators
      {0.1 + 0.2, "0.3", "0,3"},              // 15 significant digits
      {100000000000000, "100000000000000", "100000000000000"},
      {0.0001, "0.0001", "0,0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Use(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(conv::NumberToText(c.value), c.english);
    Use(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(conv::NumberToText(c.value), c.german);
  }
  Use(QLocale(QLocale::English, QLocale::UnitedStates));
  for (const double huge : {1e20, 1e15, 123456789012345678.0, 1e-5, -2.5e-300}) {
    SCOPED_TRACE(huge);
    const std::string text = conv::NumberToText(huge);
    EXPECT_NE(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(conv::ParseNumber(text), std::optional<double>(std::stod(text))) << text;
  }
  // What is written reads back as the same number.
  for (const double value : {-40.0, 0.1, 2.0 / 3.0, 24000000.0, 1e-7}) {
    const std::optional<double> back = conv::ParseNumber(conv::NumberToText(value));
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(*back, value, std::fabs(value) * 1e-14);
  }
}

TEST(NoCase, CompareEqualsStartsWith) {
  struct Case {
    const char* a;
    const char* b;
    int compare;  // sign
  };
  const Case cases[] = {
      {"AudioLog", "audiolog", 0},
      {"\xC3\x84udioLog", "\xC3\xA4UDIOLOG", 0},  // "ÄudioLog" and "äUDIOLOG"
      {"", "", 0},
      {"abc", "ABD", -1},
      {"B", "a", 1},
      {"log", "logs", -1},
      {"\xff", "\xfe", 1},  // malformed UTF-8 must not make different names equal
      {"\xffLOG", "\xfflog", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " / " << c.b);
    const int sign = conv::CompareNoCase(c.a, c.b);
    EXPECT_EQ((sign > 0) - (sign < 0), c.compare);
    EXPECT_EQ(conv::EqualsNoCase(c.a, c.b), c.compare == 0);
  }
  EXPECT_TRUE(conv::StartsWithNoCase("LOG/srv", "log"));
  EXPECT_TRUE(conv::StartsWithNoCase("stereo", "ST"));
  EXPECT_TRUE(conv::StartsWithNoCase("\xC3\x84rger", "\xC3\xA4r"));
  EXPECT_TRUE(conv::StartsWithNoCase("anything", ""));
  EXPECT_FALSE(conv::StartsWithNoCase("lo", "log"));
  EXPECT_FALSE(conv::StartsWithNoCase("xlog", "log"));
  EXPECT_TRUE(conv::StartsWithNoCase("LOG\xff", "log"));
  EXPECT_FALSE(conv::StartsWithNoCase("\xfe", "\xff"));
}

TEST(NoCase, FindGivesTheByteOffsetInTheOriginal) {
  struct Case {
    const char* haystack;
    const char* needle;
    std::optional<std::size_t> at;
  };
  const Case cases[] = {
      {"/srv/AudioLog/old/", "/audiolog/", 4},
      {"/srv/\xC3\x84udioLog/AUDIOLOG/x", "/audiolog/", 14},  // "Ä" is two bytes
      {"\xC3\x84UDIOLOG", "\xC3\xA4udiolog", 0},
      {"/srv/audiolog", "/audiolog/", std::nullopt},
      {"", "/audiolog/", std::nullopt},
      {"\xff\xfe/AudioLog/", "/audiolog/", 2},  // malformed bytes keep their own width
      {"\xff\xfe", "\xfe", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.haystack << " / " << c.needle);
    EXPECT_EQ(conv::FindNoCase(c.haystack, c.needle), c.at);
  }
}

}  // namespace
