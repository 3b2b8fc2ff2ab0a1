// Arbitrary command lines against start-up: a seeded generator of argument vectors
// (random bytes, control characters, invalid UTF-8, slashes, switch names in any
// case, numbers of every shape, "/log" with odd paths) in several locales, each
// checked against the invariants start-up keeps; and a table of the corner cases
// that once broke them. The same invariants are fuzzed with libFuzzer by
// fuzz/build-and-run.sh.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QLocale>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../fuzz/SwitchInvariants.h"
#include "FakeMessages.h"
#include "TempFolder.h"
#include "state/RecorderState.h"
#include "app/StartUp.h"
#include "platform/Seams.h"

namespace {

namespace fs = std::filesystem;

constexpr double kNow = 45358.5;
const std::string kProgramFolder = "/opt/quillop";
const std::string kDefaultLogFolder = kProgramFolder + "/audiolog/";

const char* const kSwitchNames[] = {"auto", "log", "br",   "st", "dur", "nf", "dp",
                                    "db",   "sec", "disk", "sf", "dk",  "old"};

// Folders that exist inside the test's own folder, odd names included.
const char* const kFolders[] = {"data",     "my logs",    "-x",         "St\xC3\xB6rfall \xC3\xA4",
                                "audiolog", "a",          "a/AudioLog", "a/AudioLog/b",
                                "$HOME",    "semi;colon", "~"};

std::string Printable(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    text += '[';
    for (const char c : argument) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7F || c == '\\') {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        text += escaped;
      } else {
        text += c;
      }
    }
    text += "] ";
  }
  return text;
}

// Deterministic everywhere: only the raw engine output is used, never a distribution.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : engine_(seed) {}

  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
  bool OneIn(std::uint32_t n) { return Below(n) == 0; }

  std::string RandomBytes(std::size_t most) {
    std::string text;
    const std::size_t length = Below(static_cast<std::uint32_t>(most) + 1);
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(1 + Below(255)));
    return text;
  }

  std::string ControlChars() {
    std::string text;
    for (std::uint32_t i = 0, n = 1 + Below(4); i < n; ++i) text.push_back(static_cast<char>(1 + Below(31)));
    return text;
  }

  std::string InvalidUtf8() {
    static const char* const kBad[] = {"\xFF", "\xC0\xAF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80",
                                       "\x80", "\xFE\xFF"};
    return kBad[Below(std::size(kBad))];
  }

  std::string SwitchName() {
    std::string name = kSwitchNames[Below(std::size(kSwitchNames))];
    for (char& c : name)
      if (OneIn(2)) c = static_cast<char>(c - 'a' + 'A');
    if (OneIn(6)) name.pop_back();                             // too short to match
    if (OneIn(6)) name += static_cast<char>('a' + Below(26));  // longer, still a prefix
    return name;
  }

  std::string Digits(std::size_t most) {
    std::string digits;
    for (std::size_t i = 0, n = 1 + Below(static_cast<std::uint32_t>(most)); i < n; ++i)
      digits.push_back(static_cast<char>('0' + Below(10)));
    return digits;
  }

  std::string Number() {
    static const char* const kShapes[] = {"1e999",
                                          "-1e999",
                                          "1e308",
                                          "-1e308",
                                          "4.9e-324",
                                          "NaN",
                                          "nan",
                                          "-nan",
                                          "inf",
                                          "-inf",
                                          "Infinity",
                                          "-0",
                                          "+0",
                                          "0",
                                          "-0.0",
                                          "32767.5",
                                          "32766.5",
                                          "-32768.5",
                                          "-32769",
                                          "32768",
                                          "2147483648",
                                          "1,000",
                                          "1.000,5",
                                          "1 000",
                                          "1\xC2\xA0"
                                          "000",
                                          "0x10",
                                          "1e",
                                          ".5",
                                          "5.",
                                          "--5",
                                          "+5",
                                          "1e-999",
                                          "\xD9\xA5",
                                          "\xE0\xA5\xAB",
                                          "127,5",
                                          "127.5",
                                          "1_000",
                                          "٫5",
                                          "1e+",
                                          "0e0"};
    switch (Below(4)) {
      case 0:
        return kShapes[Below(std::size(kShapes))];
      case 1:
        return (OneIn(2) ? "-" : "") + Digits(12) + (OneIn(2) ? "." + Digits(6) : "");
      case 2:
        return Digits(400);  // a number far beyond any range
      default:
        return Digits(3) + (OneIn(2) ? "," : ".") + Digits(3) + (OneIn(3) ? "e" + Digits(4) : "");
    }
  }

  std::string Path(const std::string& root) {
    std::string path;
    switch (Below(7)) {
      case 0:
        path = root + "/" + kFolders[Below(std::size(kFolders))];
        break;
      case 1:
        path = kFolders[Below(std::size(kFolders))];  // relative to the current folder
        break;
      case 2:
        path = root + "/a/" + (OneIn(2) ? "AUDIOLOG" : "audioLog") + (OneIn(2) ? "/" : "") + RandomBytes(6);
        break;
      case 3: {
        static const char* const kOdd[] = {"",     " ",          "/",         "//",   ".",         "..",
                                           "~",    "~/",         "-",         "--",   "/audiolog", "audiolog/",
                                           "./-x", "/proc/self", "/dev/null", "/tmp/"};
        path = kOdd[Below(std::size(kOdd))];
        break;
      }
      case 4:
        path = root + "/" + std::string(300 + Below(5000), 'x');  // too long a name
        break;
      case 5:
        path = root + "/data" + ControlChars() + InvalidUtf8();
        break;
      default:
        path = RandomBytes(40);
        break;
    }
    if (OneIn(4)) path = std::string(Below(3), ' ') + path + std::string(Below(3), ' ');
    if (OneIn(5)) path += "/";
    return path;
  }

  // One piece of an argument.
  std::string Piece(const std::string& root) {
    switch (Below(10)) {
      case 0:
        return RandomBytes(12);
      case 1:
        return ControlChars();
      case 2:
        return InvalidUtf8();
      case 3:
        return "/";
      case 4:
        return std::string(1 + Below(3), ' ');
      case 5:
      case 6:
        return "/" + SwitchName() + (OneIn(2) ? " " : "") + (OneIn(3) ? "" : Number());
      case 7:
        return SwitchName();
      case 8:
        return Number();
      default:
        return "/log" + std::string(OneIn(2) ? " " : "") + Path(root);
    }
  }

  std::vector<std::string> Arguments(const std::string& root) {
    std::vector<std::string> arguments;
    for (std::uint32_t i = 0, n = Below(9); i < n; ++i) {
      if (OneIn(4)) {
        arguments.push_back(OneIn(2) ? "/log" : (OneIn(2) ? "/LOG" : "log"));
        arguments.push_back(Path(root));
        continue;
      }
      std::string argument;
      for (std::uint32_t k = 0, pieces = Below(5); k < pieces; ++k) argument += Piece(root);
      arguments.push_back(argument);
    }
    return arguments;
  }

 private:
  std::mt19937 engine_;
};

