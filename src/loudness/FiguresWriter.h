// The logger's side of the loudness figures: steps from the meter are gathered into
// frames of up to ten (about a second) and appended to loudness.bin in the day folder
// of their time by a thread of its own, so that a slow disk never holds the tick or
// the encoder's feed. Each frame is written whole with one write and synced to the
// disk every five seconds (platform::FileAppender); a hard stop loses at most the
// frame being gathered.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "loudness/Figures.h"
#include "loudness/LoudnessMeter.h"
#include "platform/FileAppender.h"
#include "platform/QueueThread.h"

namespace loudness {

class FiguresWriter {
 public:
  // `logFolder` ends with "/"; day folders are made in it as needed.
  explicit FiguresWriter(std::string logFolder);
  ~FiguresWriter();
  FiguresWriter(const FiguresWriter&) = delete;
  FiguresWriter& operator=(const FiguresWriter&) = delete;

  // One step of a stream at `sampleRate`; never waits on the disk.
  void Add(const Step& step, std::uint32_t sampleRate);
  // Hands the frame being gathered to the thread (a stream ends).
  void Flush();
  // How the last frame written since the last call went: nothing when none was
  // written, an empty text when it was, else what went wrong.
  std::optional<std::string> TakeLastOutcome();
  // Writes what is queued and ends the thread; later steps are dropped.
  void Stop();
  // Frames refused because more than an hour of them waited for the disk.
  std::int64_t FramesDropped() const { return dropped_; }

 private:
  struct Frame {
    std::string folder;  // the day folder, with "/"
    std::string bytes;
  };
  // The day folder of a step's time, with "/".
  const std::string& DayFolderOf(double time);

  std::string logFolder_;
  std::vector<Step> gathering_;
  std::uint32_t rate_ = 0;
  std::string folder_;     // of the frame being gathered
  std::string dayFolder_;  // of the second dayFolderSecond_
  std::time_t dayFolderSecond_ = 0;
  std::int64_t dropped_ = 0;

  platform::FileAppender file_{kFiguresFileName};  // the thread's own
  platform::QueueThread<Frame> thread_;  // last: it starts once the rest is set
};

}  // namespace loudness
