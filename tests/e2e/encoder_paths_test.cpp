// Log folders with names a shell would take apart, through the real lame: blanks,
// quotes, "$", ";", "*", backquotes, a newline, non-ASCII letters, a leading "-",
// "~". Each recording lands at exactly <folder>/audiolog/yyyy-mm-dd/HH-NN-SS.mp3
// and decodes, and nothing else appears anywhere in the test's folder tree (so no
// name was expanded, split or run as a command).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EncoderFolder.h"
#include "Media.h"
#include "app/StartUp.h"
#include "encoder/Encoder.h"
#include "platform/Seams.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct FolderCase {
  const char* label;
  std::string name;  // of the folder inside the test's folder
};

// Every path below root, relative to it.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(fs::relative(entry.path(), root));
  return paths;
}

class EncoderPaths : public ::testing::TestWithParam<FolderCase>, protected EncoderFolder {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpEncoder("quillop-paths", ""));  // the real one: beside the program or on PATH
    // The encoder runs with the test's folder as the current one, so whatever it
    // might create there is seen too.
    saved_ = fs::current_path();
    fs::current_path(root_);
    Record.BitRate = 8;
    Record.WaveFormat = {1, 1, 11025, 22050, 2, 16, 0};
    Record.BufferBytes = 2206;  // 1103 frames: 0.1 s, rounded to an even byte count of whole frames
  }
  void TearDown() override {
    StopWriting();
    WaitForEncoders(10000);
    std::error_code ignored;
    fs::current_path(saved_, ignored);
    TearDownEncoder(10000);
  }

  // One second of a 1 kHz tone in ten 0.1 s buffers.
  void RecordOneSecond() {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Record.BufferBytes));
    std::size_t frame = 0;
    for (int buffer = 0; buffer < 10; ++buffer) {
      for (std::size_t i = 0; i < bytes.size() / 2; ++i, ++frame) {
        const auto sample =
            static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * 1000.0 * frame / 11025)));
        bytes[2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
      }
      ASSERT_NE(EncoderAlive(), kFalse) << "buffer " << buffer;
      std::int32_t written = 0;
      ASSERT_NE(WriteToEncoder(bytes.data(), Record.BufferBytes, written), 0) << "buffer " << buffer;
      ReapEncoders();
      std::this_thread::sleep_for(2ms);
    }
    StopWriting();
    WaitForEncoders(10000);
  }

  fs::path saved_;
};

TEST_P(EncoderPaths, RecordsIntoExactlyThatFolderAndNothingElse) {
  const FolderCase& c = GetParam();
  const fs::path folder = fs::path(root_) / c.name;
  fs::create_directory(folder);
  const std::set<std::string> before = Tree(root_);

  Record.LogFolder = folder.string() + "/audiolog/";
  ASSERT_EQ(StartEncoder(), kTrue) << (messages_.shown.empty() ? "" : messages_.shown[0]);
  RecordOneSecond();
  EXPECT_EQ(EncodersRunning(), 0);
  EXPECT_TRUE(messages_.shown.empty()) << messages_.shown[0];
  EXPECT_TRUE(messages_.notes.empty()) << messages_.notes[0];

  const fs::path file = folder / "audiolog" / "2024-03-07" / "13-05-09.mp3";
  EXPECT_EQ(LastOutputPath(), file.string());
  ASSERT_TRUE(fs::is_regular_file(file));
  const DecodedAudio audio = DecodeMp3(file.string());
  ASSERT_TRUE(audio.ok);
  EXPECT_GT(audio.Seconds(), 0.9);
  EXPECT_NEAR(ToneFrequency(audio), 1000, 60);

  std::set<std::string> expected = before;
  const fs::path name = c.name;
  expected.insert(name / "audiolog");
  expected.insert(name / "audiolog" / "2024-03-07");
  expected.insert(name / "audiolog" / "2024-03-07" / "13-05-09.mp3");
  expected.insert(name / "audiolog" / "2024-03-07" / "journal.tsv");
  EXPECT_EQ(Tree(root_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EncoderPaths,
    ::testing::Values(FolderCase{"Blanks", "on air  twice "}, FolderCase{"Quotes", "it's \"live\""},
                      FolderCase{"Dollar", "$HOME ${PATH} $(touch dollar-ran)"},
                      FolderCase{"Semicolon", "a; touch semicolon-ran;"}, FolderCase{"Star", "*"},
                      FolderCase{"Backquotes", "`touch backquote-ran`"}, FolderCase{"Newline", "line\nbreak"},
                      FolderCase{"NonAscii", "St\xC3\xB6rfall \xC3\xA4"}, FolderCase{"LeadingDash", "-x"},
                      FolderCase{"LooksLikeOptions", "--help -b 320"}, FolderCase{"Tilde", "~"},
                      FolderCase{"Everything", "-~ $x;*`q`\"'\\ \xC3\xA4\t|&<>()"}),
    [](const auto& info) { return std::string(info.param.label); });

// A log folder given to start-up relative to the current folder, one that begins
// with "-": held absolute, it reaches lame as an output path and not as options.
TEST_F(EncoderPaths, AFolderGivenAsRelativeDashNameRecordsThere) {
  fs::create_directory(fs::path(root_) / "-b 320");
  fs::create_directory(fs::path(root_) / "--silent");
  for (const std::string name : {"-b 320", "--silent"}) {
    SCOPED_TRACE(name);
    const std::set<std::string> before = Tree(root_);
    ApplyDefaults("/nonexistent-quillop-test", clock_.Now());
    ApplySwitches({"/log", name});
    Record.Capturing = kTrue;
    Record.BitRate = 8;
    ASSERT_EQ(Record.LogFolder, root_ + "/" + name + "/audiolog/");
    ASSERT_EQ(StartEncoder(), kTrue) << (messages_.shown.empty() ? "" : messages_.shown[0]);
    RecordOneSecond();
    const fs::path file = fs::path(root_) / name / "audiolog" / "2024-03-07" / "13-05-09.mp3";
    ASSERT_TRUE(fs::is_regular_file(file));
    const StreamFacts facts = ProbeMp3(file.string());
    EXPECT_EQ(facts.bitRateKbps, 8);  // "-b 320" was not taken as an option
    EXPECT_GT(DecodeMp3(file.string()).Seconds(), 0.9);
    EXPECT_EQ(Tree(root_).size(), before.size() + 4);  // with the journal
  }
  EXPECT_TRUE(messages_.shown.empty()) << messages_.shown[0];
}

}  // namespace