// The test runs inside a temporary folder of its own holding the folders above.
class SwitchesFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = MakeTempFolder("quillop-switches");
    ASSERT_FALSE(folder.empty());
    saved_ = fs::current_path();
    fs::current_path(folder);
    root_ = fs::current_path().string();
    for (const char* folder : kFolders) fs::create_directories(folder);
    std::ofstream("file.txt") << "x";
  }
  void TearDown() override {
    QLocale::setDefault(QLocale::c());
    std::error_code ignored;
    fs::current_path(saved_, ignored);
    fs::remove_all(root_, ignored);
  }

  // Applies a command line to the defaults; the text of the first broken invariant, or empty.
  std::string Run(const std::vector<std::string>& arguments) {
    ResetRecorderState();
    ApplyDefaults(kProgramFolder, kNow);
    try {
      ApplySwitches(arguments);
    } catch (const FatalMessage& fatal) {
      return "fatal message: " + std::string(fatal.what());
    }
    if (!messages_.shown.empty()) return "message shown: " + messages_.shown.front();
    return switchcheck::BrokenInvariant(kDefaultLogFolder, kNow);
  }

  std::string root_;
  fs::path saved_;
  FakeMessages messages_;
  platform::ScopedSeams seams_{{nullptr, &messages_, nullptr, nullptr}};
};

