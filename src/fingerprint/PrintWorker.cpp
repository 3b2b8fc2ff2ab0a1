// The outcome is reported only when it changes, so a healthy worker says nothing.
#include "fingerprint/PrintWorker.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "audio/BlockFrames.h"
#include "fingerprint/Printing.h"
#include "fingerprint/WorkerPipe.h"
#include "platform/FramedPipe.h"

namespace fingerprint {
namespace {

// Records are read from the pipe one at a time; the folder goes straight to Printing, the sink
// calls through the replay. After each one Printing's outcome is offered to Reporter, which passes
// on changes. Both ways out close Printing before the last report, because closing can still write
// a frame.
constexpr int kWaitMs = 3600 * 1000;  // the input is waited for as long as it stays open

// A short write goes on where it stopped.
void WriteLine(int fd, std::string line) {
  line += '\n';
  std::size_t at = 0;
  while (at < line.size()) {
    const ssize_t put = write(fd, line.data() + at, line.size() - at);
    if (put > 0) at += static_cast<std::size_t>(put);
    else if (put < 0 && errno == EINTR) continue;
    else return;  // the logger has gone; the file is still written
  }
}

class Reporter {
 public:
  explicit Reporter(int fd) : fd_(fd) {}
  // For success, failure X, X again, success, two lines go out: the first X and the last success.
  // A first failure is reported, since last_ starts as success.
  void Outcome(const std::optional<std::string>& outcome) {
    if (!outcome || outcome == last_) return;
    last_ = outcome;
    WriteLine(fd_, outcome->empty() ? std::string(kWrittenReport) : kFailedReport + *outcome);
  }

 private:
  int fd_;
  std::optional<std::string> last_ = std::string();  // a first success says nothing
};

}  // namespace

int RunPrintWorker(int inFd, int outFd) {
  Printing printing;
  Reporter reporter(outFd);
  platform::FrameReader reader(inFd);
  SinkCallReplay replay;
  platform::Frame frame;
  for (;;) {
    const platform::FrameReader::Got got = reader.Next(frame, kWaitMs);
    if (got == platform::FrameReader::Got::kTimeout) continue;
    if (got == platform::FrameReader::Got::kEnd) break;
    std::string problem;
    if (got != platform::FrameReader::Got::kFrame) problem = "a broken record (a read error, or one of more than 8 MB)";
    else if (frame.kind == kLogFolderFrame) printing.SetLogFolder(frame.bytes);
    else if (!SinkCallReplay::IsSinkCall(frame.kind)) problem = "a record of unknown kind " + std::to_string(frame.kind);
    else if (!replay.Replay(frame.kind, frame.bytes, printing)) problem = "a damaged record of kind " + std::to_string(frame.kind);
    // Reading ends at the first bad record, but what Printing has gathered until then is still
    // written and reported.
    if (!problem.empty()) {
      printing.Close();
      reporter.Outcome(printing.TakeOutcome());
      std::fprintf(stderr, "%s: %s; ending\n", kWorkerName, problem.c_str());
      return 2;
    }
    reporter.Outcome(printing.TakeOutcome());
  }
  // Returning 0 after this lets PrintFeed::Close() pass without a log line.
  printing.Close();
  reporter.Outcome(printing.TakeOutcome());
  return 0;
}

}  // namespace fingerprint
