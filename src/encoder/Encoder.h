// The external MP3 encoder: one lame process per recording, fed raw PCM through
// a pipe, writing <LogFolder>/yyyy-mm-dd/HH-NN-SS.mp3 with ID3 tags. What lame is
// told is in EncoderArguments.h; this is the registry of the running processes.
// Every call sets Record.LastResult to the code of the last platform call it
// made: 0 for success, else the errno (or -1 where none applies).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioBlock.h"
#include "encoder/EncoderArguments.h"
#include "journal/Reasons.h"
#include "platform/FileSync.h"
#include "state/RecorderState.h"

// Why a recording starts or ends, as the day folder's journal.tsv gives it.
using StartReason = journal::StartReason;
using EndReason = journal::EndReason;

// Writing on: Writing is set at once, and lame is started (the file, its journal
// start line, file-done when it ends) by the recording's first block of audio
// (BeginAwaitedRecording, from the encoder sink), so a recording that never gets
// audio (stopped first, or its device waited for) leaves no file, no journal line
// and no alert. kFalse when capture is off, and, said as StartEncoder says it,
// when the day folder can't be written or lame failed a moment ago.
Flag StartWriting(StartReason why = StartReason::kMode);
// While writing is on and its recording waits for its first block.
bool WritingAwaitsAudio();
// The recording that waits for audio is asked for anew now (a split's boundary
// passed while it waited): its name is this moment's when its audio comes soon.
void AwaitAudioFromNow();
// Starts lame for the recording that waits for audio (nothing to do for one under
// way); false when it can't, said as StartEncoder says it, and writing is off.
bool BeginAwaitedRecording();
// Starts lame now, on a file named by the clock now, as the first block does:
// kTrue when it runs (or writing was on already). A lame that failed to start or
// ended at once is started again only after a wait that doubles from 1 s up to
// 10 s (until then a start fails without a word); the folder and disk checks
// before it are made at every call.
Flag StartEncoder(StartReason why = StartReason::kMode);
// The next start tries lame at once, whatever failed before (the operator chose a mode).
void RetryEncoderAtOnce();
void StopWriting(EndReason why = EndReason::kMode);
// True while the encoder started last is still running.
Flag EncoderAlive();
// Queues one buffer for the encoder; non-zero when all bytes are queued, 0 on failure.
// Never blocks: fails when more than two seconds of audio would be waiting.
std::int32_t WriteToEncoder(const void* data, std::int32_t bytes, std::int32_t& bytesWritten);

// The encoder and the recordings' journal as sinks of the capture stream, in
// this order: while writing, each block goes to the current encoder (the first
// of a recording starts it; a failure ends writing and the delivery), then dates the current recording's journal
// lines (its start from its first block, a loss from a block that tells of one).
AudioSink& EncoderSink();
AudioSink& JournalSink();
// Reaps encoders that have ended, feeds queued bytes on and collects what the
// encoders print (called from the tick; never blocks).
void ReapEncoders();
// The same, from the tick: at once while an encoder has input to be fed on,
// otherwise once a second.
void ServiceEncodersWhenDue();
// At program exit: closes the input of a running recording and waits, bounded,
// until every encoder has completed its file. Encoders are never killed.
void WaitForEncoders(int timeoutMilliseconds);

// A recording whose encoder has ended and been reaped, for what reports on
// recordings afterwards (alerts, a journal of recordings).
struct FinishedRecording {
  std::string outputPath;
  bool endedNormally = false;      // lame exited with status 0 and took all its input
  std::string exitText;            // "exit status N" or "signal N", with what it printed when it failed
  std::uint64_t bytesFed = 0;      // PCM bytes that reached the encoder
  std::uint64_t bytesDropped = 0;  // PCM bytes meant for it that never reached it
};
// The recordings finished since the last call, oldest first. At most the last 64
// are kept; older ones are dropped when nobody takes them.
std::vector<FinishedRecording> TakeFinishedRecordings();

// The encoder program to run; empty (the default) means `lame` in the program's
// folder when it is there, else `lame` on PATH. For tests.
void SetEncoderProgram(std::string path);
// How long a start watches the new encoder for an immediate end (default 100 ms). For tests.
void SetStartupCheckMilliseconds(int milliseconds);
// The sync seam and interval of the durability thread and the journal's (null:
// the real sync, every 5 s). Takes effect from the next start of writing. For tests.
void SetFileSyncForTesting(platform::FileSync* sync, std::chrono::milliseconds interval);
// The process of the encoder started last while it has not been reaped, else 0.
int CurrentEncoderPid();
// The output file named by the last successful or attempted start.
std::string LastOutputPath();
// Encoders started and not yet reaped (running or completing their file).
int EncodersRunning();
// How the encoder reaped last ended, with the cause it printed first:
// "lame was killed by signal 9 (Killed)", "lame ended with exit status 255: Can't init outfile ...".
std::string LastEncoderEnd();
