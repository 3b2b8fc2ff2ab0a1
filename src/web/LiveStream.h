// What a channel's logger is writing now, as one endless MP3 stream: whole
// frames of the recording being written, from a frame a little before its end,
// then on across each split into the next recording (its tags and Info frame
// left out, so that a player hears one stream), no frame twice and none left
// out, nothing re-encoded. One per listener; it holds a descriptor and a few
// offsets, and reads only into the buffer it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "clip/FolderFiles.h"

namespace web {

class LiveStream {
 public:
  using Clock = std::chrono::steady_clock;
  // The newest recording, if it grew within the last `writingWindowMs`: the
  // stream starts at a whole frame about `behindSeconds` of audio before its end.
  static std::unique_ptr<LiveStream> Open(std::shared_ptr<const clip::FolderFiles> files, double behindSeconds,
                                          std::int64_t writingWindowMs, std::string* why);

  // Up to `size` bytes of whole frames into `buffer` (at least one frame's room
  // is needed: 2 KB); 0 when nothing more is written yet (ask again later); -1
  // when the recording can't be read.
  long Next(std::uint8_t* buffer, std::size_t size);

  // When it last gave a byte.
  Clock::time_point LastData() const { return lastData_; }
  const std::string& Day() const { return day_; }
  const std::string& File() const { return file_; }

  // A recording is finished, and the stream goes on in the next, once a newer
  // one exists and it has not changed for this long.
  static constexpr std::chrono::milliseconds kSettle{1000};
  // How often the folder is listed for a newer recording while at the end of one.
  static constexpr std::chrono::milliseconds kLookEvery{500};

 private:
  LiveStream(std::shared_ptr<const clip::FolderFiles> files, std::string day, std::string file,
             clip::FileDescriptor fd);
  // At a file's start: its ID3v2 tag and the encoder's Info frame stepped over; false while too little is written.
  bool SkipHead();
  // The next recording after the current one, once this one is finished.
  bool MoveOn();

  std::shared_ptr<const clip::FolderFiles> files_;
  std::string day_;
  std::string file_;
  clip::FileDescriptor fd_;
  std::uint64_t at_ = 0;  // the next frame to give, in the current file
  bool atHead_ = false;   // at a file's start: its tags and Info frame still ahead
  Clock::time_point lastLook_{};
  Clock::time_point lastData_ = Clock::now();
};

}  // namespace web
