// A wall clock for the real program that a test can set while the program runs,
// as an operator or NTP sets a machine's clock: libfaketime reads the offset from
// real time out of a file at every reading. The monotonic and boot-time clocks
// stay real, as they do on a machine whose clock is set.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "ProgramRun.h"

class SteppedClock {
 public:
  // The program's clock will read startUtc (seconds since 1970, UTC) now. The
  // offset is whole seconds, so this waits for the turn of a real second: the
  // program's seconds then turn with the real ones, and startUtc is now.
  SteppedClock(std::filesystem::path file, std::time_t startUtc) : file_(std::move(file)) {
    const std::time_t second = std::time(nullptr);
    while (std::time(nullptr) == second) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    offset_ = static_cast<long>(startUtc - std::time(nullptr));
    Write();
  }

  // The environment for the program under this clock in a zone of the zone database.
  std::map<std::string, std::string> Env(const std::string& zone) const {
    return {{"LD_PRELOAD", FakeTimeLibrary()},           {"FAKETIME", ""},
            {"FAKETIME_TIMESTAMP_FILE", file_.string()}, {"FAKETIME_NO_CACHE", "1"},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},       {"TZ", zone}};
  }

  // Sets the running clock forward (positive) or back by whole seconds.
  void Step(long seconds) {
    offset_ += seconds;
    Write();
  }

 private:
  // Written beside and renamed into place, so a reading never sees half a line.
  void Write() const {
    const std::filesystem::path next = file_.string() + ".next";
    {
      std::ofstream out(next, std::ios::trunc);
      out << (offset_ >= 0 ? "+" : "") << offset_ << "\n";
    }
    std::filesystem::rename(next, file_);
  }

  std::filesystem::path file_;
  long offset_ = 0;
};
