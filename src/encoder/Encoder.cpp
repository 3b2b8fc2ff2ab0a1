// Starting, feeding, watching and stopping the lame encoder processes.
// The encoder started last is the current one; stopped encoders stay on the list
// until they have completed their file and been reaped. Nothing here ever waits
// on an encoder except the short start check and the bounded wait at exit.
#include "encoder/Encoder.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>

#include "alerts/Alerts.h"
#include "encoder/JournalKeeper.h"
#include "encoder/SyncWorker.h"
#include "journal/Journal.h"
#include "platform/ChildProcess.h"
#include "platform/ProgramFolder.h"
#include "platform/Seams.h"
#include "storage/PathTest.h"
#include "storage/RecordingNames.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kOutputTailBytes = 400;
// Less room than this on the log disk and lame could only fail after its first
// frames, leaving one more empty file behind on every retry.
constexpr std::int64_t kLeastFreeBytes = std::int64_t{64} * 1024;
// A stopped encoder's queued input is fed on for at most this long.
constexpr auto kStoppedFlushLimit = std::chrono::seconds(5);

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
  // Its story in the journal: the format it was started with, when its first
  // sample was captured, the frames accepted for it and the frames lost inside it.
  bool recording = false;  // past the start check: a recording the journal tells of
  std::uint32_t rate = 0;
  int channels = 0;
  int bitRate = 0;
  std::uint32_t frameBytes = 0;
  StartReason startReason = StartReason::kMode;
  std::optional<EndReason> endReason;  // the first stop's
  double startedAt = 0;                // the real clock at the start, for a recording that never got audio
  bool startJournaled = false;
  double firstSampleAt = 0;
  std::int64_t acceptedFrames = 0;
  std::int64_t lostFrames = 0;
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
  std::optional<SteadyClock::time_point> lastService;  // when the encoders were last serviced
  std::deque<FinishedRecording> finished;              // reaped since the tick last took them
  // The durability thread, started with the first recording and ended at exit.
  std::unique_ptr<SyncWorker> syncs;
  platform::FileSync* syncOverride = nullptr;
  std::chrono::milliseconds syncInterval = SyncWorker::kDefaultInterval;
  // The journal thread, started with the first line and ended at exit.
  std::unique_ptr<JournalKeeper> journal;
  bool journalFailureNoted = false;  // until a line is written again
};

EncoderRegistry& Registry() {
  static EncoderRegistry registry;
  return registry;
}

constexpr std::size_t kFinishedKept = 64;

platform::FileSync& FileSyncInForce() {
  const EncoderRegistry& registry = Registry();
  return registry.syncOverride != nullptr ? *registry.syncOverride : platform::RealFileSync();
}

SyncWorker& Syncs() {
  EncoderRegistry& registry = Registry();
  if (!registry.syncs) registry.syncs = std::make_unique<SyncWorker>(FileSyncInForce(), registry.syncInterval);
  return *registry.syncs;
}

// The journal is synced at the recording's interval, through the same seam.
JournalKeeper& Journal() {
  EncoderRegistry& registry = Registry();
  if (!registry.journal) registry.journal = std::make_unique<JournalKeeper>(FileSyncInForce(), registry.syncInterval);
  return *registry.journal;
}

// A line of this recording for the journal.tsv beside its file (in the file's
// own day folder, also when the recording runs past midnight).
void Journalize(const EncoderProcess& encoder, journal::Event event) {
  const std::size_t slash = encoder.outputPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : encoder.outputPath.substr(0, slash + 1);
  event.file = encoder.outputPath.substr(slash == std::string::npos ? 0 : slash + 1);
  Journal().Append(folder + names::kJournalFileName, std::move(event));
}

void JournalizeStart(EncoderProcess& encoder, double firstSampleAt) {
  encoder.startJournaled = true;
  encoder.firstSampleAt = firstSampleAt;
  journal::Event start;
  start.kind = journal::EventKind::Start;
  start.time = firstSampleAt;
  start.sampleRate = encoder.rate;
  start.channels = encoder.channels;
  start.bitRate = encoder.bitRate;
  start.reason = JournalText(encoder.startReason);
  Journalize(encoder, std::move(start));
}

