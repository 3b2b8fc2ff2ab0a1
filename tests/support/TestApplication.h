// The one QApplication a widget test needs, made on first use. Tests run on
// the offscreen platform unless the caller has chosen another.
#pragma once

#include <QApplication>

#include <cstdlib>
#include <string>

inline QApplication& TestApplication(const char* programName) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static std::string name = programName;
  static char* argv[] = {name.data(), nullptr};
  // Never destroyed: Qt's own globals may be gone by the time statics end.
  static auto* app = new QApplication(argc, argv);
  return *app;
}

// Declared as a fixture's first member, so the application exists before any
// widget member of the fixture is made.
struct TestApplicationFirst {
  explicit TestApplicationFirst(const char* programName) { TestApplication(programName); }
};
