// The logger's messages on Qt: each message is a box with its text and one OK
// button, modal to the main window but never waiting for anyone, so recording
// goes on while it is on screen. A text already on screen is not shown again.
// Every message also goes to the diagnostic log on standard error.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <string>

#include "platform/Messages.h"

class QMessageBox;

class QtMessages final : public platform::MessageSink {
 public:
  // More boxes than this at once are not opened; their texts still reach the log.
  static constexpr int kMaxOpenBoxes = 8;

  explicit QtMessages(QWidget* window = nullptr) : window_(window) {}
  ~QtMessages() override;
  QtMessages(const QtMessages&) = delete;
  QtMessages& operator=(const QtMessages&) = delete;

  // The window the boxes are modal to (none: a box of its own).
  void SetWindow(QWidget* window) { window_ = window; }

  void Show(const std::string& text) override;
  void Note(const std::string& text) override;
  // Waits for OK where a person can see the box; on a platform without a screen
  // (offscreen, minimal) nobody could click it, so the program ends at once.
  [[noreturn]] void Fatal(const std::string& text) override;

  // The boxes now on screen.
  int OpenBoxes() const;
  bool IsOnScreen(const std::string& text) const;

 private:
  void OpenBox(const std::string& text);

  QPointer<QWidget> window_;
  // The boxes on screen by their text; a box leaves when it is destroyed.
  std::map<std::string, QMessageBox*> open_;
  // Carries the connections to the boxes, so none outlives this sink.
  QObject context_;
};
