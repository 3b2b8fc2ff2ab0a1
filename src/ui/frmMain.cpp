// The main window's life and its handlers: construction with Timer1, the Click
// and lost-focus handlers of its settings (and SetByCode, which raises them),
// load and unload. Its layout is in frmMainLayout.cpp, the lamps and the level
// bar in frmMainStatus.cpp.
#include "ui/frmMain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>

#include <optional>

#include "capture/Capture.h"
#include "capture/Meter.h"
#include "control/ModeSwitch.h"
#include "control/Settings.h"
#include "control/Tick.h"
#include "state/RecorderState.h"
#include "ui/WindowLook.h"

using namespace ui;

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
