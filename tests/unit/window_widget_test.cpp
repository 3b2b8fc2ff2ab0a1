// The main window on the offscreen platform: its controls, their captions and
// places, the option groups, the status lamps, the helper through which code
// clicks controls, and the fit of every caption in the chosen font.
#include <gtest/gtest.h>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <cstring>

#include "FakeMessages.h"
#include "TestApplication.h"
#include "app/StartUp.h"
#include "capture/Meter.h"
#include "platform/Seams.h"
#include "state/RecorderState.h"
#include "ui/frmMain.h"

namespace {

// A capture device that is never there.
class AbsentWaveIn final : public platform::WaveInDevice {
 public:
  std::int32_t GetDevCaps(platform::WaveInCaps&) override { return platform::kErrBadDeviceId; }
  std::int32_t Open(std::int32_t&, const WaveFormatRecord&, platform::WaveInCallback, std::uint32_t) override {
    return platform::kErrBadDeviceId;
  }
  std::int32_t PrepareHeader(std::int32_t, WaveHeader&) override { return platform::kErrInvalidHandle; }
  std::int32_t AddBuffer(std::int32_t, WaveHeader&) override { return platform::kErrInvalidHandle; }
  std::int32_t Start(std::int32_t) override { return platform::kErrInvalidHandle; }
  std::int32_t Reset(std::int32_t) override { return platform::kErrInvalidHandle; }
  std::int32_t Stop(std::int32_t) override { return platform::kErrInvalidHandle; }
  std::int32_t UnprepareHeader(std::int32_t, WaveHeader&) override { return platform::kErrInvalidHandle; }
  std::int32_t Close(std::int32_t) override { return platform::kErrInvalidHandle; }
  void GetErrorText(std::int32_t, char* text, std::size_t capacity) override {
    std::strncpy(text, "no capture device", capacity - 1);
    text[capacity - 1] = '\0';
  }
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : seams_({nullptr, &messages_, &waveIn_, nullptr}) { ResetRecorderState(); }

