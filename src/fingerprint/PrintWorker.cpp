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
  std::uint8_t kind = 0;
  std::string payload;
  for (;;) {
    const platform::FrameReader::Status status = reader.Next(kind, payload);
    if (status == platform::FrameReader::Status::kEnd) break;
    std::string problem;
    if (status == platform::FrameReader::Status::kBroken) problem = reader.Problem();
    else if (kind == kLogFolderFrame) printing.SetLogFolder(payload);
    else if (!SinkCallReplay::IsSinkCall(kind)) problem = "a frame of unknown kind " + std::to_string(kind);
    else if (!replay.Replay(kind, payload, printing)) problem = "a damaged frame of kind " + std::to_string(kind);
    if (!problem.empty()) {
      printing.Close();
      reporter.Outcome(printing.TakeOutcome());
      std::fprintf(stderr, "%s: %s; ending\n", kWorkerName, problem.c_str());
      return 2;
    }
    reporter.Outcome(printing.TakeOutcome());
  }
  printing.Close();
  reporter.Outcome(printing.TakeOutcome());
  return 0;
}

}  // namespace fingerprint