// The end of a recording: the frames that reached lame, ending at the clock time
// its first sample and those frames and its losses give.
void JournalizeEnd(EncoderProcess& encoder, bool failed) {
  if (!encoder.recording) return;  // ended in the start check: no recording to tell of
  if (!encoder.startJournaled) JournalizeStart(encoder, encoder.startedAt);
  const std::int64_t frames = encoder.frameBytes > 0 ? static_cast<std::int64_t>(encoder.fed / encoder.frameBytes) : 0;
  journal::Event end;
  end.kind = journal::EventKind::End;
  end.frames = frames;
  end.time = encoder.firstSampleAt + static_cast<double>(frames + encoder.lostFrames) / encoder.rate;
  end.reason = JournalText(failed || !encoder.endReason ? EndReason::kEncoderFailed : *encoder.endReason);
  Journalize(encoder, std::move(end));
}

// One buffer on its way to the current encoder: its first dates the recording's
// start, and a later one that came too late after the one before tells of a loss.
void JournalizeBuffer(EncoderProcess& encoder, std::int64_t frames, const CaptureMark& mark) {
  if (!encoder.startJournaled) {
    if (mark.firstSampleAt <= 0) {
      JournalizeStart(encoder, platform::RealNow() - static_cast<double>(frames) / encoder.rate);
    } else if (mark.settled) {
      // Back from this buffer by the frames before it in this recording.
      JournalizeStart(encoder, mark.firstSampleAt - static_cast<double>(encoder.acceptedFrames) / encoder.rate);
    }
    return;  // audio lost before the start is dated is none of this recording's
  }
  if (mark.missingFrames <= 0) return;
  journal::Event loss;
  loss.kind = journal::EventKind::Loss;
  const std::int64_t at = std::max<std::int64_t>(0, encoder.acceptedFrames - mark.missingBackFrames);
  loss.time = encoder.firstSampleAt + static_cast<double>(at + encoder.lostFrames) / encoder.rate;
  loss.offsetFrames = at;
  loss.lengthFrames = mark.missingFrames;
  loss.reason = mark.afterFullRing ? "overrun" : "gap";
  encoder.lostFrames += mark.missingFrames;
  Journalize(encoder, std::move(loss));
}

