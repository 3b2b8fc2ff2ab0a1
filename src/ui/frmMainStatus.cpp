// What frmMain shows for the logic (MainWindow): the three status lamps, the
// level bar's width and colour, Timer1's interval, and the choices it reads back.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "state/RecorderState.h"
#include "ui/WindowLook.h"
#include "ui/frmMain.h"

using namespace ui;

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
