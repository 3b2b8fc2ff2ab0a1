// The main window: its controls, the handlers of its settings, the lamps, load and unload.
#include "ui/frmMain.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

#include "capture/Capture.h"
#include "capture/Meter.h"
#include "control/ModeSwitch.h"
#include "control/Settings.h"
#include "control/Tick.h"
#include "state/RecorderState.h"

namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kInnerTwips = 4680;

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlack(0, 0, 0);

const char* const kScaleText =
    "-60            -50            -40            -30            -20            -10            0";

int Pixels(int twips) { return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel)); }

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

template <typename Widget>
Widget* Make(QWidget* parent, const char* name, const QString& text, int left, int top, int width, int height) {
  auto* widget = new Widget(text, parent);
  widget->setObjectName(QString::fromLatin1(name));
  Place(widget, left, top, width, height);
  return widget;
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

// A label that fits its width to its text, as an auto-sizing label does.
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

// The dB scale under the bar. Its text is the scale text with the marks spaced
// by blanks; the marks are drawn at their computed places along the bar, so they
// line up with it whatever the font.
class ScaleLabel final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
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
};

// A strip of the level bar: a label with no text, its background colour and a
// single-line border. It paints just that, opaquely, because the bar is redrawn
// every second for as long as the logger runs, and a plain label would go
// through the style (and repaint what lies beneath) each time.
class MeterStrip final : public QLabel {
 public:
  MeterStrip(const QString& text, QWidget* parent) : QLabel(text, parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

// The program's own icon: a level bar on a dark tile.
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

// Check boxes and option buttons with the compact indicator of a classic dialog
// (13 pixels, 4 pixels to the text), so the captions get the room the layout meant.
class CompactButtonStyle final : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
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
};

// The window's font at a size in pixels, as the geometry is in pixels too.
QFont DialogFont(double pixels) {
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  const int dpi = QFontMetrics(font).fontDpi() > 0 ? static_cast<int>(QFontMetrics(font).fontDpi()) : 96;
  font.setPointSizeF(pixels * 72.0 / dpi);
  return font;
}

// The number a list's shown item stands for. The items are fixed decimal texts,
// so they are read as such whatever the user's locale; an empty list gives nothing.
std::optional<int> ItemValue(const QComboBox* list) {
  bool ok = false;
  const int value = list->currentText().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

bool Ticked(const QCheckBox* box) { return box->checkState() == Qt::Checked; }

}  // namespace

frmMain::frmMain(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Quillop"));
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(Pixels(kInnerTwips), Pixels(kInnerTwips));

  // The sizes of the layout assume a small dialog font; this one lets every
  // caption fit its control and leaves the gaps in the spaced captions wide
  // enough for the text boxes that sit in them.
  setFont(DialogFont(10.5));

  CreateControls();
  ConnectHandlers();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { TimerTick(*this); });
  Timer1->start();
}

frmMain::~frmMain() = default;

