// No capture device, inside the real window on the offscreen platform: the real
// ALSA layer asked for a device that does not exist. The window opens with
// "Capture On" and the device's own error text, once: the device is waited for
// and tried again by its capture thread, as after a failure while capturing.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <memory>
#include <string>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "LoggerFolder.h"
#include "PrivateHome.h"
#include "TestApplication.h"
#include "encoder/Encoder.h"
#include "platform/Seams.h"
#include "platform/WaveIn.h"
#include "ui/frmMain.h"

namespace {

void RunEventsFor(int milliseconds) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

class NoCaptureDevice : public ::testing::Test, protected LoggerFolder {
 protected:
  void SetUp() override {
    TestApplication("faults_nodevice_widget_test");
    SetUpLogger("no-device", clock_.Now());
  }
  void TearDown() override {
    TearDownLogger(window_.get());
    window_.reset();
  }

  std::string Lamps() const {
    return window_->lblCapture->text().toStdString() + ", " + window_->lblAuto->text().toStdString() + ", " +
           window_->lblWrite->text().toStdString();
  }

  // ALSA's pulse plugin asks libpulse whether a server runs; with no runtime
  // folder of the user's, libpulse would make one in the real home.
  PrivateHome home_;
  FakeClock clock_;
  FakeMessages messages_;
  std::unique_ptr<platform::WaveInDevice> device_ = platform::MakeAlsaWaveIn("quillop_no_such_device");
  platform::ScopedSeams seams_{{&clock_, &messages_, device_.get(), nullptr}};
  std::unique_ptr<frmMain> window_;
};

TEST_F(NoCaptureDevice, WindowOpensWaitingForTheDeviceAndSaysSoOnce) {
  const std::string why = "The audio capture device \"quillop_no_such_device\" cannot be opened: ";
  const std::string again = "; trying again every second";
  window_ = std::make_unique<frmMain>();
  window_->Load();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].rfind(why, 0), 0u) << messages_.shown[0];
  EXPECT_TRUE(messages_.shown[0].ends_with(again)) << messages_.shown[0];
  EXPECT_GT(messages_.shown[0].size(), why.size() + again.size());
  // Capture runs, waiting: the device is tried on its own thread, and the
  // format can't be changed meanwhile.
  EXPECT_EQ(Lamps(), "Capture On, Auto Off, Write Off");
  EXPECT_FALSE(window_->cmbBitRate->isEnabled());
  EXPECT_EQ(window_->Timer1->interval(), 100);
  // The retries say nothing more; the window thread never waits for them.
  RunEventsFor(2500);
  EXPECT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.notes.empty()) << ::testing::PrintToString(messages_.notes);
  EXPECT_EQ(EncodersRunning(), 0);

  // Off closes the waiting device; a mode that opens it again says so again.
  window_->optMode[0]->click();
  EXPECT_EQ(Lamps(), "Capture Off, Auto Off, Write Off");
  EXPECT_TRUE(window_->cmbBitRate->isEnabled());
  window_->optMode[3]->click();
  ASSERT_EQ(messages_.shown.size(), 2u);
  EXPECT_EQ(messages_.shown[1], messages_.shown[0]);
  EXPECT_EQ(Lamps(), "Capture On, Auto Off, Write Off");
}

}  // namespace