  TestApplicationFirst appFirst_{"window_widget_test"};
  FakeMessages messages_;
  AbsentWaveIn waveIn_;
  platform::ScopedSeams seams_;
  frmMain window_;
};

QRect Twips(int left, int top, int width, int height) {
  return {qRound(left / 15.0), qRound(top / 15.0), qRound(width / 15.0), qRound(height / 15.0)};
}

struct ControlRow {
  const char* name;
  const char* kind;
  const char* text;
  const char* parent;
  QRect place;
  bool sizesItself;
};

const ControlRow kControls[] = {
    {"FrameNew", "QGroupBox", "Start New File Every", "frmMain", Twips(2280, 1320, 2295, 1695), false},
    {"cmbMinutes", "QComboBox", "", "FrameNew", Twips(120, 240, 660, 315), false},
    {"CheckPaus", "QCheckBox", "Pause If Level Below", "FrameNew", Twips(120, 720, 1815, 255), false},
    {"tbxDB", "QLineEdit", "tbxDB", "FrameNew", Twips(120, 960, 615, 315), false},
    {"tbxSec", "QLineEdit", "tbxSec", "FrameNew", Twips(120, 1320, 615, 315), false},
    {"lblMinutes", "QLabel", "Minutes", "FrameNew", Twips(840, 300, 555, 195), true},
    {"lbldBFor_0", "QLabel", "dB For More Than", "FrameNew", Twips(840, 1005, 1290, 195), true},
    {"lbldBFor_1", "QLabel", "Seconds", "FrameNew", Twips(840, 1365, 630, 195), true},
    {"FrameStart", "QGroupBox", "Start Writing At (Time)", "frmMain", Twips(120, 1320, 2055, 1695), false},
    {"tbxHours", "QLineEdit", "tbxHours", "FrameStart", Twips(720, 1200, 615, 285), false},
    {"optDur_0", "QRadioButton", "For                  Hours", "FrameStart", Twips(120, 1230, 1815, 255), false},
    {"optDur_1", "QRadioButton", "Forever", "FrameStart", Twips(120, 960, 855, 255), false},
    {"tbxTimeStart", "QLineEdit", "tbxTimeStart", "FrameStart", Twips(120, 240, 1815, 285), false},
    {"lbKeep", "QLabel", "Keep Writing To Disk", "FrameStart", Twips(120, 720, 1515, 195), true},
    {"FrameFull", "QGroupBox", "", "frmMain", Twips(120, 3000, 4455, 1575), false},
    {"tbxFull", "QLineEdit", "tbxFull", "FrameFull", Twips(1080, 165, 615, 285), false},
    {"optFull_0", "QRadioButton", "Delete Oldest Log Folder", "FrameFull", Twips(120, 525, 2175, 195), false},
    {"optFull_1", "QRadioButton", "Stop Writing", "FrameFull", Twips(120, 765, 1215, 255), false},
    {"tbxOld", "QLineEdit", "tbxOld", "FrameFull", Twips(2640, 1155, 615, 285), false},
    {"CheckOld", "QCheckBox", "Delete Log Folders Older Than                   Days", "FrameFull",
     Twips(120, 1200, 3975, 195), false},
    {"lblFull", "QLabel", "If Less Than                 MB On Disk", "FrameFull", Twips(120, 210, 2505, 195), true},
    {"optMode_3", "QRadioButton", "Stop Write", "frmMain", Twips(780, 840, 1065, 195), false},
    {"optMode_2", "QRadioButton", "Start Write", "frmMain", Twips(780, 600, 1065, 195), false},
    {"optMode_1", "QRadioButton", "Auto", "frmMain", Twips(120, 840, 735, 195), false},
    {"optMode_0", "QRadioButton", "Off", "frmMain", Twips(120, 600, 735, 195), false},
    {"FrameBitRate", "QGroupBox", "Bitrate", "frmMain", Twips(2760, 480, 1815, 735), false},
    {"cmbBitRate", "QComboBox", "", "FrameBitRate", Twips(120, 270, 660, 315), false},
    {"optStereo_1", "QRadioButton", "Mono", "FrameBitRate", Twips(840, 150, 855, 255), false},
    {"optStereo_2", "QRadioButton", "Stereo", "FrameBitRate", Twips(840, 420, 855, 255), false},
    {"frameVu", "QFrame", "", "frmMain", Twips(0, 0, 4695, 300), false},
    {"lblVu_1", "QLabel", "", "frameVu", Twips(0, 0, 4695, 300), false},
    {"lblWrite", "QLabel", "Write On", "frmMain", Twips(1860, 975, 870, 240), false},
    {"lblAuto", "QLabel", "Auto Off", "frmMain", Twips(1860, 735, 870, 240), false},
    {"lblCapture", "QLabel", "Capture On", "frmMain", Twips(1860, 495, 870, 240), false},
    {"lbldB", "QLabel", "-60            -50            -40            -30            -20            -10            0",
     "frmMain", Twips(0, 300, 4680, 195), false},
    {"lblVu_0", "QLabel", "", "frmMain", Twips(0, 0, 4695, 300), false},
};

QString TextOf(const QWidget* widget) {
  if (const auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* list = qobject_cast<const QComboBox*>(widget)) return list->currentText();
  return {};
}

TEST_F(WindowTest, EveryControlHasItsKindCaptionFrameAndPlace) {
  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    const auto* widget = window_.findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->inherits(row.kind));
    EXPECT_EQ(TextOf(widget), QString::fromLatin1(row.text));
    ASSERT_NE(widget->parentWidget(), nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(row.parent));
    if (row.sizesItself) {
      EXPECT_EQ(widget->pos(), row.place.topLeft());
      EXPECT_EQ(widget->height(), row.place.height());
      EXPECT_EQ(widget->width(), widget->sizeHint().width());
    } else {
      EXPECT_EQ(widget->geometry(), row.place);
    }
  }
}

