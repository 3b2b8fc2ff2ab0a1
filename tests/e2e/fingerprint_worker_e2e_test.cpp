// The fingerprint worker through the real logger: the logger maps no libchromaprint,
// its worker (quillop-fingerprint, a child of the logger) does; a worker killed in
// the middle of a programme is said once in the log and started again, its loss is
// a break in the stored fingerprints, and a spot that aired before the kill and
// one that aired after it are both found by the real quillop-find.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "FaultsEndToEnd.h"
#include "SpotSignals.h"
#include "fingerprint/PrintFile.h"
#include "journal/Journal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;

// Children of every thread of a process (a child belongs to the thread that started it).
std::vector<pid_t> AllChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t child = 0; in >> child;) children.push_back(child);
  }
  return children;
}

pid_t WorkerOf(pid_t logger) {
  for (const pid_t child : AllChildrenOf(logger))
    if (ProcessName(child) == std::string("quillop-fingerprint").substr(0, 15) && ProcessAlive(child)) return child;
  return 0;
}

bool Maps(pid_t pid, const std::string& library) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(in, line);)
    if (line.find(library) != std::string::npos) return true;
  return false;
}

class FingerprintWorkerEndToEnd : public ProgramEndToEnd {};

TEST_F(FingerprintWorkerEndToEnd, AKilledWorkerIsStartedAgainAndTheSpotsAfterItAreFound) {
  const fs::path root = folder_.parent_path();
  // A 15 s spot at 2 s and at 36 s of a 56 s programme; the worker is killed at about
  // 26 s, with the last seconds before it that it had not yet written.
  const std::vector<float> jingle = spots::Sound(21, 15, kRate);
  const std::string jingleWav = (root / "jingle.wav").string();
  ASSERT_TRUE(spots::WriteWav(jingleWav, spots::Pcm(jingle, 1), kRate, 1));
  std::vector<float> programme = spots::Sound(29, 56, kRate);
  spots::Mix(programme, jingle, static_cast<std::size_t>(2.0 * kRate), -3);
  spots::Mix(programme, jingle, static_cast<std::size_t>(36.0 * kRate), 0);
  const std::string programmeWav = (root / "programme.wav").string();
  ASSERT_TRUE(spots::WriteWav(programmeWav, spots::Pcm(programme, 2), kRate, 2));

  const std::string sink = "quillop_prints";
  const fs::path config = root / "asound.conf";
  std::ofstream(config) << "pcm." << sink << " {\n  type pulse\n  device \"" << sink << ".monitor\"\n}\n";
  auto env = ShiftedClockEnv("2024-03-07 13:01:00");
  env["ALSA_CONFIG_PATH"] = "/usr/share/alsa/alsa.conf:" + config.string();
  ASSERT_TRUE(pulse_.AddSink(sink).Ok());
  ProgramRun program;
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/auto", "/dp", "/in " + sink, "/log", folder_.string()}, env, StderrPath()));
  pid_t worker = 0;
  ASSERT_TRUE(WaitUntil([&] { return (worker = WorkerOf(program.Pid())) != 0; }, 10)) << program.Output();

  // The logger links no chromaprint; its worker maps it. (FFmpeg's libavformat, which
  // the stream input loads, brings chromaprint with it: then only the link is checked.)
  ASSERT_TRUE(WaitUntil([&] { return Maps(worker, "libchromaprint"); }, 5));
  const std::string needed = RunAndCapture({"readelf", "-d", QUILLOP_BINARY});
  EXPECT_NE(needed.find("NEEDED"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("libchromaprint"), std::string::npos) << needed;
  if (!Maps(program.Pid(), "libavformat")) {
    EXPECT_FALSE(Maps(program.Pid(), "libchromaprint"));
  }

  ASSERT_TRUE(pulse_.Play(programmeWav, sink).Ok());
  std::this_thread::sleep_for(26s);
  ASSERT_EQ(kill(worker, SIGKILL), 0);
  const std::string said =
      "The fingerprint worker has stopped (it was killed by signal 9 (Killed)); the fingerprints have a gap until it "
      "runs again";
  ASSERT_TRUE(program.WaitForOutput(said, 10)) << program.Output();
  pid_t second = 0;
  ASSERT_TRUE(WaitUntil([&] { return (second = WorkerOf(program.Pid())) != 0 && second != worker; }, 10))
      << program.Output();
  ASSERT_TRUE(pulse_.WaitForPlayback(80));
  std::this_thread::sleep_for(2s);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();
  const std::string output = program.Output();
  EXPECT_EQ(LogLines(output, said), 1) << output;
  EXPECT_EQ(LogLines(output, "The fingerprint worker runs again"), 1) << output;
  EXPECT_FALSE(ProcessAlive(second));

  // The fingerprints: one stream until the kill, a break, another after it.
  const fs::path day = folder_ / "audiolog" / "2024-03-07";
  std::ifstream in(day / fingerprint::kPrintFileName, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fingerprint::DecodedPrints prints = fingerprint::DecodePrints(bytes, "fingerprints.bin");
  EXPECT_TRUE(prints.notes.empty());
  ASSERT_FALSE(prints.frames.empty());
  std::vector<double> streamStarts;
  for (const fingerprint::PrintFrame& frame : prints.frames)
    if (!frame.continues) streamStarts.push_back(frame.time);
  ASSERT_EQ(streamStarts.size(), 2u) << output;
  const double gapEnd = streamStarts[1];
  double gapStart = 0;
  for (const fingerprint::PrintFrame& frame : prints.frames)
    if (frame.time < gapEnd) gapStart = frame.time + static_cast<double>(frame.items.size()) * 1365.0 / 11025.0;
  RecordProperty("fingerprint_gap_seconds", std::to_string(gapEnd - gapStart));
  EXPECT_GT(gapEnd - gapStart, 0.5);  // the worker's loss, and the second before it is started again
  EXPECT_LT(gapEnd - gapStart, 15.0);

  // Both airings found: the one before the kill, and the one after it.
  int status = -1;
  std::string errors;
  const std::string json = RunAndCapture({QUILLOP_FIND_BINARY, "--log", folder_.string(), "--json", jingleWav,
                                          "2024-03-07 13:00", "2024-03-07 14:00"},
                                         &status, &errors);
  ASSERT_EQ(status, 0) << errors;
  const std::vector<double> found = spots::Froms(json);
  ASSERT_EQ(found.size(), 2u) << json;
  EXPECT_LT(found[0], gapStart);
  EXPECT_GT(found[1], gapEnd);
  EXPECT_NEAR(found[1] - found[0], 34.0, 0.1) << json;
}

}  // namespace
