// The archive tools' shared command line: options read in order, --log read as the
// logger's /log, mistakes said with the usage and status 2, FROM TO as local times.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ToolCommand.h"
#include "journal/Journal.h"
#include "TempFolder.h"

namespace {

// Help prints this text unchanged on standard output. After a mistake it goes to standard error
// with one more newline behind it, hence the expected texts below that end in kUsage + "\n".
constexpr const char* kUsage = "Usage: tool [--log FOLDER] FROM TO\n";

struct Outcome {
  // Empty when the arguments were read to their end and the program may go on; otherwise the exit
  // status it ends with.
  std::optional<int> status;
  std::vector<std::string> seen;  // "option=value" as the handler met them
  std::vector<std::string> positional;
  std::string logFolder;
  std::string out;
  std::string err;
};

// Reads `arguments` with a flag --flag, a value option --value and --stop, whose
// handler ends the program with status 7.
Outcome ReadArguments(const std::vector<std::string>& arguments) {
  // argv points into these strings, so the vector is filled before the first pointer is taken:
  // growing it later could move them. The leading "tool" takes the place of argv[0], which never
  // turns up among the positional arguments.
  std::vector<std::string> owned = {"tool"};
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  app::ToolCommand tool("tool", kUsage);
  Outcome outcome;
  // A flag arrives with an empty value and is noted as "--flag=". A returned number ends the
  // reading with that status, so after --stop neither --flag nor "a" is seen; nullopt lets it go
  // on.
  const auto handle = [&outcome](const std::string& name, const std::string& value) -> std::optional<int> {
    outcome.seen.push_back(name + "=" + value);
    if (name == "--stop") return 7;
    return std::nullopt;
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  outcome.status = tool.Read(static_cast<int>(argv.size()), argv.data(),
                             {{"--flag"}, {"--value", true}, {"--stop"}}, handle);
  outcome.out = testing::internal::GetCapturedStdout();
  outcome.err = testing::internal::GetCapturedStderr();
  outcome.positional = tool.Positional();
  outcome.logFolder = tool.LogFolder();
  return outcome;
}

TEST(ToolCommand, ReadsOptionsInOrderAndSaysEachMistake) {
  const std::string root = MakeTempFolder("toolcommand");
  ASSERT_FALSE(root.empty());
  using Strings = std::vector<std::string>;
  // Arguments act in the order met: --help before --bogus ends with 0, --bogus before --help with
  // 2. A value option takes the next argument even if it looks like an option, so "--value --flag"
  // gives "--value=--flag". "-5" counts as positional, "-x" as an unknown option.
  const struct {
    Strings arguments;
    std::optional<int> status;
    Strings seen;
    Strings positional;
    std::string err;  // all of standard error
  } cases[] = {
      {{"a", "--flag", "--value", "--flag", "-5", "b"}, std::nullopt, {"--flag=", "--value=--flag"}, {"a", "-5", "b"}, ""},
      {{"--value", "x", "--help", "--bogus"}, 0, {"--value=x"}, {}, ""},
      {{"-h"}, 0, {}, {}, ""},
      {{"--bogus", "--help"}, 2, {}, {}, std::string("tool: unknown option --bogus\n") + kUsage + "\n"},
      {{"-x"}, 2, {}, {}, std::string("tool: unknown option -x\n") + kUsage + "\n"},
      {{"a", "--value"}, 2, {}, {"a"}, std::string("tool: --value needs a value\n") + kUsage + "\n"},
      {{"--log"}, 2, {}, {}, std::string("tool: --log needs a value\n") + kUsage + "\n"},
      {{"--log", root + "/nowhere", "--bogus"}, 1, {}, {}, "tool: unknown folder: " + root + "/nowhere does not exist\n"},
      {{"--stop", "--flag", "a"}, 7, {"--stop="}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Outcome o = ReadArguments(c.arguments);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.seen, c.seen);
    EXPECT_EQ(o.positional, c.positional);
    EXPECT_EQ(o.err, c.err);
    // An empty status is not equal to 0, so a plain successful reading must print nothing either;
    // only help writes to standard output.
    EXPECT_EQ(o.out, c.status == 0 ? kUsage : "");
  }
  // --log means what the logger's /log means: the folder that holds audiolog/, or audiolog/ itself.
  for (const std::string& given : {root, root + "/", root + "/audiolog"}) {
    const Outcome o = ReadArguments({"--log", given});
    EXPECT_EQ(o.status, std::nullopt) << o.err;
    EXPECT_EQ(o.logFolder, root + "/audiolog/") << given;
  }
  // Without --log a default folder is used, of which only the ending is fixed here: "/audiolog/"
  // is 10 characters long.
  EXPECT_EQ(ReadArguments({}).logFolder.substr(ReadArguments({}).logFolder.size() - 10), "/audiolog/");
  std::filesystem::remove_all(root);
}

TEST(ToolCommand, ReadsFromAndToAsLocalTimes) {
  // The expected offsets of +01:00 hold only in this zone. The setting is process-wide and stays
  // after the test.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // For well-formed literals only, as the result is dereferenced unchecked. The Z keeps the
  // expected values independent of the local zone: 14:00 in Berlin in December is 13:00Z.
  const auto utc = [](const char* text) { return *journal::ParseTime(text); };
  // A TO without a date takes FROM's day: "15:30:10" becomes 14:30:10Z on December 20. It is not
  // moved on to the next day, so 14:00 after 15:00 is refused, and so is an empty range from 15:00
  // to 15:00.
  const struct {
    const char* from;
    const char* to;
    double fromTime, toTime;  // when it reads
    const char* err;          // when it does not: all of standard error
  } cases[] = {
      {"2026-12-20 14:00", "15:30:10", utc("2026-12-20T13:00:00Z"), utc("2026-12-20T14:30:10Z"), nullptr},
      {"2026-12-20 23:00", "2026-12-21 01:00", utc("2026-12-20T22:00:00Z"), utc("2026-12-21T00:00:00Z"), nullptr},
      {"yesterday", "15:00", 0, 0,
       "tool: FROM \"yesterday\" is not a time; write it as \"2026-12-20 14:28:30\" or \"14:28:30\"\n"},
      {"2026-12-20 14:00", "later", 0, 0,
       "tool: TO \"later\" is not a time; write it as \"2026-12-20 14:28:30\" or \"14:28:30\"\n"},
      {"2026-12-20 15:00", "14:00", 0, 0, "tool: TO (2026-12-20T14:00:00.000+01:00) is not after FROM (2026-12-20T15:00:00.000+01:00)\n"},
      {"2026-12-20 15:00", "15:00", 0, 0, "tool: TO (2026-12-20T15:00:00.000+01:00) is not after FROM (2026-12-20T15:00:00.000+01:00)\n"},
  };
  const app::ToolCommand tool("tool", kUsage);
  const auto clock = [](double time) { return journal::FormatTime(time); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.to);
    app::ClockRange range;
    testing::internal::CaptureStderr();
    const std::optional<int> status = tool.ReadRange(c.from, c.to, clock, range);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.err == nullptr) {
      EXPECT_EQ(status, std::nullopt) << err;
      EXPECT_DOUBLE_EQ(range.from, c.fromTime);
      EXPECT_DOUBLE_EQ(range.to, c.toTime);
    } else {
      // A bad time ends with 1 and without the usage text, unlike a mistake in the options, which
      // ends with 2.
      EXPECT_EQ(status, 1);
      EXPECT_EQ(err, c.err);
    }
  }
}

}  // namespace
