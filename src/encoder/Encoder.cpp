// Starting, feeding, watching and stopping the lame encoder processes.
// The encoder started last is the current one; stopped encoders stay on the list
// until they have completed their file and been reaped. Nothing here ever waits
// on an encoder except the short start check and the bounded wait at exit.
#include "encoder/Encoder.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "alerts/Alerts.h"
#include "encoder/EncoderRegistry.h"
#include "loudness/LoudnessSink.h"
#include "platform/Result.h"
#include "platform/Seams.h"
#include "storage/RecordingNames.h"

namespace encoder {

EncoderRegistry& Registry() {
  static EncoderRegistry registry;
  return registry;
}

platform::FileSync& FileSyncInForce() {
  const EncoderRegistry& registry = Registry();
  return registry.syncOverride != nullptr ? *registry.syncOverride : platform::RealFileSync();
}

SyncWorker& Syncs() {
  EncoderRegistry& registry = Registry();
  if (!registry.syncs) registry.syncs = std::make_unique<SyncWorker>(FileSyncInForce(), registry.syncInterval);
  return *registry.syncs;
}

}  // namespace encoder

namespace {

using namespace encoder;

// Less room than this on the log disk and lame could only fail after its first
// frames, leaving one more empty file behind on every retry.
constexpr std::int64_t kLeastFreeBytes = std::int64_t{64} * 1024;
// Audio that comes this soon after a recording was asked for keeps the name of that moment.
constexpr double kSoonSeconds = 2.0;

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

// What lame printed, its cause first: lame opens with notes about its input
// (libsndfile's warning, "Assuming raw pcm input file") and ends with what
// went wrong ("Can't init outfile ..."), so the last line that is no such note
// leads and the rest follow in their order.
std::string CauseFirst(const std::string& printed) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= printed.size()) {
    const std::size_t end = printed.find_first_of("\r\n", from);
    std::string line = OneLine(printed.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (!line.empty()) lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  const auto aNote = [](const std::string& line) {
    return line.rfind("WARNING", 0) == 0 || line.rfind("Warning", 0) == 0 ||
           line.rfind("Compile without libsndfile", 0) == 0 || line.rfind("Assuming raw pcm input", 0) == 0;
  };
  std::size_t cause = lines.size();
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (!aNote(lines[i])) {
      cause = i;
      break;
    }
  }
  if (cause == lines.size()) return OneLine(printed);
  std::string text = lines[cause];
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == cause) continue;
    text += (first ? "; " : " ") + lines[i];
    first = false;
  }
  return text;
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
  const std::string said = CauseFirst(encoder->outputTail);
  registry.lastEnd = "lame " + platform::EndedHow(exit) + (said.empty() ? std::string() : ": " + said);
  if (failed || alwaysReport) {
    std::string line = "lame " + platform::EndedHow(exit) + " writing " + encoder->outputPath;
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
  if (encoder->journalId != 0) {
    const std::int64_t frames =
        encoder->frameBytes > 0 ? static_cast<std::int64_t>(encoder->fed / encoder->frameBytes) : 0;
    registry.journal.Ended(encoder->journalId, frames,
                           failed || !encoder->endReason ? EndReason::kEncoderFailed : *encoder->endReason);
  }
  if (registry.finished.size() >= kFinishedKept) registry.finished.pop_front();
  registry.finished.push_back(std::move(record));
  // The file is complete: one last sync, on the durability thread.
  Syncs().Completed(encoder->outputPath);
  alerts::OnWritingEnded(encoder->outputPath);
  if (!failed) alerts::OnFileDone(encoder->outputPath);
  platform::CloseDescriptor(encoder->outputFd);
  platform::CloseDescriptor(encoder->pidFd);
  if (registry.current == encoder) registry.current = nullptr;
  auto& list = registry.encoders;
  list.erase(std::remove_if(list.begin(), list.end(), [encoder](const auto& e) { return e.get() == encoder; }),
             list.end());
}

// Ends the durability thread after the last syncs of the completed files, and
// the journal's writer after its last lines; the next recording starts new ones.
void StopSyncs() {
  EncoderRegistry& registry = Registry();
  registry.syncs.reset();
  registry.journal.Stop();
}