TEST_F(WindowTest, ControlArraysKeepTheirIndexes) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(window_.optMode[i]->objectName(), QStringLiteral("optMode_%1").arg(i));
  EXPECT_EQ(window_.optStereo[0], nullptr);
  EXPECT_EQ(window_.optStereo[1]->text(), QStringLiteral("Mono"));
  EXPECT_EQ(window_.optStereo[2]->text(), QStringLiteral("Stereo"));
  EXPECT_EQ(window_.optDur[1]->text(), QStringLiteral("Forever"));
  EXPECT_EQ(window_.optFull[0]->text(), QStringLiteral("Delete Oldest Log Folder"));
  EXPECT_EQ(window_.lbldBFor[1]->text(), QStringLiteral("Seconds"));
  EXPECT_EQ(window_.lblVu[0]->parentWidget(), &window_);
  EXPECT_EQ(window_.lblVu[1]->parentWidget(), window_.frameVu);
}

TEST_F(WindowTest, StartsWithNothingSelectedAndTheDesignColours) {
  for (QRadioButton* button : window_.findChildren<QRadioButton*>()) EXPECT_FALSE(button->isChecked());
  EXPECT_EQ(window_.CheckPaus->checkState(), Qt::Unchecked);
  EXPECT_EQ(window_.CheckOld->checkState(), Qt::Unchecked);
  EXPECT_EQ(window_.cmbBitRate->count(), 0);
  EXPECT_EQ(window_.cmbMinutes->count(), 0);
  EXPECT_FALSE(window_.cmbBitRate->isEditable());
  EXPECT_FALSE(window_.cmbMinutes->isEditable());
  EXPECT_EQ(window_.lblVu[0]->palette().color(QPalette::Window), QColor(0, 0, 0));
  EXPECT_EQ(window_.lblVu[1]->palette().color(QPalette::Window), QColor(255, 0, 0));
  EXPECT_EQ(window_.lblCapture->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(window_.lblAuto->palette().color(QPalette::WindowText), QColor(0, 255, 0));
  EXPECT_EQ(window_.lblWrite->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  for (QLabel* lamp : {window_.lblCapture, window_.lblAuto, window_.lblWrite}) {
    EXPECT_EQ(lamp->palette().color(QPalette::Window), QColor(0, 0, 0));
    EXPECT_EQ(lamp->alignment(), Qt::AlignCenter);
  }
  EXPECT_EQ(window_.frameVu->frameShape(), QFrame::NoFrame);
  EXPECT_TRUE(window_.Timer1->isActive());
  EXPECT_EQ(window_.Timer1->interval(), 1000);
}

TEST_F(WindowTest, IsAFixedQuillopWindowWithoutMaximise) {
  EXPECT_EQ(window_.windowTitle(), QStringLiteral("Quillop"));
  EXPECT_EQ(window_.size(), QSize(312, 312));
  EXPECT_EQ(window_.minimumSize(), QSize(312, 312));
  EXPECT_EQ(window_.maximumSize(), QSize(312, 312));
  const Qt::WindowFlags flags = window_.windowFlags();
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(window_.windowIcon().isNull());
}

TEST_F(WindowTest, OptionGroupsAreIndependent) {
  const struct {
    QButtonGroup* group;
    std::vector<QRadioButton*> buttons;
    std::vector<int> ids;
  } groups[] = {
      {window_.optModeGroup,
       {window_.optMode[0], window_.optMode[1], window_.optMode[2], window_.optMode[3]},
       {0, 1, 2, 3}},
      {window_.optStereoGroup, {window_.optStereo[1], window_.optStereo[2]}, {1, 2}},
      {window_.optDurGroup, {window_.optDur[0], window_.optDur[1]}, {0, 1}},
      {window_.optFullGroup, {window_.optFull[0], window_.optFull[1]}, {0, 1}},
  };
  for (const auto& entry : groups) {
    EXPECT_TRUE(entry.group->exclusive());
    ASSERT_EQ(entry.group->buttons().size(), static_cast<qsizetype>(entry.buttons.size()));
    for (std::size_t i = 0; i < entry.buttons.size(); ++i) EXPECT_EQ(entry.group->id(entry.buttons[i]), entry.ids[i]);
  }

  window_.optStereo[2]->setChecked(true);
  window_.optDur[1]->setChecked(true);
  window_.optFull[1]->setChecked(true);
  window_.optMode[2]->setChecked(true);
  window_.optMode[0]->click();
  EXPECT_TRUE(window_.optMode[0]->isChecked());
  EXPECT_FALSE(window_.optMode[2]->isChecked());
  EXPECT_TRUE(window_.optStereo[2]->isChecked());
  EXPECT_TRUE(window_.optDur[1]->isChecked());
  EXPECT_TRUE(window_.optFull[1]->isChecked());

  window_.optDur[0]->click();
  EXPECT_FALSE(window_.optDur[1]->isChecked());
  EXPECT_TRUE(window_.optMode[0]->isChecked());
  EXPECT_TRUE(window_.optStereo[2]->isChecked());
  EXPECT_TRUE(window_.optFull[1]->isChecked());
}

TEST_F(WindowTest, TabOrderRunsAsDesigned) {
  const QWidget* const order[] = {window_.optStereo[2], window_.optStereo[1], window_.cmbBitRate,   window_.optMode[0],
                                  window_.optMode[1],   window_.optMode[2],   window_.optMode[3],   window_.tbxOld,
                                  window_.optFull[1],   window_.optFull[0],   window_.tbxFull,      window_.CheckOld,
                                  window_.tbxHours,     window_.optDur[0],    window_.tbxTimeStart, window_.optDur[1],
                                  window_.tbxSec,       window_.tbxDB,        window_.CheckPaus,    window_.cmbMinutes};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    const QWidget* next = order[i - 1]->nextInFocusChain();
    while (next != nullptr && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    EXPECT_EQ(next, order[i]) << "after " << order[i - 1]->objectName().toStdString();
  }
}

TEST_F(WindowTest, RefreshStatusPaintsTheLampsForEveryCombinationOfFlags) {
  const QColor red(255, 0, 0);
  const QColor green(0, 255, 0);
  for (int bits = 0; bits < 8; ++bits) {
    const bool capturing = (bits & 1) != 0;
    const bool autoMode = (bits & 2) != 0;
    const bool writing = (bits & 4) != 0;
    SCOPED_TRACE(testing::Message() << "capturing " << capturing << " auto " << autoMode << " writing " << writing);
    Record.Capturing = ToFlag(capturing);
    Record.AutoMode = ToFlag(autoMode);
    Record.Writing = ToFlag(writing);
    window_.frameVu->resize(100, window_.frameVu->height());

    window_.RefreshStatus();

    EXPECT_EQ(window_.lblCapture->text(), capturing ? QStringLiteral("Capture On") : QStringLiteral("Capture Off"));
    EXPECT_EQ(window_.lblCapture->palette().color(QPalette::WindowText), capturing ? red : green);
    EXPECT_EQ(window_.lblAuto->text(), autoMode ? QStringLiteral("Auto On") : QStringLiteral("Auto Off"));
    EXPECT_EQ(window_.lblAuto->palette().color(QPalette::WindowText), autoMode ? red : green);
    EXPECT_EQ(window_.lblWrite->text(), writing ? QStringLiteral("Write On") : QStringLiteral("Write Off"));
    EXPECT_EQ(window_.lblWrite->palette().color(QPalette::WindowText), writing ? red : green);
    EXPECT_EQ(window_.cmbBitRate->isEnabled(), !capturing);
    EXPECT_EQ(window_.optStereo[1]->isEnabled(), !capturing);
    EXPECT_EQ(window_.optStereo[2]->isEnabled(), !capturing);
    EXPECT_EQ(window_.frameVu->width(), capturing ? 100 : 0);
  }
}

TEST_F(WindowTest, TheBarShowsAsWideAsItsContainerAndItsColour) {
  window_.MeterWidth = 4680;
  window_.SetMeterWidth(2340);
  EXPECT_EQ(window_.frameVu->width(), 156);
  window_.SetMeterWidth(99999);
  EXPECT_EQ(window_.frameVu->width(), 312);
  window_.SetMeterColour({255, 128, 0});
  EXPECT_EQ(window_.lblVu[1]->palette().color(QPalette::Window), QColor(255, 128, 0));
  window_.SetTimerInterval(100);
  EXPECT_EQ(window_.Timer1->interval(), 100);
  EXPECT_TRUE(window_.Timer1->isActive());
}

TEST_F(WindowTest, CodeClicksRaiseTheHandlerOnceAndASameStateTickNothing) {
  std::vector<QObject*> raised;
  QObject::connect(&window_, &frmMain::ClickRaised, [&raised](QObject* control) { raised.push_back(control); });

  window_.SetByCode(window_.CheckPaus, true);
  EXPECT_EQ(raised, std::vector<QObject*>{window_.CheckPaus});
  EXPECT_EQ(window_.CheckPaus->checkState(), Qt::Checked);
  EXPECT_EQ(Record.PauseOnSilence, kTrue);

  Meter.Paused = kTrue;
  window_.SetByCode(window_.CheckPaus, true);
  EXPECT_EQ(raised.size(), 1u);
  EXPECT_EQ(Meter.Paused, kTrue);

  window_.SetByCode(window_.CheckPaus, false);
  EXPECT_EQ(raised.size(), 2u);
  EXPECT_EQ(Record.PauseOnSilence, kFalse);
  EXPECT_EQ(Meter.Paused, kFalse);

  raised.clear();
  window_.SetByCode(window_.optFull[1]);
  window_.SetByCode(window_.optFull[1]);
  EXPECT_EQ(raised, (std::vector<QObject*>{window_.optFull[1], window_.optFull[1]}));
  EXPECT_TRUE(window_.FullOptionSelected(1));
  EXPECT_FALSE(window_.FullOptionSelected(0));
  EXPECT_EQ(Record.DeleteOldestWhenFull, kFalse);

  raised.clear();
  window_.cmbMinutes->addItems({"5", "10"});
  window_.SetByCode(window_.cmbMinutes, 1);
  EXPECT_EQ(raised, std::vector<QObject*>{window_.cmbMinutes});
  EXPECT_EQ(Record.NewFileMinutes, 10);

  // A user's click goes through the same handler once, and a programmatic
  // check without the helper raises nothing.
  raised.clear();
  window_.CheckOld->click();
  EXPECT_EQ(raised, std::vector<QObject*>{window_.CheckOld});
  EXPECT_TRUE(window_.CheckOldTicked());
  EXPECT_EQ(Record.DeleteOldFolders, kTrue);
  window_.CheckOld->setChecked(false);
  EXPECT_EQ(raised.size(), 1u);
}

TEST_F(WindowTest, SelectModeSelectsTheButtonAndRunsTheModeSwitch) {
  std::vector<QObject*> raised;
  QObject::connect(&window_, &frmMain::ClickRaised, [&raised](QObject* control) { raised.push_back(control); });
  window_.SelectMode(2);
  EXPECT_TRUE(window_.optMode[2]->isChecked());
  window_.SelectMode(3);
  EXPECT_TRUE(window_.optMode[3]->isChecked());
  EXPECT_FALSE(window_.optMode[2]->isChecked());
  EXPECT_EQ(raised, (std::vector<QObject*>{window_.optMode[2], window_.optMode[3]}));
}

// Where the text of a check box or option button begins inside the control.
int TextStart(const QAbstractButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  const bool isCheck = qobject_cast<const QCheckBox*>(button) != nullptr;
  return button->style()
      ->subElementRect(isCheck ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, button)
      .left();
}

TEST_F(WindowTest, EveryCaptionFitsItsControl) {
  for (QAbstractButton* button : window_.findChildren<QAbstractButton*>()) {
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_LE(TextStart(button) + button->fontMetrics().horizontalAdvance(button->text()), button->width());
    EXPECT_LE(button->fontMetrics().height(), button->height());
  }
  for (QLabel* label : window_.findChildren<QLabel*>()) {
    if (label == window_.lbldB) continue;  // its marks are placed along the bar
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    EXPECT_LE(label->fontMetrics().height(), label->height());
  }
  for (QGroupBox* frame : window_.findChildren<QGroupBox*>()) {
    SCOPED_TRACE(frame->objectName().toStdString());
    EXPECT_LE(frame->fontMetrics().horizontalAdvance(frame->title()) + 16, frame->width());
  }
  for (QComboBox* list : {window_.cmbBitRate, window_.cmbMinutes}) {
    QStyleOptionComboBox option;
    option.initFrom(list);
    const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
    EXPECT_LE(list->fontMetrics().horizontalAdvance(QStringLiteral("320")), field.width())
        << list->objectName().toStdString();
  }
}

// The spaced captions leave a gap where their text box sits: the words before
// the gap end left of the box and the words after it begin right of it.
TEST_F(WindowTest, EachSpacedCaptionFramesItsTextBox) {
  const struct {
    QWidget* control;
    int textStart;
    QLineEdit* box;
  } rows[] = {
      {window_.optDur[0], TextStart(window_.optDur[0]), window_.tbxHours},
      {window_.CheckOld, TextStart(window_.CheckOld), window_.tbxOld},
      {window_.lblFull, window_.lblFull->contentsRect().left() + window_.lblFull->margin(), window_.tbxFull},
  };
  for (const auto& row : rows) {
    const QString text = TextOf(row.control);
    SCOPED_TRACE(text.toStdString());
    const qsizetype gap = text.indexOf(QStringLiteral("  "));
    qsizetype after = gap;
    while (text[after] == QLatin1Char(' ')) ++after;
    const QFontMetrics metrics = row.control->fontMetrics();
    const int left = row.control->x() + row.textStart;
    constexpr int kClearance = 2;
    EXPECT_LE(left + metrics.horizontalAdvance(text.left(gap)) + kClearance, row.box->x());
    EXPECT_GE(left + metrics.horizontalAdvance(text.left(after)), row.box->geometry().right() + 1 + kClearance);
    EXPECT_LE(left + metrics.horizontalAdvance(text), row.control->x() + row.control->width());
  }
}

// A picture of the loaded window for the documentation, as it looks while
// logging; written beside the test binary, or where QUILLOP_SCREENSHOT says.
TEST_F(WindowTest, GrabsAPictureOfTheLoadedWindow) {
  ResetRecorderState();
  ApplyDefaults("/nonexistent-quillop-test", 46378.25);
  Record.AutoMode = kTrue;
  window_.Load();
  window_.show();
  Record.Capturing = kTrue;
  Record.AutoMode = kTrue;
  Record.Writing = kTrue;
  window_.RefreshStatus();
  window_.SetMeterWidth(window_.MeterWidth * 0.6F);
  window_.SetMeterColour({255, 205, 0});
  const QPixmap picture = window_.grab();
  EXPECT_EQ(picture.size(), QSize(312, 312) * picture.devicePixelRatio());
  const QByteArray target = qgetenv("QUILLOP_SCREENSHOT");
  const QString path = target.isEmpty() ? QStringLiteral("window.png") : QString::fromLocal8Bit(target);
  EXPECT_TRUE(picture.save(path, "PNG"));
  Record.Capturing = kFalse;
  Record.Writing = kFalse;
}

}  // namespace
