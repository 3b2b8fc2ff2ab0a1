// The mode switch and the tick inside the real window on the offscreen
// platform: the optMode buttons clicked as a user would, the lamps they
// repaint, and Timer1 driving the automatic schedule from the event loop, with
// a fake clock, a fake device and the fake encoder program.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeMessages.h"
#include "FakeWaveIn.h"
#include "LoggerFolder.h"
#include "TestApplication.h"
#include "state/RecorderState.h"
#include "app/StartUp.h"
#include "capture/Capture.h"
#include "encoder/Encoder.h"
#include "platform/Seams.h"
#include "ui/frmMain.h"

namespace {

namespace fs = std::filesystem;

double At(int hour, int minute, int second) { return conv::ToSerial({2024, 3, 7, hour, minute, second}); }

// Runs the event loop (and so Timer1) until `done` holds or the time is up.
template <typename Condition>
bool RunUntil(Condition done, int milliseconds = 3000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > milliseconds) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void RunFor(int milliseconds) {
  RunUntil([] { return false; }, milliseconds);
}

class ControlWidgetTest : public ::testing::Test, protected LoggerFolder {
 protected:
  void SetUp() override {
    TestApplication("control_widget_test");
    SetUpLogger("control-widget", clock_.Now());
  }

  void TearDown() override {
    TearDownLogger(window_.get());
    window_.reset();
  }

  void LoadWindow() {
    window_ = std::make_unique<frmMain>();
    window_->Load();
  }

  // The device fills a buffer every tenth of a second while it records, as a real
  // one does: a recording begins its file with its first block.
  void DeliverAudio() {
    QObject::connect(&deviceTimer_, &QTimer::timeout, [this] {
      if (device_.recording) device_.CompleteNextFilled(1000);
    });
    deviceTimer_.start(100);
  }

  std::string Lamps() const {
    return window_->lblCapture->text().toStdString() + ", " + window_->lblAuto->text().toStdString() + ", " +
           window_->lblWrite->text().toStdString();
  }

  FakeClock clock_{At(10, 9, 58)};
  FakeMessages messages_;
  FakeWaveIn device_;
  platform::ScopedSeams seams_{{&clock_, &messages_, &device_, nullptr}};
  std::unique_ptr<frmMain> window_;
  QTimer deviceTimer_;
};

// A user clicking through the four modes: each click runs the switch, and the
// lamps show what really runs.
TEST_F(ControlWidgetTest, ClickingTheModes) {
  LoadWindow();
  EXPECT_TRUE(window_->optMode[3]->isChecked());
  EXPECT_EQ(Lamps(), "Capture On, Auto Off, Write Off");
  EXPECT_EQ(window_->Timer1->interval(), 100);

  window_->optMode[2]->click();
  EXPECT_EQ(Lamps(), "Capture On, Auto Off, Write On");
  ASSERT_TRUE(device_.CompleteNextFilled(1000));
  ASSERT_TRUE(RunUntil([] { return CurrentEncoderPid() != 0; }));

  clock_.Set(At(10, 10, 5));
  window_->optMode[1]->click();
  EXPECT_EQ(Lamps(), "Capture On, Auto On, Write On");

  window_->optMode[0]->click();
  EXPECT_EQ(Lamps(), "Capture Off, Auto Off, Write Off");
  EXPECT_EQ(window_->Timer1->interval(), 1000);
  EXPECT_FALSE(device_.open);

  window_->optMode[3]->click();
  EXPECT_EQ(Lamps(), "Capture On, Auto Off, Write Off");
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(Recordings(), std::vector<std::string>{"10-09-58.mp3"});
}

// Started in automatic mode, Timer1 alone runs the schedule: it pumps the
// buffers, starts the file, splits at the boundary once, and the low-space
// action (selecting "Stop Write" from code) ends it all.
TEST_F(ControlWidgetTest, TimerRunsTheSchedule) {
  Record.AutoMode = kTrue;
  LoadWindow();
  EXPECT_TRUE(window_->optMode[1]->isChecked());
  ASSERT_TRUE(RunUntil([] { return Record.Writing != kFalse; }));
  EXPECT_EQ(Lamps(), "Capture On, Auto On, Write On");

  ASSERT_TRUE(device_.CompleteNextFilled(4000));
  ASSERT_TRUE(device_.CompleteNextFilled(4000));
  EXPECT_TRUE(RunUntil([] { return Record.BufferDone.load() == kFalse; }));
  EXPECT_NE(LastOutputPath().find("10-09-58"), std::string::npos) << "begun by its first block";

  DeliverAudio();
  clock_.Set(At(10, 10, 0));
  EXPECT_TRUE(RunUntil([] { return LastOutputPath().find("10-10-00") != std::string::npos; }));
  clock_.Set(At(10, 10, 1));
  RunFor(300);

  window_->SelectMode(3);
  EXPECT_TRUE(window_->optMode[3]->isChecked());
  EXPECT_EQ(Lamps(), "Capture On, Auto Off, Write Off");
  clock_.Set(At(10, 15, 0));
  RunFor(300);
  EXPECT_EQ(Record.Writing, kFalse);
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(Recordings(), (std::vector<std::string>{"10-09-58.mp3", "10-10-00.mp3"}));
}

}  // namespace
