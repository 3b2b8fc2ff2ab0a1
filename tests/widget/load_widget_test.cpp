// The window's load and unload on the real window: the controls filled from
// the start-up state, the handlers raised in their order, the capture device
// opened with the derived format, and what a missing device leaves.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <cmath>
#include <memory>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWaveIn.h"
#include "TestApplication.h"
#include "app/StartUp.h"
#include "capture/Capture.h"
#include "capture/Meter.h"
#include "control/Settings.h"
#include "platform/Seams.h"
#include "state/RecorderState.h"
#include "ui/frmMain.h"

namespace {

class LoadTest : public ::testing::Test {
 protected:
  LoadTest() : seams_({&clock_, &messages_, &waveIn_, nullptr}) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ResetRecorderState();
    ApplyDefaults("/nonexistent-quillop-test", clock_.Now());
  }
  ~LoadTest() override {
    if (window_ != nullptr) CloseCapture(*window_);
    window_.reset();
    QLocale::setDefault(QLocale::c());
  }

  // Creates the window and runs its load, recording the Click handlers raised.
  frmMain& Load(const std::vector<std::string>& switches = {}) {
    ApplySwitches(switches);
    window_ = std::make_unique<frmMain>();
    QObject::connect(window_.get(), &frmMain::ClickRaised,
                     [this](QObject* control) { raised_.push_back(control->objectName().toStdString()); });
    window_->Load();
    return *window_;
  }

  TestApplicationFirst appFirst_{"load_widget_test"};
  FakeClock clock_;
  FakeMessages messages_;
  FakeWaveIn waveIn_;
  platform::ScopedSeams seams_;
  std::unique_ptr<frmMain> window_;
  std::vector<std::string> raised_;
};

TEST_F(LoadTest, WithoutSwitchesTheWindowShowsTheDefaults) {
  frmMain& window = Load();

  EXPECT_EQ(window.cmbBitRate->currentText(), QStringLiteral("8"));
  EXPECT_EQ(window.cmbBitRate->count(), 18);
  EXPECT_EQ(window.cmbMinutes->currentText(), QStringLiteral("5"));
  EXPECT_EQ(window.cmbMinutes->count(), 9);
  EXPECT_TRUE(window.optStereo[1]->isChecked());
  EXPECT_TRUE(window.optDur[1]->isChecked());
  EXPECT_EQ(window.tbxHours->text(), QStringLiteral("2"));
  EXPECT_FALSE(window.tbxHours->isEnabled());
  EXPECT_EQ(window.tbxTimeStart->text().toStdString(), DateTimeToText(clock_.Now()));
  EXPECT_EQ(window.tbxDB->text(), QStringLiteral("-40"));
  EXPECT_EQ(window.tbxSec->text(), QStringLiteral("10"));
  EXPECT_EQ(window.tbxFull->text(), QStringLiteral("100"));
  EXPECT_EQ(window.tbxOld->text(), QStringLiteral("90"));
  EXPECT_TRUE(window.optFull[0]->isChecked());
  EXPECT_EQ(window.CheckPaus->checkState(), Qt::Checked);
  EXPECT_EQ(window.CheckOld->checkState(), Qt::Checked);
  EXPECT_TRUE(window.optMode[3]->isChecked());

  EXPECT_EQ(Record.BitRate, 8);
  EXPECT_EQ(Record.NewFileMinutes, 5);
  EXPECT_EQ(Record.DurationHours, kForeverHours);
  EXPECT_EQ(Record.StartTime, clock_.Now());
  EXPECT_EQ(window.RateClass, 1);
  EXPECT_DOUBLE_EQ(window.PauseLevel, 0.01);
  EXPECT_DOUBLE_EQ(window.PauseSpan, 10.0 / 86400.0);
  EXPECT_EQ(window.MeterWidth, 4680.0F);
  EXPECT_EQ(Meter.LastLoud, clock_.SteadyNow());

  // Capture runs at 11025 Hz mono and the format controls are locked.
  EXPECT_EQ(Record.Capturing, kTrue);
  EXPECT_EQ(Record.AutoMode, kFalse);
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_EQ(waveIn_.openedFormat.nSamplesPerSec, 11025u);
  EXPECT_EQ(waveIn_.openedFormat.nChannels, 1u);
  EXPECT_EQ(window.lblCapture->text(), QStringLiteral("Capture On"));
  EXPECT_EQ(window.lblAuto->text(), QStringLiteral("Auto Off"));
  EXPECT_EQ(window.lblWrite->text(), QStringLiteral("Write Off"));
  EXPECT_FALSE(window.cmbBitRate->isEnabled());
  EXPECT_FALSE(window.optStereo[1]->isEnabled());
  EXPECT_FALSE(window.optStereo[2]->isEnabled());
  EXPECT_EQ(window.Timer1->interval(), 100);

  // The bar: black strip and red strip the inner width, the container empty.
  EXPECT_EQ(window.lblVu[0]->geometry(), QRect(0, 0, 312, 20));
  EXPECT_EQ(window.lblVu[1]->geometry(), QRect(0, 0, 312, 20));
  EXPECT_EQ(window.frameVu->geometry(), QRect(0, 0, 0, 20));
  EXPECT_TRUE(messages_.shown.empty());
}