TEST_F(SwitchesFuzz, ArbitraryCommandLinesKeepTheInvariants) {
  const QLocale locales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                             QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::French, QLocale::France),
                             QLocale(QLocale::Arabic, QLocale::Egypt)};
  constexpr std::uint32_t kSeeds[] = {1, 7, 20240307, 0xC0FFEE};
  constexpr int kCasesPerSeed = 5000;
  const auto began = std::chrono::steady_clock::now();
  int changedLogFolder = 0;
  int changedNumbers = 0;
  for (const std::uint32_t seed : kSeeds) {
    Generator generator(seed);
    for (int index = 0; index < kCasesPerSeed; ++index) {
      QLocale::setDefault(locales[generator.Below(std::size(locales))]);
      const std::vector<std::string> arguments = generator.Arguments(root_);
      const std::string broken = Run(arguments);
      if (!broken.empty()) {
        ADD_FAILURE() << "seed " << seed << " case " << index << " in " << QLocale().name().toStdString() << ": "
                      << broken << "\n  arguments: " << Printable(arguments);
        break;  // one report per seed is enough to reproduce it
      }
      changedLogFolder += Record.LogFolder != kDefaultLogFolder ? 1 : 0;
      changedNumbers += Record.BitRate != 8 || Record.PauseDb != -40 || Record.DurationHours != kForeverHours ? 1 : 0;
    }
  }
  // The generator reaches the interesting paths, not only rejected text.
  EXPECT_GT(changedLogFolder, 500);
  EXPECT_GT(changedNumbers, 400);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

// Corner cases the generator found, with the exact outcome.
TEST_F(SwitchesFuzz, CornerCasesThatBrokeAnInvariant) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  struct Case {
    std::vector<std::string> arguments;
    std::string logFolder;  // relative to the test's folder; empty: the default
  };
  const std::vector<Case> cases = {
      // A relative folder was kept relative; one beginning with "-" then reached
      // lame as an output path it took for options.
      {{"/log", "-x"}, "/-x/audiolog/"},
      {{"/log-x"}, "/-x/audiolog/"},
      {{"/log", "./-x"}, "/./-x/audiolog/"},
      {{"/log", "~"}, "/~/audiolog/"},
      {{"/log", "my logs"}, "/my logs/audiolog/"},
      {{"/log", "St\xC3\xB6rfall \xC3\xA4"}, "/St\xC3\xB6rfall \xC3\xA4/audiolog/"},
      // A relative folder that is itself an audiolog folder was not cut back.
      {{"/log", "audiolog"}, "/audiolog/"},
      {{"/log", "a/AudioLog/b"}, "/a/audiolog/"},
      {{"/logaudiolog"}, "/audiolog/"},
      {{"/log", "."}, "/./audiolog/"},
      {{"/log", ".."}, ""},  // outside the test's folder: checked below
      {{"/log", "missing"}, ""},
      {{"/log", "file.txt"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.arguments));
    EXPECT_EQ(Run(c.arguments), "");
    if (c.arguments.back() == "..") {
      EXPECT_EQ(Record.LogFolder, root_ + "/../audiolog/");
    } else {
      EXPECT_EQ(Record.LogFolder, c.logFolder.empty() ? kDefaultLogFolder : root_ + c.logFolder);
    }
  }

  // Numbers of every shape: what is not a finite number in the locale leaves the default.
  struct NumberCase {
    std::string commandLine;
    double durationHours;
    double pauseDb;
    std::int16_t bitRate;
  };
  const std::vector<NumberCase> numbers = {
      {"/dur 1e999 /db 1e999 /br 1e999", kForeverHours, -40, 8},
      {"/dur NaN /db nan /br NaN", kForeverHours, -40, 8},
      {"/dur inf /db -inf /br Infinity", kForeverHours, -40, 8},
      {"/dur -0 /db -0 /br -0", 0, 0, 0},
      {"/dur 1e308 /db -1e308 /br 32767.5", 1e308, -1e308, 8},
      {"/dur 1,000 /db 1,5 /br -32768.5", 1000, -40, -32768},  // "1,5" is no number in English
      {"/dur " + std::string(400, '9') + " /db 0x10 /br 1e", kForeverHours, -40, 8},
  };
  for (const NumberCase& c : numbers) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(Run({c.commandLine}), "");
    EXPECT_EQ(Record.DurationHours, c.durationHours);
    EXPECT_EQ(Record.PauseDb, c.pauseDb);
    EXPECT_FALSE(std::signbit(Record.PauseDb) && Record.PauseDb > 0);
    EXPECT_EQ(Record.BitRate, c.bitRate);
  }
}

}  // namespace