std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    const bool blank = c == '\r' || c == '\n' || c == '\t';
    if (blank || c == ' ') {
      if (!line.empty() && line.back() != ' ') line.push_back(' ');
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      line.push_back(c);
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Moves queued bytes into the pipe as far as it takes them. False on a write error.
bool Flush(EncoderProcess& encoder) {
  while (encoder.writeFd >= 0 && encoder.PendingBytes() > 0) {
    const ssize_t put = write(encoder.writeFd, encoder.pending.data() + encoder.pendingOffset, encoder.PendingBytes());
    if (put > 0) {
      encoder.pendingOffset += static_cast<std::size_t>(put);
      encoder.fed += static_cast<std::uint64_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && platform::WouldBlock(errno)) break;
    return false;
  }
  if (encoder.pendingOffset > 0 && encoder.pendingOffset * 2 >= encoder.pending.size()) {
    encoder.pending.erase(0, encoder.pendingOffset);
    encoder.pendingOffset = 0;
  }
  return true;
}

void DropInput(EncoderProcess& encoder) {
  platform::CloseDescriptor(encoder.writeFd);
  encoder.undelivered += encoder.PendingBytes();
  encoder.pending.clear();
  encoder.pendingOffset = 0;
}

// Releases everything of an encoder that has ended and reports an abnormal end
// (or any end, when `alwaysReport`) in one line with the tail of what it printed.
void Finish(EncoderProcess* encoder, const platform::ChildExit& exit, bool alwaysReport) {
  EncoderRegistry& registry = Registry();
  platform::DrainAvailable(encoder->outputFd, encoder->outputTail, kOutputTailBytes);
  DropInput(*encoder);
  const bool failed = !exit.normal || exit.code != 0 || encoder->undelivered > 0;
  const std::string how = exit.normal ? "exit status " + std::to_string(exit.code)
                                      : (exit.code != 0 ? "signal " + std::to_string(exit.code) : "an unknown status");
  const std::string said = OneLine(encoder->outputTail);
  if (failed || alwaysReport) {
    std::string line = "lame ended with " + how + " writing " + encoder->outputPath;
    if (encoder->undelivered > 0)
      line += " (" + std::to_string(encoder->undelivered) + " bytes of input not delivered)";
    if (!said.empty()) line += ": " + said;
    platform::Note(line);
    alerts::OnEncoderFailed(line);
  }
  FinishedRecording record;
  record.outputPath = encoder->outputPath;
  record.endedNormally = !failed;
  record.exitText = failed && !said.empty() ? how + ": " + said : how;
  record.bytesFed = encoder->fed;
  record.bytesDropped = encoder->undelivered + encoder->refused;
  JournalizeEnd(*encoder, failed);
  if (registry.finished.size() >= kFinishedKept) registry.finished.pop_front();
  registry.finished.push_back(std::move(record));
  // The file is complete: one last sync, on the durability thread.
  Syncs().Completed(encoder->outputPath);
  if (!failed) alerts::OnFileDone(encoder->outputPath);
  platform::CloseDescriptor(encoder->outputFd);
  platform::CloseDescriptor(encoder->pidFd);
  if (registry.current == encoder) registry.current = nullptr;
  auto& list = registry.encoders;
  list.erase(std::remove_if(list.begin(), list.end(), [encoder](const auto& e) { return e.get() == encoder; }),
             list.end());
}

bool OwnedByAnEncoder(int fd) {
  for (const auto& encoder : Registry().encoders)
    if (encoder->writeFd == fd) return true;
  return false;
}

// 0 when the descriptor closed, else the errno.
int CloseResult(int fd) { return close(fd) == 0 ? 0 : errno; }

// Closes our copies of the current pipe (the write end only when no encoder
// record owns it), so a failed start leaves nothing open.
void ReleasePipe() {
  if (Record.WritePipe != 0) {
    if (!OwnedByAnEncoder(Record.WritePipe)) Record.LastResult = CloseResult(Record.WritePipe);
    Record.WritePipe = 0;
  }
  if (Record.ReadPipe != 0) {
    Record.LastResult = CloseResult(Record.ReadPipe);
    Record.ReadPipe = 0;
  }
}

// Ends an encoder's input: at once when nothing is queued, else once ReapEncoders
// has fed the queue on (bounded), so the end of a recording is not cut off.
void RetireInput(EncoderProcess& encoder) {
  if (encoder.writeFd < 0 || encoder.inputStopped) return;
  const bool healthy = Flush(encoder);
  if (!healthy || encoder.PendingBytes() == 0) {
    DropInput(encoder);
  } else {
    encoder.inputStopped = true;
    encoder.flushDeadline = SteadyClock::now() + kStoppedFlushLimit;
  }
}

// Makes sure `folder` (ending with "/") is a folder, creating it when missing.
bool EnsureFolder(const std::string& folder) {
  std::string bare = folder;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (PathExists(folder) != kFalse && IsFolder(bare)) return true;
  if (mkdir(bare.c_str(), 0777) == 0) {
    Record.LastResult = 0;
    return true;
  }
  const int error = errno;
  Record.LastResult = error;
  if (error == EEXIST && IsFolder(bare)) return true;
  platform::ShowMessage("Can't create folder " + bare + ": " + platform::ErrorText(error == EEXIST ? ENOTDIR : error));
  return false;
}

bool NameTaken(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) return true;
  for (const auto& encoder : Registry().encoders)
    if (encoder->outputPath == path) return true;
  return false;
}

std::string EncoderProgram() {
  const std::string& chosen = Registry().programOverride;
  if (!chosen.empty()) return chosen;
  return platform::FindProgram("lame", platform::ProgramFolder());
}

// A journal that cannot be written is noted once, and again only after it has
// been written in between.
void NoteJournalOutcome() {
  EncoderRegistry& registry = Registry();
  if (!registry.journal) return;
  const std::optional<std::string> outcome = registry.journal->TakeLastOutcome();
  if (!outcome) return;
  if (!outcome->empty() && !registry.journalFailureNoted)
    platform::Note("The recording journal cannot be written (" + *outcome + "); recording goes on");
  registry.journalFailureNoted = !outcome->empty();
}

// Ends the durability thread after the last syncs of the completed files, and
// the journal's writer after its last lines; the next recording starts new ones.
void StopSyncs() {
  EncoderRegistry& registry = Registry();
  registry.syncs.reset();
  if (registry.journal) registry.journal->Stop();
  NoteJournalOutcome();
  registry.journal.reset();
}

