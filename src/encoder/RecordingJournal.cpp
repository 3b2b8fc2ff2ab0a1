// The journal lines of the recordings: see RecordingJournal.h.
#include "encoder/RecordingJournal.h"

#include <algorithm>
#include <cmath>

#include "loudness/LoudnessSink.h"
#include "platform/Seams.h"
#include "storage/RecordingNames.h"

int RecordingJournal::Open(const Opening& opening) {
  const int id = nextId_++;
  stories_[id].opening = opening;
  current_ = id;
  return id;
}

void RecordingJournal::Close(int id) {
  if (current_ != id || id == 0) return;
  current_ = 0;
  const auto found = stories_.find(id);
  if (found != stories_.end()) found->second.loudness = loudness::Sink().TakeRecording();
}

void RecordingJournal::Line(const Story& story, journal::Event event) {
  const std::string& path = story.opening.outputPath;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  event.file = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!keeper_) {
    keeper_ = std::make_unique<JournalKeeper>(sync_ != nullptr ? *sync_ : platform::RealFileSync(), syncInterval_);
  }
  keeper_->Append(folder + names::kJournalFileName, std::move(event));
}

void RecordingJournal::JournalStart(Story& story, CaptureTime firstSampleAt) {
  story.startJournaled = true;
  story.firstSampleAt = firstSampleAt;
  journal::Event start;
  start.kind = journal::EventKind::Start;
  start.time = firstSampleAt.Seconds();
  start.sampleRate = story.opening.format.rate;
  start.channels = story.opening.format.channels;
  start.bitRate = story.opening.bitRate;
  start.reason = journal::Text(story.opening.reason);
  Line(story, std::move(start));
  if (!story.title.empty()) JournalTitle(story, firstSampleAt.Seconds(), journal::TitleReason::kCurrent);
}

void RecordingJournal::JournalTitle(const Story& story, double at, journal::TitleReason reason) {
  journal::Event line;
  line.kind = journal::EventKind::Title;
  line.time = at;
  line.reason = journal::Text(reason);
  line.title = story.title;
  Line(story, std::move(line));
}

// The end of a recording: the frames that reached lame, ending where the stream's
// timeline put the end of its last block (less what never reached lame), which is
// where a recording that goes on from it starts; without blocks, at the clock time
// its start and those frames give. One that took blocks only while the timeline
// was unsettled is told once it is settled, so that it joins the next recording
// to the sample.
void RecordingJournal::Ended(int id, std::int64_t framesFed, journal::EndReason reason) {
  Close(id);
  const auto found = stories_.find(id);
  if (found == stories_.end()) return;
  Story& story = found->second;
  if (!story.startJournaled && story.firstFrame >= 0) {
    story.pendingEnd = std::make_pair(framesFed, reason);
    return;
  }
  if (!story.startJournaled) JournalStart(story, CaptureTime::FromSeconds(story.opening.startedAt));
  JournalEnd(story, framesFed, reason);
  stories_.erase(found);
}

void RecordingJournal::JournalEnd(Story& story, std::int64_t framesFed, journal::EndReason reason) {
  journal::Event end;
  end.kind = journal::EventKind::End;
  end.frames = framesFed;
  const double rate = story.opening.format.rate;
  if (story.endsAt.Known()) {
    end.time = story.endsAt.Seconds() - static_cast<double>(std::max<std::int64_t>(0, story.acceptedFrames - framesFed)) / rate;
  } else {
    end.time = story.firstSampleAt.Seconds() + static_cast<double>(framesFed + story.lostFrames) / rate;
  }
  end.reason = journal::Text(reason);
  if (story.loudness) {
    const auto level = [](double v) { return v <= loudness::kNoLevel ? -HUGE_VAL : v; };
    end.loudness = journal::Event::Loudness{level(story.loudness->integrated), story.loudness->range,
                                            level(story.loudness->truePeak)};
  }
  Line(story, std::move(end));
}

