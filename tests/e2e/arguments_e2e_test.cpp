// What the real programs make of the arguments they are given: a log-folder
// argument means the same folder to quillop (/log), quillop-clip and quillop-web
// (--log), and a folder that can't be used is refused alike; the logger says
// once, at start-up, each switch it ignored.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EndToEnd.h"
#include "WebRun.h"

namespace fs = std::filesystem;

namespace {

class ArgumentsEndToEnd : public ProgramEndToEnd {
 protected:
  void SetUp() override {
    ProgramEndToEnd::SetUp();
    ASSERT_TRUE(MakeWebFixture((folder_ / "audiolog").string(), {{"2024-03-07/10-00-00.mp3", 2}}));
    std::ofstream(folder_ / "plain.txt") << "not a folder\n";
    // Named by a /log before the one tried, so a refused folder leaves the logger
    // here and never in the default folder beside the program.
    fallback_ = folder_.parent_path() / "fallback";
    fs::create_directories(fallback_);
  }

  fs::path fallback_;

  std::string Output(const std::string& name) const { return (folder_.parent_path() / name).string(); }

  // The logger's log folder as it says at start-up ("recording under ...").
  std::string LoggerFolder(const std::vector<std::string>& arguments, std::string& output) {
    ProgramRun program;
    fs::remove(Output("quillop.txt"));
    if (!program.Start(QUILLOP_BINARY, arguments, {{"JOURNAL_STREAM", ""}}, Output("quillop.txt"))) return "(not started)";
    const bool said = program.WaitForOutput("quillop: recording under ", 20) && program.WaitForOutput("/\n", 5);
    // Stopped as soon as it has said so, still starting up: it closes as after any stop.
    program.Signal(SIGTERM);
    const int status = program.Wait(20);
    output = program.Output();
    if (!said) return "(not said)";
    if (status != 0) return "(exit status " + std::to_string(status) + ")";
    const std::string line = "quillop: recording under ";
    const std::size_t at = output.find(line) + line.size();
    return output.substr(at, output.find('\n', at) - at);
  }
};

TEST_F(ArgumentsEndToEnd, ALogFolderArgumentMeansOneFolderToAllThreePrograms) {
  const std::string root = folder_.string();
  const std::string logFolder = root + "/audiolog/";
  struct Case {
    std::string argument;
    bool usable;
  };
  const Case cases[] = {
      {root, true},                            // the folder that holds audiolog
      {root + "/audiolog", true},              // the audiolog folder itself
      {root + "/AudioLog/2024-03-07", true},   // below it, in another case: cut back
      {"  " + root + "/ ", true},              // spaces around the text
      {root + "/nowhere", false},              // no such folder
      {root + "/plain.txt", false},            // a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("argument \"" + c.argument + "\"");

    std::string loggerOutput;
    const std::string loggerFolder = LoggerFolder({"/log", fallback_.string(), "/log", c.argument}, loggerOutput);
    if (c.usable) {
      EXPECT_EQ(loggerFolder, logFolder) << loggerOutput;
    } else {
      EXPECT_EQ(loggerFolder, fallback_.string() + "/audiolog/") << loggerOutput;
      EXPECT_NE(loggerOutput.find("ignored the log folder \"" + c.argument + "\""), std::string::npos) << loggerOutput;
      EXPECT_NE(loggerOutput.find("; recording under " + loggerFolder + " instead"), std::string::npos)
          << loggerOutput;
    }

    ProgramRun clip;
    fs::remove(Output("clip.txt"));
    ASSERT_TRUE(clip.Start(QUILLOP_CLIP_BINARY, {"--log", c.argument, "--list", "2024-03-07"}, {}, Output("clip.txt")));
    const int clipStatus = clip.Wait(30);
    if (c.usable) {
      EXPECT_EQ(clipStatus, 0) << clip.Output();
      EXPECT_NE(clip.Output().find("10-00-00.mp3"), std::string::npos) << clip.Output();
    } else {
      EXPECT_EQ(clipStatus, 1) << clip.Output();
      EXPECT_NE(clip.Output().find("unknown folder"), std::string::npos) << clip.Output();
    }

    fs::remove(Output("web.txt"));
    if (c.usable) {
      WebRun web;
      ASSERT_TRUE(web.Start({"--log", c.argument}, Output("web.txt"))) << web.Program().Output();
      EXPECT_NE(web.Program().Output().find("serving " + root + "/audiolog on "), std::string::npos)
          << web.Program().Output();
      const RawResponse day = RawRequest(web.Port(), "GET /api/days HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      EXPECT_NE(day.body.find("2024-03-07"), std::string::npos) << day.head << day.body;
      web.Program().Signal(SIGTERM);
      web.Program().Wait(10);
    } else {
      ProgramRun web;
      ASSERT_TRUE(web.Start(kWebBinary, {"--listen", "127.0.0.1:0", "--log", c.argument}, {}, Output("web.txt")));
      EXPECT_EQ(web.Wait(10), 1) << web.Output();
      EXPECT_NE(web.Output().find("Can't open log folder"), std::string::npos) << web.Output();
    }
  }
}

// The typos that cost a station its record without a word: each is said once,
// before the logger says where it records.
TEST_F(ArgumentsEndToEnd, TheLoggerSaysOnceEachPieceItIgnored) {
  std::string output;
  const std::string used =
      LoggerFolder({"/log", fallback_.string(), "/log", folder_.string() + "/audoilog-typo", "/br", "100", "/nf", "45", "/old", "ninety",
                    "/bitrate", "128"},
                   output);
  const std::string said[] = {
      "ignored the log folder \"" + folder_.string() + "/audoilog-typo\": " + folder_.string() +
          "/audoilog-typo does not exist; recording under " + used + " instead",
      "ignored \"/br 100\": 100 kbit/s is not one of ",
      "ignored \"/nf 45\": 45 minutes is not one of ",
      "ignored \"/old ninety\": \"ninety\" is not a number",
      "ignored \"/bitrate 128\": it begins with the name of no switch",
  };
  const std::size_t recording = output.find("quillop: recording under ");
  for (const std::string& text : said) {
    const std::size_t at = output.find(text);
    EXPECT_NE(at, std::string::npos) << text << "\n" << output;
    EXPECT_LT(at, recording) << text;
    EXPECT_EQ(output.find(text, at + 1), std::string::npos) << "said twice: " << text;
  }
}

}  // namespace