void frmMain::CreateControls() {
  FrameNew = Make<QGroupBox>(this, "FrameNew", QStringLiteral("Start New File Every"), 2280, 1320, 2295, 1695);
  cmbMinutes = MakeList(FrameNew, "cmbMinutes", 120, 240, 660, 315);
  CheckPaus = Make<QCheckBox>(FrameNew, "CheckPaus", QStringLiteral("Pause If Level Below"), 120, 720, 1815, 255);
  tbxDB = MakeTextBox(FrameNew, "tbxDB", 120, 960, 615, 315);
  tbxSec = MakeTextBox(FrameNew, "tbxSec", 120, 1320, 615, 315);
  lblMinutes = MakeAutoLabel(FrameNew, "lblMinutes", QStringLiteral("Minutes"), 840, 300, 555, 195);
  lbldBFor[0] = MakeAutoLabel(FrameNew, "lbldBFor_0", QStringLiteral("dB For More Than"), 840, 1005, 1290, 195);
  lbldBFor[1] = MakeAutoLabel(FrameNew, "lbldBFor_1", QStringLiteral("Seconds"), 840, 1365, 630, 195);

  FrameStart = Make<QGroupBox>(this, "FrameStart", QStringLiteral("Start Writing At (Time)"), 120, 1320, 2055, 1695);
  tbxHours = MakeTextBox(FrameStart, "tbxHours", 720, 1200, 615, 285);
  optDur[0] =
      Make<QRadioButton>(FrameStart, "optDur_0", QStringLiteral("For                  Hours"), 120, 1230, 1815, 255);
  optDur[1] = Make<QRadioButton>(FrameStart, "optDur_1", QStringLiteral("Forever"), 120, 960, 855, 255);
  tbxTimeStart = MakeTextBox(FrameStart, "tbxTimeStart", 120, 240, 1815, 285);
  lbKeep = MakeAutoLabel(FrameStart, "lbKeep", QStringLiteral("Keep Writing To Disk"), 120, 720, 1515, 195);

  FrameFull = Make<QGroupBox>(this, "FrameFull", QString(), 120, 3000, 4455, 1575);
  tbxFull = MakeTextBox(FrameFull, "tbxFull", 1080, 165, 615, 285);
  optFull[0] =
      Make<QRadioButton>(FrameFull, "optFull_0", QStringLiteral("Delete Oldest Log Folder"), 120, 525, 2175, 195);
  optFull[1] = Make<QRadioButton>(FrameFull, "optFull_1", QStringLiteral("Stop Writing"), 120, 765, 1215, 255);
  tbxOld = MakeTextBox(FrameFull, "tbxOld", 2640, 1155, 615, 285);
  CheckOld =
      Make<QCheckBox>(FrameFull, "CheckOld", QStringLiteral("Delete Log Folders Older Than                   Days"),
                      120, 1200, 3975, 195);
  lblFull = Make<QLabel>(FrameFull, "lblFull", QStringLiteral("If Less Than                 MB On Disk"), 120, 210,
                         2505, 195);
  // This caption's gap is a little narrow for its box in the dialog font; a
  // touch larger text widens it enough.
  lblFull->setFont(DialogFont(11));
  lblFull->resize(lblFull->sizeHint().width(), lblFull->height());

  optMode[kModeStopWrite] = Make<QRadioButton>(this, "optMode_3", QStringLiteral("Stop Write"), 780, 840, 1065, 195);
  optMode[kModeStartWrite] = Make<QRadioButton>(this, "optMode_2", QStringLiteral("Start Write"), 780, 600, 1065, 195);
  optMode[kModeAuto] = Make<QRadioButton>(this, "optMode_1", QStringLiteral("Auto"), 120, 840, 735, 195);
  optMode[kModeOff] = Make<QRadioButton>(this, "optMode_0", QStringLiteral("Off"), 120, 600, 735, 195);

  FrameBitRate = Make<QGroupBox>(this, "FrameBitRate", QStringLiteral("Bitrate"), 2760, 480, 1815, 735);
  cmbBitRate = MakeList(FrameBitRate, "cmbBitRate", 120, 270, 660, 315);
  optStereo[1] = Make<QRadioButton>(FrameBitRate, "optStereo_1", QStringLiteral("Mono"), 840, 150, 855, 255);
  optStereo[2] = Make<QRadioButton>(FrameBitRate, "optStereo_2", QStringLiteral("Stereo"), 840, 420, 855, 255);

  frameVu = new QFrame(this);
  frameVu->setObjectName(QStringLiteral("frameVu"));
  frameVu->setFrameShape(QFrame::NoFrame);
  Place(frameVu, 0, 0, 4695, 300);
  lblVu[1] = Make<MeterStrip>(frameVu, "lblVu_1", QString(), 0, 0, 4695, 300);
  lblVu[1]->setFrameStyle(QFrame::Box | QFrame::Plain);
  SetBackground(lblVu[1], kRed);

  lblWrite = MakeLamp(this, "lblWrite", QStringLiteral("Write On"), 975, kRed);
  lblAuto = MakeLamp(this, "lblAuto", QStringLiteral("Auto Off"), 735, kGreen);
  lblCapture = MakeLamp(this, "lblCapture", QStringLiteral("Capture On"), 495, kRed);
  lbldB = Make<ScaleLabel>(this, "lbldB", QString::fromLatin1(kScaleText), 0, 300, 4680, 195);
  lblVu[0] = Make<MeterStrip>(this, "lblVu_0", QString(), 0, 0, 4695, 300);
  lblVu[0]->setFrameStyle(QFrame::Box | QFrame::Plain);
  SetBackground(lblVu[0], kBlack);

  auto* buttonStyle = new CompactButtonStyle;
  buttonStyle->setParent(this);
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) button->setStyle(buttonStyle);

  // Stacking: the bar's container lies over the black strip, and each text box
  // over the spaced caption whose gap it fills.
  frameVu->raise();
  tbxHours->raise();
  tbxOld->raise();
  tbxFull->raise();

  const auto group = [this](const char* name, std::initializer_list<std::pair<QRadioButton*, int>> buttons) {
    auto* buttonGroup = new QButtonGroup(this);
    buttonGroup->setObjectName(QString::fromLatin1(name));
    buttonGroup->setExclusive(true);
    for (const auto& [button, index] : buttons) buttonGroup->addButton(button, index);
    return buttonGroup;
  };
  optModeGroup = group("optModeGroup", {{optMode[kModeOff], kModeOff},
                                        {optMode[kModeAuto], kModeAuto},
                                        {optMode[kModeStartWrite], kModeStartWrite},
                                        {optMode[kModeStopWrite], kModeStopWrite}});
  optStereoGroup = group("optStereoGroup", {{optStereo[1], 1}, {optStereo[2], 2}});
  optDurGroup = group("optDurGroup", {{optDur[0], 0}, {optDur[1], 1}});
  optFullGroup = group("optFullGroup", {{optFull[0], 0}, {optFull[1], 1}});

  const QWidget* const tabOrder[] = {optStereo[2], optStereo[1], cmbBitRate, optMode[0], optMode[1],
                                     optMode[2],   optMode[3],   tbxOld,     optFull[1], optFull[0],
                                     tbxFull,      CheckOld,     tbxHours,   optDur[0],  tbxTimeStart,
                                     optDur[1],    tbxSec,       tbxDB,      CheckPaus,  cmbMinutes};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
    setTabOrder(const_cast<QWidget*>(tabOrder[i - 1]), const_cast<QWidget*>(tabOrder[i]));
  }
}