// Feeds, watches and reaps every encoder once, without waiting.
void ServiceEncoders() {
  EncoderRegistry& registry = Registry();
  // Finish() edits the list, so walk a copy of the pointers.
  std::vector<EncoderProcess*> all;
  for (const auto& encoder : registry.encoders) all.push_back(encoder.get());
  const auto now = SteadyClock::now();
  NoteJournalOutcome();

  for (EncoderProcess* encoder : all) {
    if (!platform::DrainAvailable(encoder->outputFd, encoder->outputTail, kOutputTailBytes))
      platform::CloseDescriptor(encoder->outputFd);  // it closed its output; nothing more to read
    if (encoder->writeFd >= 0) {
      const bool healthy = Flush(*encoder);
      if (encoder->inputStopped) {
        // Closing the input lets it complete the file; what could not be fed
        // in time is counted and reported when it ends.
        if (!healthy || encoder->PendingBytes() == 0 || now >= encoder->flushDeadline) DropInput(*encoder);
      }
    }
    platform::ChildExit exit;
    if (platform::ChildEnded(encoder->pid, exit)) Finish(encoder, exit, false);
  }
}

}  // namespace

const char* JournalText(StartReason why) {
  switch (why) {
    case StartReason::kStart:
      return "start";
    case StartReason::kSplit:
      return "split";
    case StartReason::kSound:
      return "sound";
    case StartReason::kWindow:
      return "window";
    case StartReason::kMode:
      return "mode";
  }
  return "mode";
}

const char* JournalText(EndReason why) {
  switch (why) {
    case EndReason::kSplit:
      return "split";
    case EndReason::kSilence:
      return "silence";
    case EndReason::kWindow:
      return "window";
    case EndReason::kMode:
      return "mode";
    case EndReason::kLowSpace:
      return "low-space";
    case EndReason::kEncoderFailed:
      return "encoder-failed";
    case EndReason::kStop:
      return "stop";
  }
  return "stop";
}

Flag StartWriting(StartReason why) {
  if (Record.Writing != kFalse) return kTrue;
  if (Record.Capturing == kFalse) return kFalse;
  EncoderRegistry& registry = Registry();
  StopWriting();      // nothing of an earlier recording may stay open
  ServiceEncoders();  // an encoder that has finished no longer holds its name

  const conv::LocalDateTime start = conv::FromSerial(platform::Now());
  const std::string dateText = names::DayFolderName(start);

  if (!EnsureFolder(Record.LogFolder)) return kFalse;
  const std::string dayFolder = Record.LogFolder + dateText + "/";
  if (!EnsureFolder(dayFolder)) return kFalse;
  const std::int64_t room = platform::Current().disk->AvailableBytes(dayFolder);
  if (room >= 0 && room < kLeastFreeBytes) {
    platform::ShowMessage("Can't write in folder " + dayFolder.substr(0, dayFolder.size() - 1) + ": " + platform::ErrorText(ENOSPC));
    alerts::OnDiskFull(dayFolder.substr(0, dayFolder.size() - 1));
    return kFalse;
  }

  // No file may have the name, and no running encoder may be writing it.
  const std::string outputPath = FreeOutputPath(dayFolder, start, NameTaken);
  registry.lastOutputPath = outputPath;
  const std::vector<std::string> arguments = EncoderArguments(
      start, Record.WaveFormat.nChannels, Record.WaveFormat.nSamplesPerSec, Record.BitRate, outputPath);

  int readEnd = -1;
  int writeEnd = -1;
  // A pipe of about a second of audio: the pipe is filled only when the tick
  // runs, so a smaller one would let lame take little more than real time, and
  // the backlog after a hold-up of the logger could never be caught up.
  const int pipeBytes = std::max<int>(Record.BufferBytes, static_cast<int>(Record.WaveFormat.nAvgBytesPerSec));
  const platform::Result piped = platform::CreatePipe(readEnd, writeEnd, pipeBytes);
  Record.LastResult = piped.code;
  if (!piped.Ok()) {
    platform::Note(piped.text);
    platform::ShowMessage("CreatePipe failed");
    return kFalse;
  }
  Record.ReadPipe = readEnd;
  Record.WritePipe = writeEnd;

  const std::string program = EncoderProgram();
  platform::StartedChild child;
  platform::Result started = program.empty()
                                 ? platform::Result::Failure(ENOENT, "lame: not found beside the program or on PATH")
                                 : platform::StartChild(program, arguments, readEnd, child);
  Record.LastResult = started.code;
  if (!started.Ok()) {
    if (started.text != registry.lastStartFailure) platform::Note("Can't start the encoder: " + started.text);
    registry.lastStartFailure = started.text;
    platform::ShowMessage("Error starting lame");
    alerts::OnEncoderFailed("Error starting lame: " + started.text);
    ReleasePipe();
    Record.LastResult = started.code;
    return kFalse;
  }

  registry.lastStartFailure.clear();
  auto encoder = std::make_unique<EncoderProcess>();
  encoder->pid = child.pid;
  encoder->pidFd = child.pidFd;
  encoder->outputFd = child.outputFd;
  encoder->writeFd = writeEnd;
  encoder->outputPath = outputPath;
  encoder->rate = Record.WaveFormat.nSamplesPerSec;
  encoder->channels = Record.WaveFormat.nChannels;
  encoder->bitRate = Record.BitRate;
  encoder->frameBytes = Record.WaveFormat.nBlockAlign != 0
                            ? Record.WaveFormat.nBlockAlign
                            : static_cast<std::uint32_t>(2 * Record.WaveFormat.nChannels);
  encoder->startReason = why;
  encoder->startedAt = platform::RealNow();
  EncoderProcess* launched = encoder.get();
  registry.encoders.push_back(std::move(encoder));
  registry.current = launched;

  // An encoder that cannot run (bad arguments, unwritable file, wrong program)
  // ends within milliseconds; one that is still there after the check is taken as running.
  platform::ChildExit exit;
  if (platform::WaitChild(child.pid, child.pidFd, registry.startupCheckMs, exit)) {
    Record.WritePipe = 0;  // Finish closes the write end it owns
    Finish(launched, exit, true);
    ReleasePipe();
    Record.LastResult = -1;  // it started, then ended at once: no call failed, no errno
    platform::ShowMessage("Can't find lame at startup");
    alerts::OnEncoderFailed("lame ended at once writing " + outputPath);
    return kFalse;
  }
  launched->recording = launched->rate > 0 && launched->frameBytes > 0;
  Syncs().Follow(outputPath);
  Record.Writing = kTrue;
  alerts::OnWritingStarted(outputPath);
  return kTrue;
}

