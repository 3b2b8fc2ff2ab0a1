// The settings fields' rules: rate class, the six validators, and dates as the user writes them.
#include "control/Settings.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>

#include <cmath>

#include "state/Conversions.h"
#include "state/RecorderState.h"
#include "control/MainWindow.h"
#include "control/StartWindow.h"

namespace {

// Rewrites the pattern letters of a Qt date/time format, leaving quoted
// literals alone: each run of one letter goes through `rewrite`.
template <typename Rewrite>
QString RewriteRuns(const QString& format, Rewrite rewrite) {
  QString out;
  qsizetype i = 0;
  while (i < format.size()) {
    const QChar ch = format[i];
    if (ch == QLatin1Char('\'')) {
      const qsizetype close = format.indexOf(QLatin1Char('\''), i + 1);
      const qsizetype end = close < 0 ? format.size() : close + 1;
      out += format.mid(i, end - i);
      i = end;
      continue;
    }
    qsizetype run = i;
    while (run < format.size() && format[run] == ch) ++run;
    out += rewrite(ch, format.mid(i, run - i));
    i = run;
  }
  return out;
}

// The user's short date, always with four-digit years: a two-digit year written
// back would read as another century the next time the box is left (day zero,
// 30 December 1899, would come back as 1999).
QString ShortDateFormat() {
  return RewriteRuns(QLocale().dateFormat(QLocale::ShortFormat), [](QChar ch, const QString& run) {
    return ch == QLatin1Char('y') && run.size() == 2 ? QStringLiteral("yyyy") : run;
  });
}

// The user's long time without the time-zone name Qt appends to it.
QString LongTimeFormat() {
  const QString format = RewriteRuns(QLocale().timeFormat(QLocale::LongFormat), [](QChar ch, const QString& run) {
    return ch == QLatin1Char('t') ? QString() : run;
  });
  return format.simplified();
}

bool HasTwoDigitYear(const QString& format) {
  bool twoDigits = false;
  RewriteRuns(format, [&](QChar ch, const QString& run) {
    if (ch == QLatin1Char('y') && run.size() == 2) twoDigits = true;
    return run;
  });
  return twoDigits;
}

std::optional<QDate> ParseDate(const QString& text) {
  const QLocale locale;
  const QString forms[] = {ShortDateFormat(), locale.dateFormat(QLocale::ShortFormat),
                           locale.dateFormat(QLocale::LongFormat), QStringLiteral("yyyy-MM-dd")};
  for (const QString& form : forms) {
    QDate date = locale.toDate(text, form);
    if (!date.isValid()) continue;
    // Two-digit years read as 1930 to 2029, the usual window of desktop systems.
    if (HasTwoDigitYear(form) && date.year() < 1930) date = date.addYears(100);
    return date;
  }
  return std::nullopt;
}

std::optional<QTime> ParseTime(const QString& text) {
  const QLocale locale;
  const QString forms[] = {LongTimeFormat(), locale.timeFormat(QLocale::ShortFormat),
                           locale.timeFormat(QLocale::LongFormat), QStringLiteral("H:mm:ss"), QStringLiteral("H:mm")};
  for (const QString& form : forms) {
    const QTime time = locale.toTime(text, form);
    if (time.isValid()) return time;
  }
  return std::nullopt;
}

double SerialOf(const QDate& date, const QTime& time) {
  return conv::ToSerial({date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()});
}

// The common pattern of the number boxes: store when the text reads as a number,
// then give back the setting in force as text.
template <typename Store>
std::string ValidateNumber(std::string_view text, double& setting, Store store) {
  if (const auto value = conv::ParseNumber(text)) setting = store(*value);
  return conv::NumberToText(setting);
}

double Magnitude(double value) { return std::fabs(value); }

}  // namespace

std::int16_t RateClassFor(std::int32_t bitRate, std::int16_t channels) {
  if (channels == 1) {
    if (bitRate == 8 || bitRate == 16) return 1;
    if (bitRate == 24 || bitRate == 32 || bitRate == 144) return 2;
    return 4;
  }
  if (bitRate >= 8 && bitRate <= 32) return 1;
  if ((bitRate >= 40 && bitRate <= 64) || bitRate == 144) return 2;
  return 4;
}

std::string ValidateHours(std::string_view text) { return ValidateNumber(text, Record.DurationHours, Magnitude); }

std::string ValidateTimeStart(std::string_view text) {
  if (const auto when = ParseDateTime(text)) SetStartTime(*when);
  return DateTimeToText(Record.StartTime);
}

std::string ValidateSeconds(std::string_view text, MainWindow& window) {
  std::string shown = ValidateNumber(text, Record.PauseSeconds, Magnitude);
  window.PauseSpan = Record.PauseSeconds / 86400.0;
  return shown;
}

std::string ValidateDb(std::string_view text, MainWindow& window) {
  std::string shown =
      ValidateNumber(text, Record.PauseDb, [](double value) { return value == 0 ? 0.0 : -std::fabs(value); });
  window.PauseLevel = std::pow(10.0, Record.PauseDb / 20.0);
  return shown;
}

std::string ValidateFull(std::string_view text) { return ValidateNumber(text, Record.MinFreeMb, Magnitude); }

std::string ValidateOld(std::string_view text) { return ValidateNumber(text, Record.OldDays, Magnitude); }

std::optional<double> ParseDateTime(std::string_view text) {
  // No date and time of any locale is nearly this long; a pasted page of text would
  // otherwise be tried at every blank and hold the window up for seconds.
  constexpr qsizetype kLongestDateTime = 256;
  const QString whole = QString::fromStdString(conv::TrimSpaces(text));
  if (whole.isEmpty() || whole.size() > kLongestDateTime) return std::nullopt;
  if (const auto date = ParseDate(whole)) return SerialOf(*date, QTime(0, 0));
  if (const auto time = ParseTime(whole)) return SerialOf(QDate(1899, 12, 30), *time);
  // A date and a time: the date forms may hold spaces themselves, so try every split.
  for (qsizetype at = whole.indexOf(QLatin1Char(' ')); at > 0; at = whole.indexOf(QLatin1Char(' '), at + 1)) {
    const auto date = ParseDate(whole.left(at).trimmed());
    if (!date) continue;
    if (const auto time = ParseTime(whole.mid(at + 1).trimmed())) return SerialOf(*date, *time);
  }
  return std::nullopt;
}

std::string DateTimeToText(double serial) {
  const conv::LocalDateTime when = conv::FromSerial(serial);
  const QLocale locale;
  const QString date = locale.toString(QDate(when.year, when.month, when.day), ShortDateFormat());
  const QString time = locale.toString(QTime(when.hour, when.minute, when.second), LongTimeFormat());
  return (date + QLatin1Char(' ') + time).toStdString();
}