void frmMain::OnClick(QObject* control, std::function<void()> handler) { clickHandlers_[control] = std::move(handler); }

void frmMain::OnLostFocus(QLineEdit* box, std::function<std::string(std::string_view)> validator) {
  lostFocusHandlers_[box] = [box, validator = std::move(validator)] {
    box->setText(QString::fromStdString(validator(box->text().toStdString())));
  };
  box->installEventFilter(this);
}

void frmMain::ConnectHandlers() {
  OnClick(cmbBitRate, [this] { cmbBitRate_Click(); });
  OnClick(cmbMinutes, [this] { cmbMinutes_Click(); });
  // The handlers take the control index as the window's own int16_t.
  const auto at = [](std::int16_t index) { return static_cast<std::size_t>(index); };
  for (std::int16_t i = 0; i < kModeCount; ++i) OnClick(optMode[at(i)], [this, i] { ModeClick(i, *this); });
  for (std::int16_t i = 1; i <= 2; ++i) OnClick(optStereo[at(i)], [this, i] { optStereo_Click(i); });
  for (std::int16_t i = 0; i < 2; ++i) {
    OnClick(optDur[at(i)], [this, i] { optDur_Click(i); });
    OnClick(optFull[at(i)], [this, i] { optFull_Click(i); });
  }
  OnClick(CheckPaus, [this] { CheckPaus_Click(); });
  OnClick(CheckOld, [this] { CheckOld_Click(); });

  // A user's click: buttons and boxes say so by `clicked`, lists by `activated`;
  // neither fires for a change made by code, which SetByCode raises itself.
  for (const auto& entry : clickHandlers_) {
    QObject* control = entry.first;
    if (auto* list = qobject_cast<QComboBox*>(control)) {
      connect(list, &QComboBox::activated, this, [this, control] { RaiseClick(control); });
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      connect(button, &QAbstractButton::clicked, this, [this, control] { RaiseClick(control); });
    }
  }

  OnLostFocus(tbxHours, [](std::string_view text) { return ValidateHours(text); });
  OnLostFocus(tbxTimeStart, [](std::string_view text) { return ValidateTimeStart(text); });
  OnLostFocus(tbxSec, [this](std::string_view text) { return ValidateSeconds(text, *this); });
  OnLostFocus(tbxDB, [this](std::string_view text) { return ValidateDb(text, *this); });
  OnLostFocus(tbxFull, [](std::string_view text) { return ValidateFull(text); });
  OnLostFocus(tbxOld, [](std::string_view text) { return ValidateOld(text); });
}

