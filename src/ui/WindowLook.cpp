// The window's look: pixels from twips, the makers of controls, the painted strips and scale.
#include "ui/WindowLook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace ui {

int Pixels(int twips) { return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel)); }

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

QLineEdit* MakeTextBox(QWidget* parent, const char* name, int left, int top, int width, int height) {
  return Make<QLineEdit>(parent, name, QString::fromLatin1(name), left, top, width, height);
}

QComboBox* MakeList(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* list = new QComboBox(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setEditable(false);
  Place(list, left, top, width, height);
  return list;
}

QLabel* MakeAutoLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                      int height) {
  auto* label = Make<QLabel>(parent, name, text, left, top, width, height);
  label->resize(label->sizeHint().width(), label->height());
  return label;
}

void SetBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

void SetTextColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

QLabel* MakeLamp(QWidget* parent, const char* name, const QString& text, int top, const QColor& textColour) {
  auto* lamp = Make<QLabel>(parent, name, text, 1860, top, 870, 240);
  lamp->setAlignment(Qt::AlignCenter);
  SetBackground(lamp, kBlack);
  SetTextColour(lamp, textColour);
  return lamp;
}

void ScaleLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const QStringList marks = text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const int last = static_cast<int>(marks.size()) - 1;
  for (int k = 0; k <= last; ++k) {
    const int textWidth = fontMetrics().horizontalAdvance(marks[k]);
    const int at = last == 0 ? 0 : width() * k / last;
    const int left = std::clamp(at - textWidth / 2, 0, width() - textWidth);
    painter.drawText(QRect(left, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, marks[k]);
  }
}

MeterStrip::MeterStrip(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void MeterStrip::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

int CompactButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
      return 13;
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
      return 4;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

QIcon ProgramIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(32, 32, 40));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
  const int heights[] = {8, 16, 24, 12, 20};
  for (int i = 0; i < 5; ++i) {
    painter.setBrush(i == 2 ? kRed : kGreen);
    painter.drawRect(QRect(5 + i * 5, 27 - heights[i], 3, heights[i]));
  }
  return QIcon(pixmap);
}

QFont DialogFont(double pixels) {
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  const int dpi = QFontMetrics(font).fontDpi() > 0 ? static_cast<int>(QFontMetrics(font).fontDpi()) : 96;
  font.setPointSizeF(pixels * 72.0 / dpi);
  return font;
}

std::optional<int> ItemValue(const QComboBox* list) {
  bool ok = false;
  const int value = list->currentText().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

bool Ticked(const QCheckBox* box) { return box->checkState() == Qt::Checked; }

}  // namespace ui
