// The settings fields: the rate-class rule, the six validators (one table per
// box), dates and times in the user's locale, and the handlers of the window's
// lists, option buttons and check boxes driven through the real window.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>

#include <cmath>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWaveIn.h"
#include "FakeWindow.h"
#include "TestApplication.h"
#include "app/StartUp.h"
#include "control/Settings.h"
#include "platform/Seams.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"
#include "ui/frmMain.h"

namespace {

// Puts a locale in force for one test.
class LocaleScope {
 public:
  // saved_ is initialised before the body runs, so it holds the default that was in force before
  // this scope changed it.
  explicit LocaleScope(const QLocale& locale) : saved_(QLocale()) { QLocale::setDefault(locale); }
  // Scopes may be nested. C++ destroys locals in reverse order, so an inner scope gives back the
  // outer scope's locale before the outer one gives back its own.
  ~LocaleScope() { QLocale::setDefault(saved_); }

 private:
  QLocale saved_;
};

const QLocale kUs(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

// The class does not simply rise with the bit rate: 144 gives 2 for mono and stereo although 128
// and 160 give 4. Up to 64, stereo often has a lower class than mono at the same rate, as at 64
// with 2 against 4.
TEST(RateClass, FollowsTheBitrateAndChannelsTable) {
  const struct {
    int bitRate;
    int mono;
    int stereo;
  } rows[] = {{8, 1, 1},   {16, 1, 1},  {24, 2, 1},  {32, 2, 1},  {40, 4, 2},  {48, 4, 2},
              {56, 4, 2},  {64, 4, 2},  {80, 4, 4},  {96, 4, 4},  {112, 4, 4}, {128, 4, 4},
              {144, 2, 2}, {160, 4, 4}, {192, 4, 4}, {224, 4, 4}, {256, 4, 4}, {320, 4, 4}};
  for (const auto& row : rows) {
    EXPECT_EQ(RateClassFor(row.bitRate, 1), row.mono) << row.bitRate << " mono";
    EXPECT_EQ(RateClassFor(row.bitRate, 2), row.stereo) << row.bitRate << " stereo";
  }
}

// Values that are not in the list still get a class. 12 in stereo falls among the low rates and
// gives 1, while 7, 33, 36 and 65 give 4, so a value between two listed rates does not take the
// class of its neighbour.
TEST(RateClass, HoldsForValuesOutsideTheList) {
  EXPECT_EQ(RateClassFor(0, 1), 4);
  EXPECT_EQ(RateClassFor(12, 2), 1);
  EXPECT_EQ(RateClassFor(33, 2), 4);
  EXPECT_EQ(RateClassFor(36, 1), 4);
  EXPECT_EQ(RateClassFor(65, 2), 4);
  EXPECT_EQ(RateClassFor(7, 2), 4);
}

// One step of a validator: the setting holds `before`, the user leaves `text` in the box, and
// afterwards the setting must be `stored` and the box must read `shown`.
struct NumberRow {
  double before;
  const char* text;
  double stored;
  const char* shown;
};

class Validators : public ::testing::Test {
 protected:
  // The base and the members are constructed before this body runs, so the US locale is already in
  // force. Record is global, and resetting it keeps one test's settings out of the next.
  Validators() { ResetRecorderState(); }
  LocaleScope locale_{kUs};
  FakeWindow window_;
};

// Runs one validator over a table; `setting` is the field it writes.
template <typename Validate>
void CheckTable(const char* box, double& setting, const std::vector<NumberRow>& rows, Validate validate) {
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(testing::Message() << box << " before " << row.before << " text \"" << row.text << "\"");
    // `setting` refers to a field of the global Record, the same one the validator writes, so each
    // row has to put its own starting value there first. Otherwise a rejected text would keep what
    // the previous row stored.
    setting = row.before;
    // The validator returns the text to put back in the box. For a rejected text that is the old
    // setting written out, so "abc" over 7 gives "7".
    EXPECT_EQ(validate(row.text), row.shown);
    EXPECT_EQ(setting, row.stored);
  }
}

// The magnitude is taken from an accepted text alone. "-5" over 7 stores 5, but a text that is no
// number leaves the setting as it was, sign included: -5 stays -5. Blanks around a number are
// ignored, and an exponent is read, so "1e3" is 1000.
TEST_F(Validators, HoursTakeTheMagnitude) {
  CheckTable("tbxHours", Record.DurationHours,
             {{7, "abc", 7, "7"},
              {7, "-5", 5, "5"},
              {7, " 2.5 ", 2.5, "2.5"},
              {7, "", 7, "7"},
              {-5, "tbxHours", -5, "-5"},
              {kForeverHours, "tbxHours", kForeverHours, "24000000"},
              {7, "1e3", 1000, "1000"}},
             [](const char* text) { return ValidateHours(text); });
}

// The pause span is the number of seconds as a fraction of a day: 5 seconds give 5 / 86400. It
// follows the stored value, so a kept -5 gives a negative span.
TEST_F(Validators, SecondsTakeTheMagnitudeAndSetThePauseSpan) {
  const struct {
    double before;
    const char* text;
    double stored;
    const char* shown;
  } rows[] = {
      {10, "abc", 10, "10"}, {10, "-5", 5, "5"}, {10, "0", 0, "0"}, {10, "0.5", 0.5, "0.5"}, {-5, "x", -5, "-5"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    Record.PauseSeconds = row.before;
    // No row expects 123, so the span must be written on each call, even when the text is
    // rejected: "abc" over 10 still has to leave 10 / 86400.
    window_.PauseSpan = 123;
    EXPECT_EQ(ValidateSeconds(row.text, window_), row.shown);
    EXPECT_EQ(Record.PauseSeconds, row.stored);
    EXPECT_DOUBLE_EQ(window_.PauseSpan, row.stored / 86400.0);
  }
}

// The level is the amplitude ratio 10^(dB / 20): -40 gives 10^-2 = 0.01, -30 gives 10^-1.5, and 0
// gives 1. The sign typed does not matter, so "30" and "-30" both store -30.
TEST_F(Validators, DecibelsAreNeverAboveZeroAndSetThePauseLevel) {
  const struct {
    double before;
    const char* text;
    double stored;
    const char* shown;
    double level;
  } rows[] = {{-40, "abc", -40, "-40", 0.01},
              {-40, "30", -30, "-30", std::pow(10.0, -1.5)},
              {-40, "-30", -30, "-30", std::pow(10.0, -1.5)},
              {-40, "0", 0, "0", 1.0},
              {-40, "-0", 0, "0", 1.0},
              {-40, " 6 ", -6, "-6", std::pow(10.0, -0.3)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    Record.PauseDb = row.before;
    EXPECT_EQ(ValidateDb(row.text, window_), row.shown);
    EXPECT_EQ(Record.PauseDb, row.stored);
    // The comparison above can't tell -0.0 from 0.0, as the two are equal, so the sign bit is
    // tested by itself. Negating the magnitude of "0" would give -0.0, which could be shown as
    // "-0".
    EXPECT_FALSE(std::signbit(Record.PauseDb) && Record.PauseDb == 0) << "no negative zero";
    EXPECT_DOUBLE_EQ(window_.PauseLevel, row.level);
  }
}

TEST_F(Validators, FreeSpaceAndDaysTakeTheMagnitude) {
  // Both boxes follow the same rule, so one table serves for both. An empty text is rejected like
  // "abc" and keeps even a negative setting, here -3.
  const std::vector<NumberRow> rows = {
      {100, "abc", 100, "100"}, {100, "-5", 5, "5"}, {100, "250", 250, "250"}, {-3, "", -3, "-3"}};
  CheckTable("tbxFull", Record.MinFreeMb, rows, [](const char* text) { return ValidateFull(text); });
  CheckTable("tbxOld", Record.OldDays, rows, [](const char* text) { return ValidateOld(text); });
}

TEST_F(Validators, ADecimalCommaLocaleReadsAndWritesCommas) {
  // This scope lies over the fixture's US locale and ends with the test, before the fixture's own
  // scope does.
  LocaleScope german(kGerman);
  CheckTable("tbxHours", Record.DurationHours, {{7, "2,5", 2.5, "2,5"}, {7, "abc", 7, "7"}, {0.25, "x", 0.25, "0,25"}},
             [](const char* text) { return ValidateHours(text); });
  Record.PauseDb = -40;
  // The comma is read as the decimal sign and the result is made negative: "1,5" becomes -1.5 and
  // is shown as "-1,5".
  EXPECT_EQ(ValidateDb("1,5", window_), "-1,5");
  EXPECT_EQ(Record.PauseDb, -1.5);
  Record.PauseSeconds = 10;
  EXPECT_EQ(ValidateSeconds("0,5", window_), "0,5");
  EXPECT_DOUBLE_EQ(window_.PauseSpan, 0.5 / 86400.0);
}

// A serial counts days, with the time as the fraction of a day. A time without a date falls on day
// zero, 30 December 1899, so "12:00" is 0.5. Two-digit years turn over between 29 and 30: "1/1/29"
// is 2029 and "1/1/30" is 1930. The ISO form is read as well as the locale's own forms.
TEST_F(Validators, StartTimeReadsTheLocaleForms) {
  const double march7 = conv::ToSerial({2024, 3, 7, 0, 0, 0});
  const double march7At = conv::ToSerial({2024, 3, 7, 13, 5, 9});
  const struct {
    const char* text;
    double stored;
  } rows[] = {
      {"12:00", 0.5},
      {"12:00:30", conv::ToSerial({1899, 12, 30, 12, 0, 30})},
      {"1:05 PM", conv::ToSerial({1899, 12, 30, 13, 5, 0})},
      {"3/7/24", march7},
      {"3/7/2024", march7},
      {"Thursday, March 7, 2024", march7},
      {"3/7/2024 1:05:09 PM", march7At},
      {"3/7/24 1:05 PM", conv::ToSerial({2024, 3, 7, 13, 5, 0})},
      {"Thursday, March 7, 2024 13:05:09", march7At},
      {"2024-03-07 13:05:09", march7At},
      {"  2024-03-07 13:05:09  ", march7At},
      {"1/1/29", conv::ToSerial({2029, 1, 1, 0, 0, 0})},
      {"1/1/30", conv::ToSerial({1930, 1, 1, 0, 0, 0})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // No row expects 1, so a text that was not accepted can't pass by leaving the old value
    // behind.
    Record.StartTime = 1;
    ValidateTimeStart(row.text);
    EXPECT_DOUBLE_EQ(Record.StartTime, row.stored);
  }
}

// A text is read whole or not at all: a stray " x" after a good date rejects it, and so do month
// 13 and hour 25. The returned text is the old moment in the locale's form, and the stored number
// must not change by even a rounding error.
TEST_F(Validators, StartTimeRejectsWhatIsNoDateAndSpringsBack) {
  Record.StartTime = conv::ToSerial({2024, 3, 7, 13, 5, 9});
  for (const char* text : {"abc", "", "tbxTimeStart", "13/45/2024", "25:00", "2024-03-07 13:05:09 x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ValidateTimeStart(text), "3/7/2024 1:05:09 PM");
    EXPECT_EQ(Record.StartTime, conv::ToSerial({2024, 3, 7, 13, 5, 9}));
  }
}

// What is written back reads back as the same moment, day zero included, in
// locales with two-digit short years and with a time-zone name in the long time.
TEST_F(Validators, StartTimeTextReadsBackAsTheSameMoment) {
  // The moments cover noon on day zero, the last second of a century's final year by common count,
  // and one second past midnight, where a lost second or a time left out at midnight would show.
  const double moments[] = {0.5, conv::ToSerial({2024, 3, 7, 13, 5, 9}), conv::ToSerial({1999, 12, 31, 23, 59, 59}),
                            conv::ToSerial({2031, 6, 1, 0, 0, 1})};
  for (const QLocale& locale : {kUs, kGerman, QLocale::c(), QLocale(QLocale::Japanese, QLocale::Japan)}) {
    LocaleScope scope(locale);
    for (const double moment : moments) {
      SCOPED_TRACE(testing::Message() << locale.name().toStdString() << " " << moment);
      const std::string text = DateTimeToText(moment);
      // None of the moments is -1, so the value compared below must come from reading the text.
      Record.StartTime = -1;
      EXPECT_EQ(ValidateTimeStart(text), text);
      // The comparison is exact on purpose: a setting that is shown and read back must give the
      // same double, or it would drift each time the focus left the box.
      EXPECT_EQ(Record.StartTime, moment);
    }
  }
  LocaleScope us(kUs);
  EXPECT_EQ(DateTimeToText(0.5), "12/30/1899 12:00:00 PM");
  // The US scope is still alive here; the later scope decides the default until both end in
  // reverse order.
  LocaleScope german(kGerman);
  EXPECT_EQ(DateTimeToText(conv::ToSerial({2024, 3, 7, 13, 5, 9})), "07.03.2024 13:05:09");
  // The short form is accepted, but what comes back is the long form, with a four-digit year and
  // with seconds.
  EXPECT_EQ(ValidateTimeStart("07.03.24 13:05"), "07.03.2024 13:05:00");
}

// The handlers of the window's lists, buttons and boxes on the real window,
// loaded with a capture device that cannot open so the format controls stay enabled.
class WindowSettings : public ::testing::Test {
 protected:
  // The order of these steps matters. The members are complete first, so the seams already point
  // at the fakes. Then Record is reset and filled with defaults, the capture device is told to
  // fail, and only then is the window made and loaded, so that it starts from these settings and
  // meets the failing device.
  WindowSettings() : seams_({&clock_, &messages_, &waveIn_, nullptr}) {
    ResetRecorderState();
    ApplyDefaults("/nonexistent-quillop-test", clock_.Now());
    waveIn_.openResult = platform::kErrBadDeviceId;
    window_ = std::make_unique<frmMain>();
    window_->Load();
  }
  // The window is destroyed here, before the members are, so the seams, the fakes and the locale
  // are still in place while it goes.
  ~WindowSettings() override { window_.reset(); }

  // Setting the text by itself does not run the validator; the loss of focus does. sendEvent
  // delivers the event before it returns, so the caller can check the result at once, and it does
  // not take ownership, so the event may live on the stack.
  void Leave(QLineEdit* box, const QString& typed) {
    box->setText(typed);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &out);
  }

  // The index is looked up by the whole text, so the tests don't depend on the order of the list.
  // findText returns -1 when no item matches.
  int ItemOf(QComboBox* list, const char* text) { return list->findText(QString::fromLatin1(text)); }

  // Stands first among the members so that it is constructed before the window and destroyed after
  // it. Qt needs the application object before the first widget is made.
  TestApplicationFirst appFirst_{"settings_test"};
  LocaleScope locale_{kUs};
  FakeClock clock_;
  FakeMessages messages_;
  FakeWaveIn waveIn_;
  // Declared after the three fakes it is given pointers to, so they exist before it and outlive
  // it.
  platform::ScopedSeams seams_;
  std::unique_ptr<frmMain> window_;
};

TEST_F(WindowSettings, EachBoxIsValidatedWhenTheFocusLeavesIt) {
  // Each row holds a pointer to the box and one to the Record field behind it, so a single loop
  // can check fields that have nothing else in common. The row with "abc" keeps the default of
  // 100.
  const struct {
    QLineEdit* box;
    const char* typed;
    const char* shown;
    double* setting;
    double stored;
  } rows[] = {
      {window_->tbxSec, "-5", "5", &Record.PauseSeconds, 5},
      {window_->tbxDB, "30", "-30", &Record.PauseDb, -30},
      {window_->tbxFull, "abc", "100", &Record.MinFreeMb, 100},
      {window_->tbxOld, "-7", "7", &Record.OldDays, 7},
      {window_->tbxTimeStart, "12:00", "12/30/1899 12:00:00 PM", &Record.StartTime, 0.5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.box->objectName().toStdString());
    // Read just before typing, because the field still holds the default and that differs from row
    // to row.
    const double before = *row.setting;
    row.box->setText(QString::fromLatin1(row.typed));
    EXPECT_EQ(*row.setting, before) << "a typed value does nothing before the focus leaves";
    Leave(row.box, QString::fromLatin1(row.typed));
    EXPECT_EQ(row.box->text().toStdString(), row.shown);
    EXPECT_EQ(*row.setting, row.stored);
  }
  // The window's derived values must follow the boxes too: 5 seconds as a fraction of a day, and
  // 10^(-30 / 20) for the -30 dB left by the loop.
  EXPECT_DOUBLE_EQ(window_->PauseSpan, 5 / 86400.0);
  EXPECT_DOUBLE_EQ(window_->PauseLevel, std::pow(10.0, -1.5));
}

TEST_F(WindowSettings, ForeverAndBack) {
  // The default duration is kForeverHours, so the window opens with the second button chosen and
  // the hours field disabled.
  EXPECT_TRUE(window_->optDur[1]->isChecked());
  EXPECT_EQ(Record.DurationHours, kForeverHours);
  EXPECT_FALSE(window_->tbxHours->isEnabled());

  window_->SetByCode(window_->optDur[0]);
  EXPECT_TRUE(window_->tbxHours->isEnabled());
  // Leaving forever must replace the kForeverHours value in Record with a usable number of hours.
  EXPECT_EQ(Record.DurationHours, 2);

  Leave(window_->tbxHours, QStringLiteral("-3.5"));
  EXPECT_EQ(Record.DurationHours, 3.5);
  EXPECT_EQ(window_->tbxHours->text(), QStringLiteral("3.5"));

  window_->SetByCode(window_->optDur[1]);
  EXPECT_EQ(Record.DurationHours, kForeverHours);
  EXPECT_FALSE(window_->tbxHours->isEnabled());
  EXPECT_EQ(window_->tbxHours->text(), QStringLiteral("3.5")) << "the field keeps its text meanwhile";

  // The text is set without a loss of focus, so nothing has validated it yet. Choosing the first
  // button has to read and validate the field itself: "-6" becomes 6 in Record and in the field.
  window_->tbxHours->setText(QStringLiteral("-6"));
  window_->SetByCode(window_->optDur[0]);
  EXPECT_EQ(Record.DurationHours, 6);
  EXPECT_EQ(window_->tbxHours->text(), QStringLiteral("6"));
}

// The button's index is the channel count: 1 for mono and 2 for stereo. At 144 both give class 2,
// so that row shows a recomputation that must leave the value alone.
TEST_F(WindowSettings, StereoAndMonoRecomputeTheRateClass) {
  const struct {
    const char* bitRate;
    int mono;
    int stereo;
  } rows[] = {{"24", 2, 1}, {"144", 2, 2}, {"64", 4, 2}, {"8", 1, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bitRate);
    // Each row starts from mono, so the class checked right after the bit rate is chosen comes
    // from the list's handler and not from a change of channels.
    window_->SetByCode(window_->optStereo[1]);
    window_->SetByCode(window_->cmbBitRate, ItemOf(window_->cmbBitRate, row.bitRate));
    EXPECT_EQ(Record.BitRate, std::stoi(row.bitRate));
    EXPECT_EQ(window_->RateClass, row.mono);
    window_->SetByCode(window_->optStereo[2]);
    EXPECT_EQ(Record.Channels, 2);
    EXPECT_EQ(window_->RateClass, row.stereo);
    // Going back to mono must undo the class as well: at 24 it goes from 2 to 1 and back to 2.
    window_->SetByCode(window_->optStereo[1]);
    EXPECT_EQ(Record.Channels, 1);
    EXPECT_EQ(window_->RateClass, row.mono);
  }
}

TEST_F(WindowSettings, MinutesFullOptionAndCheckOldStoreTheirSettings) {
  window_->SetByCode(window_->cmbMinutes, ItemOf(window_->cmbMinutes, "240"));
  EXPECT_EQ(Record.NewFileMinutes, 240);
  // The first button deletes the oldest when the disk is full and the second does not. The default
  // is kTrue, so the second is chosen first to make a visible change.
  window_->SetByCode(window_->optFull[1]);
  EXPECT_EQ(Record.DeleteOldestWhenFull, kFalse);
  window_->SetByCode(window_->optFull[0]);
  EXPECT_EQ(Record.DeleteOldestWhenFull, kTrue);
  window_->SetByCode(window_->CheckOld, false);
  EXPECT_EQ(Record.DeleteOldFolders, kFalse);
  EXPECT_FALSE(window_->CheckOldTicked());
  // Qt has a third check state between off and on. CheckOldTicked must count the full tick alone,
  // or a greyed box would read as a yes.
  window_->CheckOld->setCheckState(Qt::PartiallyChecked);
  EXPECT_FALSE(window_->CheckOldTicked()) << "the greyed state is not ticked";
}

TEST_F(WindowSettings, CheckPausEndsAPauseAtOnceAndRefreshesTheLamps) {
  // Pausing on silence is on by default, so starting with false makes both passes a change of the
  // box.
  for (const bool tick : {false, true}) {
    SCOPED_TRACE(tick);
    // A pause in progress must end whichever way the box goes, so it is started again for each
    // pass.
    Meter.Paused = kTrue;
    Record.Writing = kTrue;  // a lamp that can only change through a refresh
    window_->SetByCode(window_->CheckPaus, tick);
    EXPECT_EQ(Meter.Paused, kFalse);
    EXPECT_EQ(Record.PauseOnSilence, ToFlag(tick));
    EXPECT_EQ(window_->lblWrite->text(), QStringLiteral("Write On"));
    // Puts the lamp back to its other state. Without this, the second pass would find "Write On"
    // left over from the first and prove nothing.
    Record.Writing = kFalse;
    window_->RefreshStatus();
  }
}

}  // namespace
