// Tests that talk to libpulse (through ALSA's pulse plugin, with and without the
// private sound server) and the real program, run as an ordinary user logged in
// over `su -` would run them: HOME a fresh folder, no XDG_RUNTIME_DIR, no
// XDG or PulseAudio variables. Afterwards that home and the temporary folder
// are as empty as before: the tests touched nothing outside folders of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "ProgramRun.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct TestRun {
  const char* label;
  const char* program;  // a test executable of the suite
  const char* filter;
};

// Every path below root, one a line, for a failure message.
std::string Listing(const fs::path& root) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(root)) text += "\n  " + entry.path().string();
  return text;
}

class HomeLeftAlone : public ::testing::TestWithParam<TestRun> {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("quillop-home-check");
    ASSERT_FALSE(folder_.empty());
    fs::create_directory(folder_ / "home");
    fs::create_directory(folder_ / "tmp");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path folder_;
};

TEST_P(HomeLeftAlone, NothingAppearsInTheHomeOrTheTemporaryFolder) {
  const TestRun& run = GetParam();
  const fs::path home = folder_ / "home";
  const fs::path tmp = folder_ / "tmp";
  std::map<std::string, std::string> env = {{"HOME", home.string()}, {"TMPDIR", tmp.string()}};
  for (const char* name :
       {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "PULSE_SERVER",
        "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_COOKIE", "PULSE_CLIENTCONFIG", "DBUS_SESSION_BUS_ADDRESS"}) {
    env[name] = "";  // removed
  }

  ProgramRun test;
  ASSERT_TRUE(test.Start(std::string(QUILLOP_TEST_PROGRAM_DIR) + "/" + run.program,
                         {std::string("--gtest_filter=") + run.filter}, env, (folder_ / "output.txt").string()));
  const int status = test.Wait(240);
  ASSERT_EQ(status, 0) << run.program << " failed or did not end:\n" << test.Output();
  EXPECT_NE(test.Output().find("[  PASSED  ]"), std::string::npos) << test.Output();
  EXPECT_TRUE(fs::is_empty(home)) << "left in HOME:" << Listing(home);
  EXPECT_TRUE(fs::is_empty(tmp)) << "left in TMPDIR:" << Listing(tmp);
}

INSTANTIATE_TEST_SUITE_P(Suite, HomeLeftAlone,
                         ::testing::Values(TestRun{"NoCaptureDeviceWindow", "faults_nodevice_widget_test", "*"},
                                           TestRun{"AlsaWithTheSoundServer", "alsa_wavein_test",
                                                   "AlsaWaveInTest.DeviceThatCannotBeOpenedSaysWhy"},
                                           TestRun{"RealProgram", "paths_e2e_test", "*"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