void frmMain::RaiseClick(QObject* control) {
  const auto handler = clickHandlers_.find(control);
  if (handler == clickHandlers_.end()) return;
  handler->second();
  emit ClickRaised(control);
}

void frmMain::SetByCode(QRadioButton* button) {
  button->setChecked(true);
  RaiseClick(button);
}

void frmMain::SetByCode(QCheckBox* box, bool ticked) {
  const Qt::CheckState wanted = ticked ? Qt::Checked : Qt::Unchecked;
  if (box->checkState() == wanted) return;
  box->setCheckState(wanted);
  RaiseClick(box);
}

void frmMain::SetByCode(QComboBox* list, int index) {
  list->setCurrentIndex(index);
  RaiseClick(list);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // A popup such as the box's own context menu does not mean the operator left the box.
    const auto* focus = static_cast<QFocusEvent*>(event);
    const auto handler = lostFocusHandlers_.find(watched);
    if (focus->reason() != Qt::PopupFocusReason && handler != lostFocusHandlers_.end()) handler->second();
  }
  return QWidget::eventFilter(watched, event);
}

void frmMain::cmbBitRate_Click() {
  if (const auto value = ItemValue(cmbBitRate)) Record.BitRate = static_cast<std::int16_t>(*value);
  RateClass = RateClassFor(Record.BitRate, Record.Channels);
}

void frmMain::cmbMinutes_Click() {
  if (const auto value = ItemValue(cmbMinutes)) Record.NewFileMinutes = *value;
}

void frmMain::optStereo_Click(std::int16_t index) {
  Record.Channels = index;
  cmbBitRate_Click();
}

void frmMain::optDur_Click(std::int16_t) {
  // The field is disabled before "Forever" is stored: disabling the box that has
  // the focus validates it on the way out.
  tbxHours->setEnabled(optDur[0]->isChecked());
  if (optDur[1]->isChecked()) {
    Record.DurationHours = kForeverHours;
  } else {
    tbxHours->setText(QString::fromStdString(ValidateHours(tbxHours->text().toStdString())));
  }
}

void frmMain::optFull_Click(std::int16_t index) { Record.DeleteOldestWhenFull = ToFlag(index == 0); }

void frmMain::CheckPaus_Click() {
  Record.PauseOnSilence = ToFlag(Ticked(CheckPaus));
  ClearSilencePause();
  RefreshStatus();
}

void frmMain::CheckOld_Click() { Record.DeleteOldFolders = ToFlag(Ticked(CheckOld)); }

