// The real program given a log folder whose name a shell would take apart and
// that begins with "-", relative to the folder it was started in: in mode "Auto"
// it records into exactly that folder, creates nothing anywhere else, and closes
// with a complete file on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "EndToEnd.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(fs::relative(entry.path(), root));
  return paths;
}

class PathsEndToEnd : public ProgramEndToEnd {
 protected:
  void TearDown() override {
    std::error_code ignored;
    if (!saved_.empty()) fs::current_path(saved_, ignored);
  }
  fs::path saved_;
};

TEST_F(PathsEndToEnd, RecordsIntoExactlyTheNamedFolder) {
  const std::string name = "-St\xC3\xB6rfall \xC3\xA4 $HOME;*`touch ran` \"it's\" ~";
  fs::create_directory(folder_ / name);
  const std::set<std::string> before = Tree(folder_);
  // Started in the folder that holds it, with the folder named relatively.
  saved_ = fs::current_path();
  fs::current_path(folder_);

  ProgramRun program;
  ASSERT_TRUE(
      program.Start(QUILLOP_BINARY, {"/auto", "/log", name}, ShiftedClockEnv("2024-03-07 13:04:10"), StderrPath()));
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(pulse_.PlayTone(1000, 2, 0.5).Ok());
  ASSERT_TRUE(pulse_.WaitForPlayback(5));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  const std::vector<fs::path> files = Recordings(folder_);
  ASSERT_EQ(files.size(), 1u) << program.Output();
  const fs::path day = folder_ / name / "audiolog" / "2024-03-07";
  EXPECT_EQ(files[0].parent_path(), day);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("13-04-1[0-2]\\.mp3"))) << files[0];
  const DecodedAudio audio = DecodeMp3(files[0].string());
  ASSERT_TRUE(audio.ok) << program.Output();
  EXPECT_NEAR(ToneFrequency(audio), 1000, 60);
  EXPECT_NEAR(SoundingSeconds(audio), 2.0, 0.3);

  std::set<std::string> expected = before;
  const fs::path relative = fs::relative(files[0], folder_);
  expected.insert((fs::path(name) / "audiolog").string());
  expected.insert((fs::path(name) / "audiolog" / ".quillop.lock").string());  // the one-logger lock
  expected.insert((fs::path(name) / "audiolog" / "2024-03-07").string());
  expected.insert(relative.string());
  expected.insert((fs::path(name) / "audiolog" / "2024-03-07" / "journal.tsv").string());
  expected.insert((fs::path(name) / "audiolog" / "2024-03-07" / "loudness.bin").string());
  expected.insert((fs::path(name) / "audiolog" / "2024-03-07" / "alerts.tsv").string());  // started, stopped
  EXPECT_EQ(Tree(folder_), expected);
  EXPECT_EQ(program.Output().find("unrecognized option"), std::string::npos) << program.Output();
}

}  // namespace
