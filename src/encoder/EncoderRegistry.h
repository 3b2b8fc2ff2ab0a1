// Inside the encoder: the registry of lame processes that the encoder's files
// share. Encoder.cpp starts, stops and reaps them (their lifetimes and alerts),
// EncoderFeed.cpp feeds their pipes with back-pressure, OutputFolder.cpp makes
// their day folders and picks free names; RecordingJournal tells their stories.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoder/Encoder.h"
#include "encoder/RecordingJournal.h"
#include "encoder/SyncWorker.h"
#include "platform/ChildProcess.h"

namespace encoder {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kOutputTailBytes = 400;
// A stopped encoder's queued input is fed on for at most this long.
constexpr auto kStoppedFlushLimit = std::chrono::seconds(5);
constexpr std::size_t kFinishedKept = 64;

struct EncoderProcess {
  pid_t pid = 0;
  int pidFd = -1;
  int outputFd = -1;
  int writeFd = -1;  // our end of its input, until the input is closed
  bool inputStopped = false;
  std::string pending;  // bytes accepted for the encoder but not yet in the pipe
  std::size_t pendingOffset = 0;
  std::size_t undelivered = 0;  // bytes accepted from the caller that never reached it
  std::uint64_t fed = 0;        // bytes that reached it
  std::uint64_t refused = 0;    // bytes offered to it that could not be accepted
  SteadyClock::time_point flushDeadline{};
  std::string outputPath;
  std::string outputTail;  // the last bytes it printed
  // Its story in the journal (0: ended in the start check, none to tell), the
  // bytes of one frame it is fed and why it ended (the first stop's reason).
  int journalId = 0;
  std::uint32_t frameBytes = 0;
  std::optional<EndReason> endReason;
  std::size_t PendingBytes() const { return pending.size() - pendingOffset; }
};

// Every encoder not yet reaped, and which of them was started last.
struct EncoderRegistry {
  std::vector<std::unique_ptr<EncoderProcess>> encoders;
  EncoderProcess* current = nullptr;
  std::string programOverride;
  int startupCheckMs = 100;
  std::string lastOutputPath;
  // Why the last start failed: retried every tick, the same reason is noted once.
  std::string lastStartFailure;
  std::string lastEnd;  // how the encoder reaped last ended, with the cause it printed
  // After lame failed to start or ended at once, it is started again no sooner
  // than this (the clock's steady seconds); the wait doubles from one second up
  // to ten and is cleared by a start that runs.
  double startRetryAt = 0;
  double startRetryWait = 0;
  std::optional<SteadyClock::time_point> lastService;  // when the encoders were last serviced
  std::deque<FinishedRecording> finished;              // reaped since the tick last took them
  // The durability thread, started with the first recording and ended at exit.
  std::unique_ptr<SyncWorker> syncs;
  platform::FileSync* syncOverride = nullptr;
  std::chrono::milliseconds syncInterval = SyncWorker::kDefaultInterval;
  // The recordings' journal, a sink of the capture stream after the encoder.
  RecordingJournal journal;
  // Writing is on and no block of audio has come yet: why it was asked for, and
  // when (the local clock, for the name, and the steady seconds).
  struct Awaited {
    StartReason why = StartReason::kMode;
    double askedAt = 0;
    double steadyAt = 0;
  };
  std::optional<Awaited> awaited;
};

EncoderRegistry& Registry();


// The sync seam in force (a test's, else the real one) and the durability
// thread, started on first use.
platform::FileSync& FileSyncInForce();
SyncWorker& Syncs();


// The pipe (EncoderFeed.cpp): moves queued bytes into the pipe as far as it takes
// them (false on a write error); drops what is queued and closes the input; ends
// the input once what is queued is fed (bounded); whether an encoder owns the
// descriptor; and closing our copies of the current pipe after a failed start.
bool Flush(EncoderProcess& encoder);
void DropInput(EncoderProcess& encoder);
void RetireInput(EncoderProcess& encoder);
bool OwnedByAnEncoder(int fd);
void ReleasePipe();

// The files (OutputFolder.cpp): makes sure `folder` (ending with "/") is a folder,
// creating it when missing; whether a name is taken by a file or a running
// encoder; the encoder program to run (empty: none found).
bool EnsureFolder(const std::string& folder);
// A day folder lame can't create a file in (read-only, no permission) would only
// see it end at once, retry after retry: the folder is what fails, and is said.
bool FolderWritable(const std::string& folder);
bool NameTaken(const std::string& path);
std::string EncoderProgram();

}  // namespace encoder
