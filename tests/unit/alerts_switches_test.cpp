// The start-up switches of an unattended logger: /alert, /silence and /in, the
// --help and --version requests, and the default log folder of an installed
// program (one whose folder the user can't write to).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "app/StartUp.h"
#include "platform/AlertProcess.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"

namespace {

namespace fs = std::filesystem;

const double kStart = conv::ToSerial({2024, 3, 7, 13, 5, 9});

struct SwitchCase {
  std::vector<std::string> arguments;
  std::string alertProgram;
  double silenceMinutes;
  std::string captureDevice;
  Flag autoMode;
};

TEST(AlertSwitches, AlertSilenceAndIn) {
  const std::vector<SwitchCase> cases = {
      {{}, "", 5, "default", kFalse},
      {{"/alert", "/usr/local/bin/tell me", "/auto"}, "/usr/local/bin/tell me", 5, "default", kTrue},
      {{"ALERT", "/opt/x/alert", "/silence 0"}, "/opt/x/alert", 0, "default", kFalse},
      // Alert and auto share only their first letter: neither takes the other's token.
      {{"/auto/alert /srv/tell"}, "", 5, "default", kTrue},
      {{"/al"}, "", 5, "default", kFalse},
      {{"/silence 12", "/in plughw:CARD=USB,DEV=0"}, "", 12, "plughw:CARD=USB,DEV=0", kFalse},
      {{"/silence -3", "/in", "/silence x"}, "", 5, "default", kFalse},
      {{"/in hw:1", "/in pulse"}, "", 5, "pulse", kFalse},
      // The value of /alert is a path, never a switch; /log after it still works.
      {{"/alert", "/log", "/in hw:2"}, "/log", 5, "hw:2", kFalse},
  };
  for (const SwitchCase& c : cases) {
    ResetRecorderState();
    ApplyDefaults("/opt/quillop", kStart);
    ApplySwitches(c.arguments);
    std::string joined;
    for (const auto& a : c.arguments) joined += "[" + a + "]";
    EXPECT_EQ(Record.AlertProgram, c.alertProgram) << joined;
    EXPECT_EQ(Record.SilenceMinutes, c.silenceMinutes) << joined;
    EXPECT_EQ(Record.CaptureDevice, c.captureDevice) << joined;
    EXPECT_EQ(Record.AutoMode, c.autoMode) << joined;
  }
}

TEST(AlertSwitches, HelpAndVersionAreAnsweredOnlyWhereAsked) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> starts;  // the first line of the answer
  };
  const std::vector<Case> cases = {
      {{"--version"}, "quillop 1.2.3\n"},
      {{"/auto", "--help"}, "Usage: quillop [SWITCHES]"},
      {{"/auto", "/br 128"}, std::nullopt},
      {{"/log", "--help"}, std::nullopt},
      {{"/alert", "--version"}, std::nullopt},
      {{"-help"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> answer = InformationRequest(c.arguments, "1.2.3");
    ASSERT_EQ(answer.has_value(), c.starts.has_value()) << c.arguments.back();
    if (answer) {
      EXPECT_EQ(answer->rfind(*c.starts, 0), 0u) << *answer;
    }
  }
  for (const char* sw : {"/alert", "/silence", "/in", "/log", "/old"})
    EXPECT_NE(UsageText().find(sw), std::string::npos) << sw;
}

// An installed copy (/usr/bin, here /sys, which not even root may write to)
// records under the user's music folder, else the home folder; a program folder
// the user may write to keeps audiolog beside the program.
TEST(AlertSwitches, DefaultLogFolderOfAnInstalledProgram) {
  const std::string home = MakeTempFolder("quillop-home");
  ASSERT_FALSE(home.empty());
  const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_MUSIC_DIR");

  ApplyDefaults("/sys", kStart);
  EXPECT_EQ(Record.LogFolder, home + "/audiolog/");
  fs::create_directories(fs::path(home) / "Music");
  ApplyDefaults("/sys/", kStart);
  EXPECT_EQ(Record.LogFolder, home + "/Music/audiolog/");
  const std::string program = home + "/bin";
  fs::create_directories(program);
  ApplyDefaults(program, kStart);
  EXPECT_EQ(Record.LogFolder, program + "/audiolog/");
  EXPECT_FALSE(fs::exists(program + "/audiolog")) << "the test of the folder leaves nothing behind";

  setenv("HOME", savedHome.c_str(), 1);
  fs::remove_all(home);
}

// An alert name that was not found on PATH is never run from the current folder,
// even when a program of that name stands there.
TEST(AlertSwitches, ABareNameNotOnPathIsNotTakenFromTheCurrentFolder) {
  const std::string folder = MakeTempFolder("quillop-alert-cwd");
  ASSERT_FALSE(folder.empty());
  const std::string marker = folder + "/ran";
  {
    std::ofstream script(folder + "/quillop-no-such-alert");
    script << "#!/bin/sh\ntouch '" << marker << "'\n";
  }
  fs::permissions(folder + "/quillop-no-such-alert", fs::perms::owner_all);
  const fs::path saved = fs::current_path();
  fs::current_path(folder);

  ResetRecorderState();
  ApplySwitches({"/alert", "quillop-no-such-alert"});
  EXPECT_EQ(Record.AlertProgram, "quillop-no-such-alert") << "kept as given, so that its start is refused and noted";
  platform::StartedChild child;
  const platform::Result started = platform::StartDetachedProgram(Record.AlertProgram, {"started", "text"}, {}, child);
  EXPECT_FALSE(started.Ok());
  EXPECT_NE(started.text.find("not found on PATH"), std::string::npos) << started.text;
  EXPECT_EQ(child.pid, 0);
  usleep(200000);
  EXPECT_FALSE(fs::exists(marker));

  fs::current_path(saved);
  fs::remove_all(folder);
  ResetRecorderState();
}

}  // namespace