void frmMain::Load() {
  if (loaded_) return;
  loaded_ = true;

  const auto selectMatching = [this](QComboBox* list, const auto& values, std::int32_t value) {
    for (const std::int32_t item : values) list->addItem(QString::number(item));
    list->setCurrentIndex(-1);  // a filled list shows nothing until an item is chosen
    const QString wanted = QString::number(value);
    for (int i = 0; i < list->count(); ++i) {
      if (list->itemText(i) == wanted) SetByCode(list, i);
    }
    if (!ItemValue(list)) SetByCode(list, 0);
  };
  selectMatching(cmbBitRate, kBitRates, Record.BitRate);
  selectMatching(cmbMinutes, kNewFileMinutes, Record.NewFileMinutes);

  for (QLineEdit* box : {tbxHours, tbxTimeStart, tbxSec, tbxDB, tbxFull, tbxOld}) lostFocusHandlers_.at(box)();

  SetByCode(optStereo[Record.Channels == 2 ? 2 : 1]);

  if (Record.DurationHours == kForeverHours) {
    SetByCode(optDur[1]);
    tbxHours->setText(QStringLiteral("2"));
  } else {
    SetByCode(optDur[0]);
  }

  SetByCode(optFull[Record.DeleteOldestWhenFull != 0 ? 0 : 1]);
  SelectMode(Record.AutoMode != 0 ? kModeAuto : kModeStopWrite);
  SetByCode(CheckPaus, Record.PauseOnSilence != 0);
  SetByCode(CheckOld, Record.DeleteOldFolders != 0);

  MeterWidth = static_cast<float>(width() * kTwipsPerPixel);
  const int meterPixels = Pixels(static_cast<int>(MeterWidth));
  lblVu[0]->setGeometry(0, 0, meterPixels, Pixels(300));
  frameVu->setGeometry(0, 0, 0, Pixels(300));
  lblVu[1]->setGeometry(0, 0, meterPixels, Pixels(300));

  RefreshStatus();
}

void frmMain::RefreshStatus() {
  const bool capturing = Record.Capturing != 0;
  SetTextColour(lblCapture, capturing ? kRed : kGreen);
  lblCapture->setText(capturing ? QStringLiteral("Capture On") : QStringLiteral("Capture Off"));
  cmbBitRate->setEnabled(!capturing);
  optStereo[1]->setEnabled(!capturing);
  optStereo[2]->setEnabled(!capturing);
  if (!capturing) frameVu->resize(0, frameVu->height());

  SetTextColour(lblAuto, Record.AutoMode != 0 ? kRed : kGreen);
  lblAuto->setText(Record.AutoMode != 0 ? QStringLiteral("Auto On") : QStringLiteral("Auto Off"));

  SetTextColour(lblWrite, Record.Writing != 0 ? kRed : kGreen);
  lblWrite->setText(Record.Writing != 0 ? QStringLiteral("Write On") : QStringLiteral("Write Off"));
}

void frmMain::SetMeterWidth(float twips) {
  const double pixels = std::clamp(static_cast<double>(twips), 0.0, static_cast<double>(MeterWidth)) / kTwipsPerPixel;
  frameVu->resize(static_cast<int>(std::lround(pixels)), frameVu->height());
}

void frmMain::SetMeterColour(Rgb colour) {
  const QColor wanted(colour.red, colour.green, colour.blue);
  // A new palette sends change events through the widget and repaints all of it.
  if (lblVu[1]->palette().color(QPalette::Window) != wanted) SetBackground(lblVu[1], wanted);
}

void frmMain::SetTimerInterval(int milliseconds) { Timer1->setInterval(milliseconds); }

bool frmMain::CheckOldTicked() const { return Ticked(CheckOld); }

bool frmMain::FullOptionSelected(int index) const {
  return index >= 0 && index < static_cast<int>(optFull.size()) &&
         optFull[static_cast<std::size_t>(index)]->isChecked();
}

void frmMain::SelectMode(std::int16_t index) {
  if (index < 0 || index >= kModeCount) return;
  SetByCode(optMode[static_cast<std::size_t>(index)]);
}

void frmMain::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) Load();
  QWidget::showEvent(event);
}

void frmMain::closeEvent(QCloseEvent* event) {
  if (!unloaded_) {
    unloaded_ = true;
    CloseCapture(*this);
  }
  event->accept();
  // Message boxes still on screen must not keep the program alive.
  QCoreApplication::quit();
}
