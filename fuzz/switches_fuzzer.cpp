// libFuzzer target for the command-line switches: every input becomes an argument
// vector (arguments separated by NUL bytes, as argv can hold none) handed to
// ApplyDefaults and ApplySwitches, in one of several locales; afterwards the
// recorder state must keep the invariants start-up promises. Runs inside a folder
// of its own that holds a few existing folders (odd names included), so that
// relative and absolute log folders find something to match.
#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SwitchInvariants.h"
#include "app/StartUp.h"
#include "platform/Seams.h"

namespace {

// Start-up shows no message; any box or fatal end is a finding.
class AbortingSink final : public platform::MessageSink {
 public:
  void Show(const std::string& text) override {
    std::fprintf(stderr, "message shown: %s\n", text.c_str());
    std::abort();
  }
  void Note(const std::string&) override {}
  [[noreturn]] void Fatal(const std::string& text) override {
    std::fprintf(stderr, "fatal: %s\n", text.c_str());
    std::abort();
  }
};

const char* const kFolders[] = {"data",     "my logs",    "-x",         "St\xC3\xB6rfall \xC3\xA4",
                                "audiolog", "a",          "a/AudioLog", "a/AudioLog/b",
                                "$HOME",    "semi;colon", "~"};

const QLocale kLocales[] = {QLocale::c(),
                            QLocale(QLocale::English, QLocale::UnitedStates),
                            QLocale(QLocale::German, QLocale::Germany),
                            QLocale(QLocale::French, QLocale::France),
                            QLocale(QLocale::Arabic, QLocale::Egypt),
                            QLocale(QLocale::Hindi, QLocale::India)};

constexpr double kNow = 45358.5;  // a fixed moment: start-up stores it as StartTime
const std::string kProgramFolder = "/opt/quillop";

std::string sandbox;

void RemoveSandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(sandbox, ignored);
}

}  // namespace

namespace platform {
// Only the message sink is reached by start-up and the path test.
Seams& Current() {
  static AbortingSink sink;
  static Seams seams{nullptr, &sink, nullptr, nullptr};
  return seams;
}
}  // namespace platform

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/quillop-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
  sandbox = pattern;
  std::atexit(RemoveSandbox);
  for (const char* folder : kFolders) mkdir(folder, 0755);
  std::ofstream("file.txt") << "x";
  std::fprintf(stderr, "switches fuzzer: running in %s\n", pattern);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  QLocale::setDefault(kLocales[data[0] % std::size(kLocales)]);
  std::vector<std::string> arguments(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  ResetRecorderState();
  ApplyDefaults(kProgramFolder, kNow);
  ApplySwitches(arguments);
  const std::string broken = switchcheck::BrokenInvariant(kProgramFolder + "/audiolog/", kNow);
  if (!broken.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