void RecordingJournal::DateUnsettled(const AudioBlock* settled) {
  for (auto at = stories_.begin(); at != stories_.end();) {
    Story& story = at->second;
    if (story.startJournaled || story.firstFrame < 0) {
      ++at;
      continue;
    }
    if (settled != nullptr && at->first != current_) {
      // The timeline is linear through its first second: a frame's time is the
      // settled block's less the frames between them.
      const double rate = story.opening.format.rate;
      const double from = settled->capturedAt.Seconds() - static_cast<double>(settled->firstFrame - story.firstFrame) / rate;
      JournalStart(story, CaptureTime::FromSeconds(from));
      story.endsAt = CaptureTime::FromSeconds(from + static_cast<double>(story.acceptedFrames) / rate);
    } else if (settled == nullptr) {
      JournalStart(story, story.unsettledStart);
      story.endsAt = story.unsettledEnd;
    } else {
      ++at;  // the current recording is dated by the block itself
      continue;
    }
    if (story.pendingEnd) {
      JournalEnd(story, story.pendingEnd->first, story.pendingEnd->second);
      at = stories_.erase(at);
    } else {
      ++at;
    }
  }
}

// A new stream: what waited for the last one's timeline to settle is told as it was dated.
void RecordingJournal::Begin(const AudioFormat& /*format*/) {
  DateUnsettled(nullptr);
  title_.clear();  // a new stream says its own
}

// Audio lost before the next block: a loss of the current recording once its
// start is dated (audio lost before that is none of this recording's).
void RecordingJournal::Gap(const AudioLoss& loss) {
  const auto found = stories_.find(current_);
  if (found == stories_.end() || !found->second.startJournaled || loss.frames <= 0) return;
  Story& story = found->second;
  const double rate = story.opening.format.rate;
  journal::Event line;
  line.kind = journal::EventKind::Loss;
  const std::int64_t at = std::max<std::int64_t>(0, story.acceptedFrames - loss.backFrames);
  line.time = story.firstSampleAt.Seconds() + static_cast<double>(at + story.lostFrames) / rate;
  line.offsetFrames = at;
  line.lengthFrames = loss.frames;
  line.reason = journal::Text(loss.stream    ? journal::LossReason::kStream
                              : loss.overrun ? journal::LossReason::kOverrun
                                             : journal::LossReason::kGap);
  story.lostFrames += loss.frames;
  Line(story, std::move(line));
}

// A block the current recording took: its first dates the recording's start.
// A title that comes with a block is in force from its first frame: a change line
// of a recording under way, else the title its start line will carry.
bool RecordingJournal::Take(const AudioBlock& block) {
  if (block.settled && block.capturedAt.Known()) DateUnsettled(&block);
  const bool newTitle = !block.title.empty() && block.title != title_;
  if (newTitle) title_ = std::string(block.title);
  const auto found = stories_.find(current_);
  if (found == stories_.end()) return true;
  Story& story = found->second;
  const double rate = story.opening.format.rate;
  if (story.acceptedFrames == 0 || !story.startJournaled) {
    story.title = title_;
  } else if (newTitle) {
    story.title = title_;
    JournalTitle(story, block.capturedAt.Known() ? block.capturedAt.Seconds() : platform::RealNow(),
                 journal::TitleReason::kChange);
  }
  if (!story.startJournaled) {
    if (!block.capturedAt.Known()) {
      JournalStart(story, CaptureTime::FromSeconds(platform::RealNow() - static_cast<double>(block.Frames()) / rate));
    } else if (!block.settled) {
      if (story.firstFrame < 0) {
        story.firstFrame = block.firstFrame;
        story.unsettledStart = block.capturedAt;
      }
      story.unsettledEnd = block.endsAt;
    } else {
      // Back from this block by the frames before it in this recording.
      JournalStart(story, CaptureTime::FromSeconds(block.capturedAt.Seconds() -
                                                   static_cast<double>(story.acceptedFrames) / rate));
    }
  }
  story.acceptedFrames += block.Frames();
  if (story.startJournaled) story.endsAt = block.endsAt;
  return true;
}

void RecordingJournal::SyncThrough(platform::FileSync& sync, std::chrono::milliseconds interval) {
  sync_ = &sync;
  syncInterval_ = interval;
}

void RecordingJournal::NoteOutcome() {
  if (!keeper_) return;
  failure_.Outcome(keeper_->TakeLastOutcome());
}

void RecordingJournal::Stop() {
  DateUnsettled(nullptr);
  if (keeper_) keeper_->Stop();
  NoteOutcome();
  keeper_.reset();
}
