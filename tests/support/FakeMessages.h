// A message sink that records what the logic said instead of showing boxes.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Messages.h"

struct FatalMessage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FakeMessages final : public platform::MessageSink {
 public:
  void Show(const std::string& text) override { shown.push_back(text); }
  void Note(const std::string& text) override { notes.push_back(text); }
  // Tests see the fatal path as an exception instead of the end of the process.
  [[noreturn]] void Fatal(const std::string& text) override {
    fatal.push_back(text);
    throw FatalMessage(text);
  }
  void Clear() {
    shown.clear();
    notes.clear();
    fatal.clear();
  }

  std::vector<std::string> shown;
  std::vector<std::string> notes;
  std::vector<std::string> fatal;
};