// Feeds, watches and reaps every encoder once, without waiting.
void ServiceEncoders() {
  EncoderRegistry& registry = Registry();
  // Finish() edits the list, so walk a copy of the pointers.
  std::vector<EncoderProcess*> all;
  for (const auto& encoder : registry.encoders) all.push_back(encoder.get());
  const auto now = SteadyClock::now();
  registry.journal.NoteOutcome();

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

namespace {

// The day folder (ending with "/") is there, writable and has room for a start;
// what is not is said.
bool FolderReady(const std::string& dayFolder) {
  if (!EnsureFolder(Record.LogFolder)) return false;
  if (!EnsureFolder(dayFolder) || !FolderWritable(dayFolder)) return false;
  const std::int64_t room = platform::Current().disk->AvailableBytes(dayFolder);
  if (room >= 0 && room < kLeastFreeBytes) {
    platform::ShowMessage("Can't write in folder " + dayFolder.substr(0, dayFolder.size() - 1) + ": " + platform::ErrorText(ENOSPC));
    alerts::OnDiskFull(dayFolder.substr(0, dayFolder.size() - 1));
    return false;
  }
  return true;
}

// Starts lame on a file named by the local clock `nameAt` (serial): the day
// folder, a free name, the pipe, the process and its start check, the journal's
// story. Writing is on when it runs; on a failure it is left off, said as it is.
Flag Launch(StartReason why, double nameAt) {
  EncoderRegistry& registry = Registry();
  const conv::LocalDateTime start = conv::FromSerial(nameAt);
  const std::string dayFolder = Record.LogFolder + names::DayFolderName(start) + "/";
  if (!FolderReady(dayFolder)) return kFalse;

  // No file may have the name, and no running encoder may be writing it.
  const std::string outputPath = FreeOutputPath(dayFolder, start, NameTaken);
  registry.lastOutputPath = outputPath;
  const StationTexts texts{Record.AlbumText, Record.CommentText};
  const std::vector<std::string> arguments = EncoderArguments(
      start, Record.WaveFormat.nChannels, Record.WaveFormat.nSamplesPerSec, Record.BitRate, outputPath, texts);

  if (platform::SteadyNow() < registry.startRetryAt) {
    Record.LastResult = EAGAIN;  // lame failed a moment ago: not yet again
    return kFalse;
  }
  const auto backOff = [&registry] {
    registry.startRetryWait = registry.startRetryWait <= 0 ? 1.0 : std::min(registry.startRetryWait * 2, 10.0);
    registry.startRetryAt = platform::SteadyNow() + registry.startRetryWait;
  };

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
                                 : platform::StartChild(program, arguments, readEnd, child, EncoderEnvironment(texts));
  Record.LastResult = started.code;
  if (!started.Ok()) {
    if (started.text != registry.lastStartFailure) platform::Note("Can't start the encoder: " + started.text);
    registry.lastStartFailure = started.text;
    platform::ShowMessage("Error starting lame");
    alerts::OnEncoderFailed("Error starting lame: " + started.text);
    backOff();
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
  encoder->frameBytes = Record.WaveFormat.nBlockAlign != 0
                            ? Record.WaveFormat.nBlockAlign
                            : static_cast<std::uint32_t>(2 * Record.WaveFormat.nChannels);
  const double startedAt = platform::RealNow();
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
    // Said as it is: lame could be started, and ended at once for its reason.
    platform::ShowMessage("The encoder ended at once: " + registry.lastEnd);
    alerts::OnEncoderFailed("lame ended at once writing " + outputPath);
    backOff();
    return kFalse;
  }
  if (Record.WaveFormat.nSamplesPerSec > 0 && launched->frameBytes > 0) {
    RecordingJournal::Opening opening;
    opening.outputPath = outputPath;
    opening.format = {Record.WaveFormat.nSamplesPerSec, Record.WaveFormat.nChannels,
                      static_cast<std::uint16_t>(launched->frameBytes)};
    opening.bitRate = Record.BitRate;
    opening.reason = why;
    opening.startedAt = startedAt;
    launched->journalId = registry.journal.Open(opening);
  }
  RetryEncoderAtOnce();  // it runs: a later failure backs off from the start again
  Syncs().Follow(outputPath);
  Record.Writing = kTrue;
  alerts::OnWritingStarted(outputPath);
  return kTrue;
}

// The recording waiting for audio is begun by its first block: named by the clock
// at which it was asked for when the block came within two seconds of that (a
// split's file keeps its boundary's name through a tick held up by the device or
// the machine), else by the clock now, when its audio begins.
Flag LaunchAwaited() {
  EncoderRegistry& registry = Registry();
  const EncoderRegistry::Awaited awaited = *registry.awaited;
  registry.awaited.reset();
  Record.Writing = kFalse;
  const bool soon = platform::SteadyNow() - awaited.steadyAt < kSoonSeconds;
  return Launch(awaited.why, soon ? awaited.askedAt : platform::Now());
}

}  // namespace

Flag StartEncoder(StartReason why) {
  if (Record.Writing != kFalse) return kTrue;
  if (Record.Capturing == kFalse) return kFalse;
  StopWriting();      // nothing of an earlier recording may stay open
  ServiceEncoders();  // an encoder that has finished no longer holds its name
  return Launch(why, platform::Now());
}

Flag StartWriting(StartReason why) {
  if (Record.Writing != kFalse) return kTrue;
  if (Record.Capturing == kFalse) return kFalse;
  StopWriting();
  ServiceEncoders();
  // What would keep lame from starting now is said now, as a start said it: the
  // folder, the disk, a lame that failed a moment ago (not yet again).
  const double now = platform::Now();
  if (!FolderReady(Record.LogFolder + names::DayFolderName(conv::FromSerial(now)) + "/")) return kFalse;
  if (platform::SteadyNow() < Registry().startRetryAt) {
    Record.LastResult = EAGAIN;
    return kFalse;
  }
  Registry().awaited = EncoderRegistry::Awaited{why, now, platform::SteadyNow()};
  Record.Writing = kTrue;
  return kTrue;
}

void AwaitAudioFromNow() {
  if (!WritingAwaitsAudio()) return;
  Registry().awaited->askedAt = platform::Now();
  Registry().awaited->steadyAt = platform::SteadyNow();
}

bool WritingAwaitsAudio() { return Record.Writing != kFalse && Registry().awaited.has_value(); }

bool BeginAwaitedRecording() {
  if (!WritingAwaitsAudio()) return true;
  if (LaunchAwaited() != kFalse) return true;
  StopWriting();  // a failed start may have left the pipe open
  (void)loudness::Sink().TakeRecording();  // the block it measured belongs to no recording
  return false;
}

void StopWriting(EndReason why) {
  Record.Writing = kFalse;
  if (Registry().awaited) {
    // A recording that got no audio leaves nothing, and its loudness tally none.
    Registry().awaited.reset();
    (void)loudness::Sink().TakeRecording();
  }
  for (const auto& encoder : Registry().encoders) {
    if (encoder->writeFd >= 0 && !encoder->inputStopped && !encoder->endReason) encoder->endReason = why;
    Registry().journal.Close(encoder->journalId);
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

void ReapEncoders() {
  Registry().lastService = SteadyClock::now();
  ServiceEncoders();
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
    registry.journal.Stop();  // writes and syncs its last lines through the seam it has
  }
  registry.syncOverride = sync;
  registry.syncInterval = interval;
  // The journal is synced at the recording's interval, through the same seam.
  registry.journal.SyncThrough(FileSyncInForce(), interval);
}

void SetEncoderProgram(std::string path) { Registry().programOverride = std::move(path); }

void SetStartupCheckMilliseconds(int milliseconds) { Registry().startupCheckMs = std::clamp(milliseconds, 0, 5000); }

int CurrentEncoderPid() {
  const EncoderProcess* current = Registry().current;
  return current != nullptr ? current->pid : 0;
}

std::string LastOutputPath() { return Registry().lastOutputPath; }

int EncodersRunning() { return static_cast<int>(Registry().encoders.size()); }

std::string LastEncoderEnd() { return Registry().lastEnd; }

void RetryEncoderAtOnce() {
  Registry().startRetryAt = 0;
  Registry().startRetryWait = 0;
}
