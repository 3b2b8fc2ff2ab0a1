// The logger's side of the fingerprint worker: a sink (on the thread of the
// fingerprints' queue, never the capture's) that starts quillop-fingerprint with the
// first stream and feeds it the capture stream through a pipe, in batches of about a
// second of audio so that the worker wakes rarely. A worker that dies or hangs is
// started again after 1 s, then after twice as long each time, at most every 10 s;
// what it missed is a gap in the fingerprints, said once in the log. At the end the
// worker's input is closed and its exit waited for.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "audio/AudioBlock.h"
#include "audio/BlockFrames.h"
#include "platform/ChildProcess.h"

namespace fingerprint {

class PrintFeed final : public AudioSink {
 public:
  // `program`: the worker's executable; empty: quillop-fingerprint beside the
  // logger, else on PATH.
  explicit PrintFeed(std::string program = {});
  ~PrintFeed() override;
  PrintFeed(const PrintFeed&) = delete;
  PrintFeed& operator=(const PrintFeed&) = delete;

  // Any thread; taken at the next Begin.
  void SetLogFolder(const std::string& logFolder);
  void Begin(const AudioFormat& format) override;
  void Gap(const AudioLoss& loss) override;
  bool Take(const AudioBlock& block) override;
  void End() override;
  // From now on a batch the worker does not take within 5 s is given up and no
  // worker is started again (the logger is closing). Any thread.
  void Hurry() { closing_ = true; }
  // Sends what is gathered, closes the worker's input and waits for it to end (it
  // writes its last frames then), at most 10 s before it is killed.
  void Close();
  // How the worker's last write of fingerprints.bin went since the last call (as
  // PrintWriter::TakeLastOutcome). Any thread.
  std::optional<std::string> TakeOutcome();
  // The running worker's process, 0 when none (tests).
  pid_t WorkerPid() const { return workerPid_.load(); }

 private:
  // Starts the worker when none runs and its back-off has passed; a fresh worker
  // is first told the folder and the format.
  bool Ready();
  void Append(SinkCall call, const std::string& payload);
  void Append(std::uint32_t kind, const std::string& payload);
  void Send();
  void ReadReports();
  void Lost(const std::string& why, bool kill);
  void Log(const std::string& line);

  std::string program_;
  std::mutex mutex_;  // guards pendingFolder_ and outcome_
  std::string pendingFolder_;
  std::optional<std::string> outcome_;

  // The feeding thread's own.
  std::string folder_;  // told to the running worker
  AudioFormat format_;
  bool haveFormat_ = false;
  std::string batch_;
  std::int64_t batchFrames_ = 0;
  platform::StartedChild child_;
  int inputFd_ = -1;  // the write end of the worker's standard input
  std::atomic<pid_t> workerPid_{0};
  std::atomic<bool> closing_{false};
  bool closed_ = false;
  bool named_ = false;
  double startedAt_ = 0;
  double nextStart_ = 0;
  double backoff_ = 1;
  bool lostSinceRun_ = false;
  std::string startProblem_;  // said once until a worker runs
  std::string reports_;       // the worker's output not yet read as lines
};

}  // namespace fingerprint