void StopWriting(EndReason why) {
  Record.Writing = kFalse;
  for (const auto& encoder : Registry().encoders) {
    if (encoder->writeFd >= 0 && !encoder->inputStopped && !encoder->endReason) encoder->endReason = why;
  }
  const int writeEnd = Record.WritePipe;
  const bool owned = writeEnd != 0 && OwnedByAnEncoder(writeEnd);
  // Only the current encoder can still have open input; closing every one also
  // covers a state reset that forgot the pipe.
  for (const auto& encoder : Registry().encoders) RetireInput(*encoder);
  if (owned) Record.WritePipe = 0;
  ReleasePipe();
}

Flag EncoderAlive() {
  EncoderProcess* current = Registry().current;
  if (current == nullptr) return kFalse;
  platform::ChildExit exit;
  if (platform::ChildEnded(current->pid, exit)) {
    if (Record.WritePipe == current->writeFd) Record.WritePipe = 0;
    Finish(current, exit, false);
    return kFalse;
  }
  return kTrue;
}

std::int32_t WriteToEncoder(const void* data, std::int32_t bytes, std::int32_t& bytesWritten, const CaptureMark& mark) {
  bytesWritten = 0;
  EncoderProcess* current = Registry().current;
  if (bytes < 0) {
    Record.LastResult = EINVAL;
    return 0;
  }
  if (current == nullptr || current->writeFd < 0 || current->inputStopped || Record.WritePipe != current->writeFd) {
    Record.LastResult = EPIPE;  // no encoder takes input any more
    return 0;
  }
  const std::int64_t frames = current->frameBytes > 0 ? bytes / static_cast<std::int32_t>(current->frameBytes) : 0;
  if (current->recording) JournalizeBuffer(*current, frames, mark);
  // An encoder that has ended is found by the write itself (EPIPE: nobody reads
  // the pipe any more), and reaped by the next tick.
  if (!Flush(*current)) {
    Record.LastResult = errno;
    current->refused += static_cast<std::uint64_t>(bytes);
    return 0;
  }
  const char* bytesLeft = static_cast<const char*>(data);
  std::size_t countLeft = static_cast<std::size_t>(bytes);
  while (current->PendingBytes() == 0 && countLeft > 0) {
    const ssize_t put = write(current->writeFd, bytesLeft, countLeft);
    if (put > 0) {
      current->fed += static_cast<std::uint64_t>(put);
      bytesLeft += put;
      countLeft -= static_cast<std::size_t>(put);
      bytesWritten += static_cast<std::int32_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && platform::WouldBlock(errno)) break;
    Record.LastResult = put < 0 ? errno : EIO;
    current->refused += countLeft;
    return 0;
  }
  if (countLeft == 0 && current->PendingBytes() == 0) {
    Record.LastResult = 0;
    current->acceptedFrames += frames;
    return 1;  // all of it is in the pipe (about a second of audio); nothing waits here
  }
  // Bytes waiting for the encoder: those in the pipe and those in our queue.
  int inPipe = 0;
  if (ioctl(current->writeFd, FIONREAD, &inPipe) != 0) inPipe = 0;
  std::size_t limit = static_cast<std::size_t>(Record.WaveFormat.nAvgBytesPerSec) * 2;
  if (limit == 0) limit = static_cast<std::size_t>(bytes) * 20;
  if (current->PendingBytes() + countLeft + static_cast<std::size_t>(inPipe) > limit) {
    Record.LastResult = EAGAIN;  // the encoder is too far behind to take more
    current->refused += countLeft;
    return 0;
  }
  current->pending.append(bytesLeft, countLeft);
  bytesWritten = bytes;
  Record.LastResult = 0;
  current->acceptedFrames += frames;
  return 1;
}

