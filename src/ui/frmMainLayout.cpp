// frmMain's layout: every control at the place, size and caption of the classic
// dialog (in twips), the option groups and the tab order.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <initializer_list>
#include <utility>

#include "ui/WindowLook.h"
#include "ui/frmMain.h"

using namespace ui;

namespace {

const char* const kScaleText =
    "-60            -50            -40            -30            -20            -10            0";

}  // namespace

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
