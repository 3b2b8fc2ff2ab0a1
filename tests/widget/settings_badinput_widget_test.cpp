// The six text boxes of the real window given every kind of text: empty, 1 MB,
// numbers out of range or not numbers at all, dates of another locale, control
// characters, text that was invalid UTF-8, blanks only, group separators. Each box
// is left exactly as a FocusOut leaves it; a rejected text springs back to the
// value in force, an accepted one is stored finite and shown in the form that
// reads back as the same value, and no validation holds the window up.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QRadioButton>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWaveIn.h"
#include "TestApplication.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"
#include "app/StartUp.h"
#include "capture/Capture.h"
#include "platform/Seams.h"
#include "ui/frmMain.h"
#include "control/Settings.h"

namespace {

using std::chrono::steady_clock;

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

// A text of about a megabyte (the box itself keeps at most 32767 characters of it).
QString Huge(const QString& unit) {
  QString text;
  while (text.size() < 1024 * 1024) text += unit;
  return text;
}

// One case: the text typed, and the number it reads as (nothing: rejected).
struct Typed {
  const char* label;
  QString text;
  std::optional<double> reads;
};

std::vector<Typed> NumberTexts() {
  const auto none = std::nullopt;
  return {
      {"empty", "", none},
      {"blanks only", "     ", none},
      {"1 MB of digits", Huge("9"), none},
      {"a number and 1 MB of blanks", "5" + Huge(" "), 5},
      {"1 MB of words", Huge("1 x "), none},
      {"1e999", "1e999", none},
      {"-1e999", "-1e999", none},
      {"NaN", "NaN", none},
      {"nan", "nan", none},
      {"inf", "inf", none},
      {"-inf", "-inf", none},
      {"Infinity", "Infinity", none},
      {"-0", "-0", 0},
      {"largest", "1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e308", "1e308", 1e308},
      {"smallest", "4.9e-324", 4.9e-324},
      {"a date", "12/22/2026", none},
      {"a German date", "22.12.2026", none},
      {"a time", "12:00", none},
      {"control characters",
       QString::fromUtf8("\x01"
                         "5"),
       none},
      {"DEL", QString::fromUtf8("5\x7F"), none},
      {"escape sequence", QString::fromUtf8("\x1B[2J5"), none},
      {"tab and newline around", "\t 7 \n", 7},
      {"was invalid UTF-8",
       QString::fromUtf8("\xFF"
                         "5"),
       none},
      {"a lone surrogate", QString(QChar(0xD800)) + "5", none},
      {"group separators", "1,000", 1000},
      {"group separators and decimals", "1,000,000.25", 1000000.25},
      {"German grouping", "1.000,5", none},
      {"grouped by a blank", "1 000", none},
      {"hexadecimal", "0x10", none},
      {"sign and point", "+7.5", 7.5},
      {"negative", "-5", -5},
      {"Arabic-Indic digits", QString::fromUtf8("\xD9\xA5"), none},
  };
}

class BadInputTest : public ::testing::Test {
 protected:
  BadInputTest() : seams_({&clock_, &messages_, &waveIn_, nullptr}) {
    QLocale::setDefault(kEnglish);
    ResetRecorderState();
    ApplyDefaults("/nonexistent-quillop-test", clock_.Now());
    window_ = std::make_unique<frmMain>();
    window_->Load();
    window_->SetByCode(window_->optDur[0]);  // the hours box takes text only while enabled
  }
  ~BadInputTest() override {
    CloseCapture(*window_);
    window_.reset();
    QLocale::setDefault(QLocale::c());
  }

  // Leaves the box as moving the focus away does, and says how long that took.
  steady_clock::duration Leave(QLineEdit* box) {
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    const auto began = steady_clock::now();
    QApplication::sendEvent(box, &focusOut);
    return steady_clock::now() - began;
  }

  steady_clock::duration Type(QLineEdit* box, const QString& text) {
    box->setText(text);
    return Leave(box);
  }