void ReapEncoders() {
  Registry().lastService = SteadyClock::now();
  ServiceEncoders();
}

void ServiceEncodersWhenDue() {
  EncoderRegistry& registry = Registry();
  // Queued input is fed on at every tick; with none, reaping a finished encoder
  // and reading what the encoders printed can wait up to a second, which spares
  // the tick two system calls per encoder ten times a second.
  const bool feeding = std::any_of(registry.encoders.begin(), registry.encoders.end(), [](const auto& encoder) {
    return encoder->writeFd >= 0 && (encoder->PendingBytes() > 0 || encoder->inputStopped);
  });
  const auto now = SteadyClock::now();
  if (feeding || !registry.lastService || now - *registry.lastService >= std::chrono::seconds(1)) ReapEncoders();
}

void WaitForEncoders(int timeoutMilliseconds) {
  StopWriting(EndReason::kStop);
  EncoderRegistry& registry = Registry();
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(0, timeoutMilliseconds));
  for (;;) {
    ServiceEncoders();
    if (registry.encoders.empty()) {
      StopSyncs();
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) break;
    std::vector<pollfd> watched;
    for (const auto& encoder : registry.encoders) {
      if (encoder->pidFd >= 0) watched.push_back({encoder->pidFd, POLLIN, 0});
      if (encoder->outputFd >= 0) watched.push_back({encoder->outputFd, POLLIN, 0});
      if (encoder->writeFd >= 0 && encoder->PendingBytes() > 0) watched.push_back({encoder->writeFd, POLLOUT, 0});
    }
    // Where no process descriptor exists the short cap makes this a gentle poll.
    poll(watched.data(), watched.size(), static_cast<int>(std::min<long long>(left, 50)));
  }
  std::string names;
  for (const auto& encoder : registry.encoders) names += " " + encoder->outputPath;
  platform::Note(std::to_string(registry.encoders.size()) + " encoder(s) still completing at exit:" + names);
  StopSyncs();
}

std::vector<FinishedRecording> TakeFinishedRecordings() {
  std::deque<FinishedRecording>& finished = Registry().finished;
  std::vector<FinishedRecording> taken(std::make_move_iterator(finished.begin()),
                                       std::make_move_iterator(finished.end()));
  finished.clear();
  return taken;
}

void SetFileSyncForTesting(platform::FileSync* sync, std::chrono::milliseconds interval) {
  EncoderRegistry& registry = Registry();
  if (registry.encoders.empty()) {
    registry.syncs.reset();
    registry.journal.reset();  // writes and syncs its last lines through the seam it has
  }
  registry.syncOverride = sync;
  registry.syncInterval = interval;
}

void SetEncoderProgram(std::string path) { Registry().programOverride = std::move(path); }

void SetStartupCheckMilliseconds(int milliseconds) { Registry().startupCheckMs = std::clamp(milliseconds, 0, 5000); }

int CurrentEncoderPid() {
  const EncoderProcess* current = Registry().current;
  return current != nullptr ? current->pid : 0;
}

std::string LastOutputPath() { return Registry().lastOutputPath; }

int EncodersRunning() { return static_cast<int>(Registry().encoders.size()); }
