// Message boxes on Qt that never block the logger, and the one fatal box.
#include "ui/QtMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdlib>

namespace {

const QString kTitle = QStringLiteral("Quillop");

bool NobodyCanClick() {
  if (QApplication::instance() == nullptr || QThread::currentThread() != QApplication::instance()->thread())
    return true;
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace

QtMessages::~QtMessages() {
  const auto boxes = std::move(open_);
  open_.clear();
  for (const auto& entry : boxes) delete entry.second;
}

void QtMessages::Show(const std::string& text) {
  platform::DiagnosticLog().Write(text);
  QCoreApplication* application = QApplication::instance();
  if (application == nullptr) return;
  // Boxes belong to the user-interface thread; a message from another thread is
  // handed over to it.
  if (QThread::currentThread() != application->thread()) {
    QMetaObject::invokeMethod(
        &context_, [this, text] { OpenBox(text); }, Qt::QueuedConnection);
    return;
  }
  OpenBox(text);
}

void QtMessages::OpenBox(const std::string& text) {
  // A failure that names a new file every second would otherwise pile up a box a
  // second through an unattended night; past a handful the log alone keeps them.
  if (IsOnScreen(text) || OpenBoxes() >= kMaxOpenBoxes) return;

  auto* box = new QMessageBox(QMessageBox::NoIcon, kTitle, QString::fromStdString(text), QMessageBox::Ok, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(window_ != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  open_[text] = box;
  QObject::connect(box, &QObject::destroyed, &context_, [this, text, box] {
    const auto found = open_.find(text);
    if (found != open_.end() && found->second == box) open_.erase(found);
  });
  box->open();
}

void QtMessages::Note(const std::string& text) { platform::DiagnosticLog().Write(text); }

void QtMessages::Fatal(const std::string& text) {
  platform::DiagnosticLog().Write(text);
  platform::DiagnosticLog().Flush();
  if (!NobodyCanClick()) {
    QMessageBox box(QMessageBox::Critical, kTitle, QString::fromStdString(text), QMessageBox::Ok, window_);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  }
  std::_Exit(1);
}

int QtMessages::OpenBoxes() const {
  int count = 0;
  for (const auto& entry : open_) count += entry.second->isVisible() ? 1 : 0;
  return count;
}

bool QtMessages::IsOnScreen(const std::string& text) const {
  const auto found = open_.find(text);
  return found != open_.end() && found->second->isVisible();
}