  TestApplicationFirst appFirst_{"settings_badinput_widget_test"};
  FakeClock clock_;
  FakeMessages messages_;
  FakeWaveIn waveIn_;
  platform::ScopedSeams seams_;
  std::unique_ptr<frmMain> window_;
};

// A number box, its setting and how it stores a number that was read.
struct NumberBox {
  const char* name;
  std::function<QLineEdit*(frmMain&)> box;
  double* setting;
  std::function<double(double)> store;
};

std::vector<NumberBox> NumberBoxes() {
  const auto magnitude = [](double value) { return std::fabs(value); };
  return {
      {"tbxHours", [](frmMain& w) { return w.tbxHours; }, &Record.DurationHours, magnitude},
      {"tbxSec", [](frmMain& w) { return w.tbxSec; }, &Record.PauseSeconds, magnitude},
      {"tbxDB", [](frmMain& w) { return w.tbxDB; }, &Record.PauseDb,
       [](double value) { return value == 0 ? 0.0 : -std::fabs(value); }},
      {"tbxFull", [](frmMain& w) { return w.tbxFull; }, &Record.MinFreeMb, magnitude},
      {"tbxOld", [](frmMain& w) { return w.tbxOld; }, &Record.OldDays, magnitude},
  };
}

void ExpectNumberBoxesHandle(frmMain& window, const std::vector<Typed>& texts,
                             const std::function<steady_clock::duration(QLineEdit*, const QString&)>& type) {
  for (const NumberBox& entry : NumberBoxes()) {
    QLineEdit* box = entry.box(window);
    for (const Typed& typed : texts) {
      SCOPED_TRACE(std::string(entry.name) + " given " + typed.label);
      ASSERT_LT(type(box, "3"), std::chrono::milliseconds(250));
      const double before = *entry.setting;
      const auto took = type(box, typed.text);
      EXPECT_LT(took, std::chrono::milliseconds(250));
      const double after = *entry.setting;
      ASSERT_TRUE(std::isfinite(after));
      if (typed.reads) {
        EXPECT_EQ(after, entry.store(*typed.reads));
      } else {
        EXPECT_EQ(after, before);  // springs back
      }
      EXPECT_EQ(box->text().toStdString(), conv::NumberToText(after));
      // What the box shows reads back as the value in force.
      type(box, box->text());
      EXPECT_EQ(*entry.setting, after);
      EXPECT_EQ(box->text().toStdString(), conv::NumberToText(after));
      EXPECT_TRUE(std::isfinite(window.PauseLevel) && window.PauseLevel >= 0 && window.PauseLevel <= 1);
      EXPECT_TRUE(std::isfinite(window.PauseSpan) && window.PauseSpan >= 0);
    }
  }
  EXPECT_LE(Record.PauseDb, 0);
}

TEST_F(BadInputTest, NumberBoxesStoreOnlyFiniteNumbersAndSpringBackOtherwise) {
  ExpectNumberBoxesHandle(*window_, NumberTexts(),
                          [this](QLineEdit* box, const QString& text) { return Type(box, text); });
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(BadInputTest, NumberBoxesReadTheGermanLocale) {
  QLocale::setDefault(kGerman);
  const std::vector<Typed> texts = {
      {"decimal comma", "1,5", 1.5},
      {"a point is a group separator", "1.5", std::nullopt},
      {"grouped", "1.000,5", 1000.5},
      {"an English number", "1,000.25", std::nullopt},
      {"an English date", "12/22/2026", std::nullopt},
      {"1e999", "1e999", std::nullopt},
      {"-0", "-0", 0},
  };
  ExpectNumberBoxesHandle(*window_, texts, [this](QLineEdit* box, const QString& text) { return Type(box, text); });
  Type(window_->tbxOld, "2,25");
  EXPECT_EQ(window_->tbxOld->text(), QStringLiteral("2,25"));
}

// The start-time box, in the user's locale and in another one.
TEST_F(BadInputTest, StartTimeBoxTakesOnlyDatesAndTimesOfTheUsersLocale) {
  struct Case {
    const char* label;
    QLocale locale;
    QString text;
    std::optional<double> reads;  // the serial date, or rejected
  };
  const double dec22 = conv::ToSerial({2026, 12, 22, 0, 0, 0});
  const double at130509 = (13 * 3600 + 5 * 60 + 9) / 86400.0;
  const auto none = std::nullopt;
  const std::vector<Case> cases = {
      {"empty", kEnglish, "", none},
      {"blanks only", kEnglish, "    ", none},
      {"1 MB of words", kEnglish, Huge("1 "), none},
      {"1 MB after a date", kEnglish, "12/22/2026 " + Huge("x "), none},
      {"1e999", kEnglish, "1e999", none},
      {"-0", kEnglish, "-0", none},
      {"NaN", kEnglish, "NaN", none},
      {"inf", kEnglish, "inf", none},
      {"a number", kEnglish, "45358.5", none},
      {"grouped number", kEnglish, "1,000", none},
      {"a German date in English", kEnglish, "22.12.2026", none},
      {"a German date and time in English", kEnglish, "22.12.2026 13:05:09", none},
      {"an English date in German", kGerman, "12/22/2026", none},
      {"no such day", kEnglish, "2/30/2026", none},
      {"no such hour", kEnglish, "24:00:00", none},
      {"control characters", kEnglish, QString::fromUtf8("12/22/2026\x01"), none},
      {"escape sequence", kEnglish, QString::fromUtf8("\x1B[2J12:00"), none},
      {"was invalid UTF-8", kEnglish,
       QString::fromUtf8("12/22/\xFF"
                         "2026"),
       none},
      {"a lone surrogate", kEnglish, QString(QChar(0xDC00)) + "12:00", none},
      {"an English date", kEnglish, "12/22/2026", dec22},
      {"an English date and time", kEnglish, "12/22/2026 1:05:09 PM", dec22 + at130509},
      {"a German date and time", kGerman, "22.12.2026 13:05:09", dec22 + at130509},
      {"a time alone", kEnglish, "12:00", 0.5},
      {"the last day of the calendar", kEnglish, "9999-12-31 23:59:59", conv::ToSerial({9999, 12, 31, 23, 59, 59})},
      {"before day zero", kEnglish, "1800-01-01", conv::ToSerial({1800, 1, 1, 0, 0, 0})},
  };
  QLineEdit* box = window_->tbxTimeStart;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QLocale::setDefault(c.locale);
    Record.StartTime = conv::ToSerial({2024, 3, 7, 13, 5, 9});
    const double before = Record.StartTime;
    EXPECT_LT(Type(box, c.text), std::chrono::milliseconds(250));
    ASSERT_TRUE(std::isfinite(Record.StartTime));
    EXPECT_EQ(Record.StartTime, c.reads ? *c.reads : before);
    EXPECT_EQ(box->text().toStdString(), DateTimeToText(Record.StartTime));
    const double shown = Record.StartTime;
    Type(box, box->text());
    EXPECT_EQ(Record.StartTime, shown);  // what it shows reads back as the same moment
  }
  EXPECT_TRUE(messages_.shown.empty());
}

// Validators are reachable without the box's length limit too: a megabyte of
// text is rejected quickly by every one of them.
TEST_F(BadInputTest, AMegabyteHandedToTheValidatorsIsRejectedQuickly) {
  const std::string words = Huge("1 ").toStdString();
  const std::string dated = "12/22/2026 " + Huge("1:00 ").toStdString();
  const auto began = steady_clock::now();
  EXPECT_EQ(ValidateTimeStart(words), DateTimeToText(Record.StartTime));
  EXPECT_EQ(ValidateTimeStart(dated), DateTimeToText(Record.StartTime));
  EXPECT_EQ(ValidateHours(words), "2");
  EXPECT_EQ(ValidateSeconds(words, *window_), "10");
  EXPECT_EQ(ValidateDb(std::string(1 << 20, '9'), *window_), "-40");
  EXPECT_EQ(ValidateFull(std::string(1 << 20, ' ')), "100");
  EXPECT_EQ(ValidateOld(std::string(1 << 20, '\x01')), "90");
  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(1));
}

// The focus really moving from box to box on the offscreen window runs the same
// validation as the event the other tests send.
TEST_F(BadInputTest, MovingTheFocusAwayValidates) {
  window_->show();
  window_->activateWindow();
  QApplication::processEvents();
  window_->tbxOld->setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  if (!window_->tbxOld->hasFocus()) GTEST_SKIP() << "the offscreen platform gave no focus";
  window_->tbxOld->setText("NaN");
  window_->tbxFull->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(window_->tbxOld->text(), QStringLiteral("90"));
  window_->tbxFull->setText("-1e999");
  window_->tbxOld->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(window_->tbxFull->text(), QStringLiteral("100"));
  window_->tbxOld->setText("-0");
  window_->tbxFull->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(window_->tbxOld->text(), QStringLiteral("0"));
  EXPECT_EQ(Record.OldDays, 0);
  EXPECT_FALSE(std::signbit(Record.OldDays));
}

}  // namespace
