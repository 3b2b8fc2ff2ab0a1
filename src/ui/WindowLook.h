// The look of the logger's window, shared by the files of frmMain: the classic
// dialog's twips as pixels, its colours and font, the makers that name and place
// a control, and the small widgets of the level bar, its scale and the buttons.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QProxyStyle>
#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPaintEvent;
class QWidget;

namespace ui {

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kInnerTwips = 4680;

inline const QColor kRed(255, 0, 0);
inline const QColor kGreen(0, 255, 0);
inline const QColor kBlack(0, 0, 0);

int Pixels(int twips);
void Place(QWidget* widget, int left, int top, int width, int height);

template <typename Widget>
Widget* Make(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height) {
  auto* widget = new Widget(text, parent);
  widget->setObjectName(QString::fromLatin1(name));
  Place(widget, left, top, width, height);
  return widget;
}

QLineEdit* MakeTextBox(QWidget* parent, const char* name, int left, int top, int width, int height);
QComboBox* MakeList(QWidget* parent, const char* name, int left, int top, int width, int height);
// A label that fits its width to its text, as an auto-sizing label does.
QLabel* MakeAutoLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                      int height);

void SetBackground(QWidget* widget, const QColor& colour);
void SetTextColour(QLabel* label, const QColor& colour);
QLabel* MakeLamp(QWidget* parent, const char* name, const QString& text, int top, const QColor& textColour);

// The dB scale under the bar. Its text is the scale text with the marks spaced
// by blanks; the marks are drawn at their computed places along the bar, so they
// line up with it whatever the font.
class ScaleLabel final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A strip of the level bar: a label with no text, its background colour and a
// single-line border. It paints just that, opaquely, because the bar is redrawn
// every second for as long as the logger runs, and a plain label would go
// through the style (and repaint what lies beneath) each time.
class MeterStrip final : public QLabel {
 public:
  MeterStrip(const QString& text, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Check boxes and option buttons with the compact indicator of a classic dialog
// (13 pixels, 4 pixels to the text), so the captions get the room the layout meant.
class CompactButtonStyle final : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};

// The program's own icon: a level bar on a dark tile.
QIcon ProgramIcon();
// The window's font at a size in pixels, as the geometry is in pixels too.
QFont DialogFont(double pixels);

// The number a list's shown item stands for. The items are fixed decimal texts,
// so they are read as such whatever the user's locale; an empty list gives nothing.
std::optional<int> ItemValue(const QComboBox* list);
bool Ticked(const QCheckBox* box);

}  // namespace ui
