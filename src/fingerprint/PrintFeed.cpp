// The pipe is asked for a megabyte (six seconds of 44.1 kHz stereo), so a worker
// busy for a moment never holds the feed; one that takes nothing for 30 s is taken
// for hung and killed. While it waits, the fingerprints' queue keeps a minute of
// blocks and then drops, a gap in the fingerprints, never in the recording.
#include "fingerprint/PrintFeed.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "audio/BlockFrames.h"
#include "fingerprint/WorkerPipe.h"
#include "platform/FramedPipe.h"
#include "platform/Messages.h"
#include "platform/ProgramFolder.h"
#include "platform/ThreadPriority.h"

namespace fingerprint {
namespace {

// Sink calls become records gathered in batch_ and go to a child process in one write per batch.
// Ready() stands before every block: it starts the child when needed and puts the folder and
// format ahead of the audio. A failed write leads to Lost(), which collects the child, drops what
// was gathered and sets the time before which Ready() starts no other. Throughout, inputFd_ >= 0
// means that a worker is running.
constexpr int kPipeBytes = 1 << 20;
constexpr double kHungSeconds = 30;
constexpr double kClosingSeconds = 5;  // for the last batch at close
constexpr int kEndWaitMs = 10000;
constexpr double kMaxBackoff = 10;
constexpr double kSteadyRunSeconds = 60;  // a worker that ran this long starts the back-off afresh

// A steady clock, so setting the system's time neither stretches nor skips a back-off.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PrintFeed::PrintFeed(std::string program) : program_(std::move(program)) {}

PrintFeed::~PrintFeed() { Close(); }

void PrintFeed::SetLogFolder(const std::string& logFolder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  pendingFolder_ = logFolder;
}

void PrintFeed::Log(const std::string& line) { platform::DiagnosticLog().Write(line); }

// A running worker is accepted before closing_ is looked at, so closing stops new starts but not
// the feeding of the worker there is.
bool PrintFeed::Ready() {
  if (inputFd_ >= 0) return true;
  if (!haveFormat_ || closing_) return false;
  std::string folder;
  {
    // Copied under the lock and used outside it, so SetLogFolder() never waits for a process to
    // start.
    const std::lock_guard<std::mutex> lock(mutex_);
    folder = pendingFolder_;
  }
  if (folder.empty()) return false;
  const double now = SteadySeconds();
  if (now < nextStart_) return false;
  const std::string program = program_.empty() ? platform::FindProgram(kWorkerName, platform::ProgramFolder()) : program_;
  std::string problem;
  int readEnd = -1;
  if (program.empty()) {
    problem = std::string(kWorkerName) + " not found beside the program or on PATH";
  } else if (const platform::Result pipe = platform::CreatePipe(readEnd, inputFd_, kPipeBytes); !pipe.Ok()) {
    problem = pipe.text;
  } else {
    const platform::Result started = platform::StartChild(program, {}, readEnd, child_);
    // The worker must hold the only read end: with a copy open here, writing after its death would
    // fill the pipe instead of failing.
    platform::CloseDescriptor(readEnd);
    if (!started.Ok()) {
      problem = started.text;
      // A failed start must not leave inputFd_ set, or the next call would take a worker for
      // running.
      platform::CloseDescriptor(inputFd_);
    }
  }
  if (!problem.empty()) {
    if (problem != startProblem_) Log("The fingerprints cannot be made: the fingerprint worker cannot be started (" +
                                      problem + "); trying again");
    startProblem_ = problem;
    // The wait is set before it is doubled, so failures in a row wait 1, 2, 4, 8, then 10 s.
    nextStart_ = now + backoff_;
    backoff_ = std::min(2 * backoff_, kMaxBackoff);
    return false;
  }
  if (lostSinceRun_ || !startProblem_.empty()) Log("The fingerprint worker runs again");
  startProblem_.clear();
  lostSinceRun_ = false;
  workerPid_ = child_.pid;
  startedAt_ = now;
  folder_ = folder;
  // The folder goes first because Printing takes it up in its Begin(); sent after kBegin, it would
  // not count until the next stream.
  Append(kLogFolderFrame, folder_);
  Append(SinkCall::kBegin, FormatPayload(format_));
  return true;
}

void PrintFeed::Append(std::uint32_t kind, const std::string& payload) { batch_ += platform::FrameBytes(kind, payload); }

void PrintFeed::Append(SinkCall call, const std::string& payload) { Append(static_cast<std::uint32_t>(call), payload); }

void PrintFeed::Begin(const AudioFormat& format) {
  if (!named_) {
    platform::NameThisThread("quillop-prints");  // the queue's thread, in top -H and the benchmark
    named_ = true;
  }
  // Kept even if no worker can start now: a later Take() may start one, and Ready() then announces
  // this format.
  format_ = format;
  haveFormat_ = true;
  // Noted before Ready(), which may start a worker and append kBegin itself; without this the
  // fresh worker would get it twice.
  const bool running = inputFd_ >= 0;
  if (!Ready()) return;
  if (!running) return;  // a fresh worker has been told already
  std::string folder;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    folder = pendingFolder_;
  }
  if (folder != folder_) {
    folder_ = folder;
    Append(kLogFolderFrame, folder_);
  }
  Append(SinkCall::kBegin, FormatPayload(format));
}

void PrintFeed::Gap(const AudioLoss& loss) {
  if (inputFd_ >= 0) Append(SinkCall::kGap, LossPayload(loss));
}

// Returns true whether or not the block was sent; without a worker it is simply lost to the
// fingerprints.
bool PrintFeed::Take(const AudioBlock& block) {
  if (block.Frames() <= 0 || !Ready()) return true;
  Append(SinkCall::kBlock, BlockPayload(block));
  batchFrames_ += block.Frames();
  // Blocks are never split, so a batch can run past a second: at 44100 Hz, blocks of 4096 frames
  // go out after the eleventh, at 45056 frames.
  if (batchFrames_ >= static_cast<std::int64_t>(block.format.rate)) Send();
  return true;
}

void PrintFeed::End() {
  if (inputFd_ < 0) return;
  Append(SinkCall::kEnd, {});
  Send();
}

void PrintFeed::Send() {
  batchFrames_ = 0;
  if (inputFd_ < 0 || batch_.empty()) {
    batch_.clear();
    return;
  }
  std::size_t written = 0;
  // The wait limit reads closing_ each time it is asked, so Hurry() on another thread also
  // shortens a write already waiting.
  const platform::Result result = platform::WriteBatch(
      inputFd_, batch_, child_.pidFd,
      [this](double waited) { return waited > kHungSeconds || (closing_ && waited > kClosingSeconds); }, written);
  // Dropped after a failure too: part of it may have gone out, and the rest could start in the
  // middle of a record.
  batch_.clear();
  ReadReports();
  // Only a timeout asks for a kill, since that worker may still be alive and stuck.
  if (!result.Ok()) Lost(result.text, result.code == ETIMEDOUT);
}

void PrintFeed::ReadReports() {
  platform::DrainAvailable(child_.outputFd, reports_, 1 << 16);
  // Only whole lines are taken; an unfinished one stays in reports_ until a later read completes
  // it.
  for (std::size_t end = reports_.find('\n'); end != std::string::npos; end = reports_.find('\n')) {
    const std::string line = reports_.substr(0, end);
    reports_.erase(0, end + 1);
    std::optional<std::string> outcome;
    if (line == kWrittenReport) outcome = std::string();
    else if (line.rfind(kFailedReport, 0) == 0) outcome = line.substr(std::string(kFailedReport).size());
    else if (!line.empty()) Log("The fingerprint worker says: " + line);
    if (outcome) {
      const std::lock_guard<std::mutex> lock(mutex_);
      // A newer outcome replaces one not yet taken, so TakeOutcome() gives the latest, not a
      // history.
      outcome_ = outcome;
    }
  }
}

void PrintFeed::Lost(const std::string& why, bool kill) {
  // A pid of 0 would make kill() signal the caller's whole process group.
  if (kill && child_.pid > 0) ::kill(child_.pid, SIGKILL);
  // Closed before the wait, so a worker still reading sees the end of its input and can finish by
  // itself.
  platform::CloseDescriptor(inputFd_);
  platform::ChildExit exit;
  bool ended = platform::WaitChild(child_.pid, child_.pidFd, 2000, exit);
  if (!ended) {
    ::kill(child_.pid, SIGKILL);
    ended = platform::WaitChild(child_.pid, child_.pidFd, 2000, exit);
  }
  // Read after the wait, to catch the worker's last words, and before outputFd is closed below.
  ReadReports();
  std::string said = reports_;
  reports_.clear();
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  const std::string how = ended ? "it " + platform::EndedHow(exit) : why;
  Log("The fingerprint worker has stopped (" + (kill ? why + "; " : std::string()) + how +
      (said.empty() ? std::string() : ": " + said) + "); the fingerprints have a gap until it runs again");
  platform::CloseDescriptor(child_.outputFd);
  platform::CloseDescriptor(child_.pidFd);
  child_ = {};
  workerPid_ = 0;
  batch_.clear();
  batchFrames_ = 0;
  lostSinceRun_ = true;
  const double now = SteadySeconds();
  // Starting is not enough to reset the wait: a worker that keeps dying after 5 s waits longer
  // each time, while one that ran 90 s is restarted after 1 s.
  if (now - startedAt_ >= kSteadyRunSeconds) backoff_ = 1;
  nextStart_ = now + backoff_;
  backoff_ = std::min(2 * backoff_, kMaxBackoff);
}

void PrintFeed::Close() {
  if (closed_) return;
  closed_ = true;
  // Set before Send(), so the last write gets the 5 s limit and Ready() starts no further worker.
  closing_ = true;
  Send();
  // Also the way out when Send() has just failed: Lost() has then collected the child already.
  if (inputFd_ < 0) return;
  // This end of input is what makes RunPrintWorker() leave its loop; waiting first would just use
  // up the 10 s.
  platform::CloseDescriptor(inputFd_);
  platform::ChildExit exit;
  if (!platform::WaitChild(child_.pid, child_.pidFd, kEndWaitMs, exit)) {
    Log("The fingerprint worker did not end within 10 s of its input; killed");
    ::kill(child_.pid, SIGKILL);
    platform::WaitChild(child_.pid, child_.pidFd, 2000, exit);
  } else if (!exit.normal || exit.code != 0) {
    Log("The fingerprint worker " + platform::EndedHow(exit) + " at the end");
  }
  // The worker reports its last write as it ends, so this read lets TakeOutcome() still return it
  // after Close().
  ReadReports();
  if (!reports_.empty()) Log("The fingerprint worker says: " + reports_);
  platform::CloseDescriptor(child_.outputFd);
  platform::CloseDescriptor(child_.pidFd);
  child_ = {};
  workerPid_ = 0;
}

std::optional<std::string> PrintFeed::TakeOutcome() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(outcome_, std::nullopt);
}

}  // namespace fingerprint