// The handlers run in the load's order, so RateClass exists before the device opens.
TEST_F(LoadTest, RaisesTheHandlersInTheLoadsOrder) {
  std::int16_t rateClassAtOpen = -1;
  waveIn_.onCall = [&](const std::string& call) {
    if (call == "Open") rateClassAtOpen = window_->RateClass;
  };
  Load({"/st", "/br", "128"});
  EXPECT_EQ(raised_, (std::vector<std::string>{"cmbBitRate", "cmbMinutes", "optStereo_2", "optDur_1", "optFull_0",
                                               "optMode_3", "CheckPaus", "CheckOld"}));
  EXPECT_EQ(rateClassAtOpen, 4);
  EXPECT_EQ(waveIn_.openedFormat.nSamplesPerSec, 44100u);
  EXPECT_EQ(waveIn_.openedFormat.nChannels, 2u);
  EXPECT_EQ(window_->cmbBitRate->currentText(), QStringLiteral("128"));
  EXPECT_TRUE(window_->optStereo[2]->isChecked());
}

TEST_F(LoadTest, ValuesOutsideTheListsFallBackToTheFirstItem) {
  Record.BitRate = 100;
  Record.NewFileMinutes = 7;
  frmMain& window = Load();
  EXPECT_EQ(window.cmbBitRate->currentText(), QStringLiteral("8"));
  EXPECT_EQ(Record.BitRate, 8);
  EXPECT_EQ(window.cmbMinutes->currentText(), QStringLiteral("5"));
  EXPECT_EQ(Record.NewFileMinutes, 5);
  EXPECT_EQ(window.RateClass, 1);
}

TEST_F(LoadTest, HoursFromTheSwitchesShowTheirMagnitude) {
  const struct {
    std::vector<std::string> switches;
    const char* shown;
    bool enabled;
    double stored;
  } rows[] = {{{"/dur-5"}, "5", true, 5},
              {{"/dur 1.5"}, "1.5", true, 1.5},
              {{}, "2", false, kForeverHours},
              {{"/dur 24000000"}, "2", false, kForeverHours},
              {{"/dur 23999999.5"}, "23999999.5", true, 23999999.5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    if (window_ != nullptr) CloseCapture(*window_);
    ResetRecorderState();
    ApplyDefaults("/nonexistent-quillop-test", clock_.Now());
    frmMain& window = Load(row.switches);
    EXPECT_EQ(window.tbxHours->text(), QString::fromLatin1(row.shown));
    EXPECT_EQ(window.tbxHours->isEnabled(), row.enabled);
    EXPECT_EQ(window.optDur[0]->isChecked(), row.enabled);
    EXPECT_EQ(Record.DurationHours, row.stored);
  }
}

TEST_F(LoadTest, ClearedSettingsLeaveTheirBoxesClearedWithoutAClick) {
  frmMain& window = Load({"/dp", "/dk", "/sf", "/auto", "/db 50", "/sec 3"});
  EXPECT_EQ(window.CheckPaus->checkState(), Qt::Unchecked);
  EXPECT_EQ(window.CheckOld->checkState(), Qt::Unchecked);
  EXPECT_EQ(std::count(raised_.begin(), raised_.end(), "CheckPaus"), 0);
  EXPECT_EQ(std::count(raised_.begin(), raised_.end(), "CheckOld"), 0);
  EXPECT_EQ(Record.PauseOnSilence, kFalse);
  EXPECT_TRUE(window.optFull[1]->isChecked());
  EXPECT_EQ(Record.DeleteOldestWhenFull, kFalse);
  EXPECT_TRUE(window.optMode[1]->isChecked());
  EXPECT_EQ(Record.AutoMode, kTrue);
  EXPECT_EQ(window.lblAuto->text(), QStringLiteral("Auto On"));
  EXPECT_EQ(window.tbxDB->text(), QStringLiteral("-50"));
  EXPECT_DOUBLE_EQ(window.PauseLevel, std::pow(10.0, -2.5));
  EXPECT_DOUBLE_EQ(window.PauseSpan, 3.0 / 86400.0);
}

TEST_F(LoadTest, WithoutACaptureDeviceTheWindowOpensWithCaptureOff) {
  waveIn_.openResult = platform::kErrBadDeviceId;
  frmMain& window = Load({"/auto"});
  EXPECT_EQ(Record.Capturing, kFalse);
  EXPECT_EQ(window.lblCapture->text(), QStringLiteral("Capture Off"));
  EXPECT_EQ(window.lblCapture->palette().color(QPalette::WindowText), QColor(0, 255, 0));
  EXPECT_EQ(window.lblAuto->text(), QStringLiteral("Auto On"));
  EXPECT_EQ(window.lblWrite->text(), QStringLiteral("Write Off"));
  EXPECT_TRUE(window.cmbBitRate->isEnabled());
  EXPECT_TRUE(window.optStereo[1]->isEnabled());
  EXPECT_TRUE(window.optStereo[2]->isEnabled());
  EXPECT_EQ(window.frameVu->width(), 0);
  EXPECT_EQ(window.Timer1->interval(), 1000);
  EXPECT_EQ(messages_.shown.size(), 1u);
}

TEST_F(LoadTest, ShowingTheWindowRunsTheLoadFirstAndClosingItClosesCapture) {
  window_ = std::make_unique<frmMain>();
  EXPECT_FALSE(window_->Loaded());
  window_->show();
  EXPECT_TRUE(window_->Loaded());
  EXPECT_EQ(Record.Capturing, kTrue);
  EXPECT_TRUE(window_->close());
  EXPECT_EQ(Record.Capturing, kFalse);
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_FALSE(waveIn_.open);
  EXPECT_EQ(window_->Timer1->interval(), 1000);
}

}  // namespace
