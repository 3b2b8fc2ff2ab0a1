// The message boxes: a message never blocks its caller, a text already on
// screen is not shown twice, every message reaches standard error, and the
// fatal message ends the program at once where nobody can press OK.
#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "TestApplication.h"
#include "platform/Messages.h"
#include "ui/QtMessages.h"

namespace {

std::vector<QMessageBox*> BoxesOnScreen() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) boxes.push_back(box);
  }
  return boxes;
}

// Catches what goes to file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    Restore();
    std::fclose(file_);
  }
  std::string Text() {
    Restore();
    std::rewind(file_);
    std::string text;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) text.append(chunk, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

class MessagesTest : public ::testing::Test {
 protected:
  MessagesTest() {
    window_.resize(312, 312);
    window_.show();
    sink_.SetWindow(&window_);
  }
  ~MessagesTest() override {
    for (QMessageBox* box : BoxesOnScreen()) box->close();
    QApplication::processEvents();
  }

  TestApplicationFirst appFirst_{"messages_widget_test"};
  QWidget window_;
  QtMessages sink_;
};

TEST_F(MessagesTest, AMessageOpensABoxWithOneOkAndDoesNotWait) {
  // Should Show wait for the box, this timer ends the wait and says so.
  bool waited = false;
  QTimer::singleShot(2000, [&waited] {
    waited = true;
    for (QMessageBox* box : BoxesOnScreen()) box->close();
  });

  sink_.Show("The audio capture device cannot be opened.");

  EXPECT_FALSE(waited);
  const auto boxes = BoxesOnScreen();
  ASSERT_EQ(boxes.size(), 1u);
  QMessageBox* box = boxes.front();
  EXPECT_EQ(box->text(), QStringLiteral("The audio capture device cannot be opened."));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Quillop"));
  EXPECT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->parentWidget(), &window_);
  EXPECT_TRUE(sink_.IsOnScreen("The audio capture device cannot be opened."));
}

TEST_F(MessagesTest, ATextOnScreenIsNotShownASecondTime) {
  for (int i = 0; i < 10; ++i) sink_.Show("Writing to the encoder failed.");
  EXPECT_EQ(BoxesOnScreen().size(), 1u);
  EXPECT_EQ(sink_.OpenBoxes(), 1);

  sink_.Show("Another problem.");
  EXPECT_EQ(BoxesOnScreen().size(), 2u);

  // Once the operator has pressed OK, the same text may come up again.
  for (QMessageBox* box : BoxesOnScreen()) {
    if (box->text() == QStringLiteral("Writing to the encoder failed.")) box->buttons().front()->click();
  }
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(sink_.IsOnScreen("Writing to the encoder failed."));
  EXPECT_EQ(BoxesOnScreen().size(), 1u);
  sink_.Show("Writing to the encoder failed.");
  EXPECT_EQ(BoxesOnScreen().size(), 2u);
  EXPECT_EQ(sink_.OpenBoxes(), 2);
}

TEST_F(MessagesTest, ChangingTextsDoNotPileUpBoxesWithoutEnd) {
  StderrCapture capture;
  for (int i = 0; i < 50; ++i) sink_.Show("Cannot start the encoder on 06-00-" + std::to_string(i) + ".mp3");
  EXPECT_EQ(BoxesOnScreen().size(), static_cast<std::size_t>(QtMessages::kMaxOpenBoxes));
  EXPECT_NE(capture.Text().find("06-00-49.mp3"), std::string::npos) << "every text still reaches the log";
}

TEST_F(MessagesTest, AMessageFromAnotherThreadIsShownByTheWindowsThread) {
  std::thread other([this] { sink_.Show("from the capture thread"); });
  other.join();
  EXPECT_TRUE(BoxesOnScreen().empty());
  QApplication::processEvents();
  const auto boxes = BoxesOnScreen();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.front()->text(), QStringLiteral("from the capture thread"));
  EXPECT_EQ(boxes.front()->thread(), QApplication::instance()->thread());
}

TEST_F(MessagesTest, EveryMessageAndNoteGoesToStandardErrorWithATimestamp) {
  StderrCapture capture;
  sink_.Show("shown message 1");
  sink_.Show("shown message 1");
  sink_.Note("a note only");
  platform::DiagnosticLog().Flush();
  const std::string text = capture.Text();
  EXPECT_NE(text.find("quillop: shown message 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("(the line \"shown message 1\" came 1 more time)"), std::string::npos) << text;
  EXPECT_NE(text.find("quillop: a note only\n"), std::string::npos) << text;
  // "yyyy-mm-dd HH:MM:SS " before every line.
  ASSERT_GE(text.size(), 20u);
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(BoxesOnScreen().size(), 1u) << "a note shows no box";
}

TEST(StderrLogTest, RepeatsAreCountedAndReportedWhenSomethingElseIsSaidNamingTheCountedLine) {
  std::FILE* stream = std::tmpfile();
  const std::string longLine = std::string(119, 'x') + "\u00e9\u00e9";  // the cut falls inside a letter
  {
    platform::StderrLog log(stream);
    for (int i = 0; i < 10; ++i) log.Write("device failed");
    log.Write("device back");
    log.Write(longLine);
    log.Write(longLine);
  }
  std::rewind(stream);
  std::string text;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) text.append(chunk, n);
  std::fclose(stream);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  EXPECT_NE(text.find("device failed\n"), std::string::npos);
  EXPECT_NE(text.find("(the line \"device failed\" came 9 more times)\n"), std::string::npos);
  EXPECT_LT(text.find("more times"), text.find("device back"));
  // A long line is named by its start, never cut inside a character.
  EXPECT_NE(text.find("(the line \"" + std::string(119, 'x') + "...\" came 1 more time)\n"), std::string::npos)
      << text;
}

TEST(QtMessagesFatalTest, EndsAtOnceWithTheTextOnStandardErrorWhereNobodyCanClick) {
  TestApplication("messages_widget_test");
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  QtMessages sink;
  EXPECT_EXIT(sink.Fatal("Error Number: 5\r\nInput/output error"), testing::ExitedWithCode(1), "Error Number: 5");
}

}  // namespace
