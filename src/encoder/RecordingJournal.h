// The journal's sink of the capture stream: tells each recording's story in the
// journal.tsv of its day folder (beside its file, also when it runs past
// midnight). The encoder registry says when a recording opens, stops taking
// audio and ends; the blocks it took come here after the encoder has taken them,
// and date its start, its losses and its stream's titles. Lines go to the JournalKeeper's thread, so
// a slow disk never holds the tick; a journal that cannot be written costs its
// lines (noted once), never audio.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/AudioBlock.h"
#include "encoder/JournalKeeper.h"
#include "encoder/SyncWorker.h"
#include "journal/Reasons.h"
#include "loudness/Stretch.h"
#include "platform/Seams.h"

class RecordingJournal final : public AudioSink {
 public:
  struct Opening {
    std::string outputPath;
    AudioFormat format;
    int bitRate = 0;
    journal::StartReason reason = journal::StartReason::kMode;
    double startedAt = 0;  // the real clock at the start, for a recording that never gets audio
  };
  // A recording that takes the blocks from now on; its number.
  int Open(const Opening& opening);
  // The recording takes no more blocks (writing stopped); its loudness is taken from
  // the loudness sink then.
  void Close(int id);
  // Its encoder has ended with `framesFed` frames in the file: the end line.
  void Ended(int id, std::int64_t framesFed, journal::EndReason reason);

  void Begin(const AudioFormat& format) override;
  void Gap(const AudioLoss& loss) override;
  bool Take(const AudioBlock& block) override;

  // The sync seam and interval of the writer's thread (the recording's), from its next start.
  void SyncThrough(platform::FileSync& sync, std::chrono::milliseconds interval);
  // Notes, once until a line is written again, that the journal cannot be written.
  void NoteOutcome();
  // Writes what is queued and ends the writer's thread; the next line starts a new one.
  void Stop();

 private:
  struct Story {
    Opening opening;
    bool startJournaled = false;
    // Before the stream's timeline settles: the stream index of its first block
    // (-1: none yet) and its blocks' dates as the unsettled timeline gave them,
    // and, once its encoder ended, what its end line will say.
    std::int64_t firstFrame = -1;
    CaptureTime unsettledStart;
    CaptureTime unsettledEnd;
    std::optional<std::pair<std::int64_t, journal::EndReason>> pendingEnd;
    CaptureTime firstSampleAt;
    CaptureTime endsAt;  // of the last block taken: where the stream went on
    std::int64_t acceptedFrames = 0;
    std::int64_t lostFrames = 0;
    std::optional<loudness::Summary> loudness;  // of the blocks it took, once it took its last
    std::string title;                          // the stream's title in force (empty: none said)
  };
  void Line(const Story& story, journal::Event event);
  void JournalStart(Story& story, CaptureTime firstSampleAt);
  void JournalEnd(Story& story, std::int64_t framesFed, journal::EndReason reason);
  void JournalTitle(const Story& story, double at, journal::TitleReason reason);
  // Dates the recordings that took only unsettled blocks: from a settled block
  // of the stream (null: as the unsettled timeline gave them, the stream being
  // over), and writes the end lines that waited for it.
  void DateUnsettled(const AudioBlock* settled);

  std::map<int, Story> stories_;  // recordings whose end is not yet journaled
  int current_ = 0;               // the one taking blocks, 0 for none
  std::string title_;             // the stream's title in force
  int nextId_ = 1;
  platform::FileSync* sync_ = nullptr;  // null: the real sync
  std::chrono::milliseconds syncInterval_ = SyncWorker::kDefaultInterval;
  std::unique_ptr<JournalKeeper> keeper_;  // started with the first line
  platform::FailureNote failure_{"The recording journal cannot be written"};
};
