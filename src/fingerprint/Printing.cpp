// Item k of a stream stands for the capture frame streamFirstFrame_ + k x 1365 x
// rate / 11025; it is dated from the latest block's capture time, which follows the
// capture timeline (continuous, corrected for the device's clock).
#include "fingerprint/Printing.h"

#include "platform/ThreadPriority.h"

namespace fingerprint {

void Printing::SetLogFolder(const std::string& logFolder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  pendingFolder_ = logFolder;
}

void Printing::Begin(const AudioFormat& format) {
  if (!loweredPriority_) {
    platform::LowerThisThreadPriority();
    loweredPriority_ = true;
  }
  EndStream();
  format_ = format;
  std::string folder;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    folder = pendingFolder_;
  }
  if (folder != logFolder_) {
    const std::lock_guard<std::mutex> lock(writerMutex_);
    writer_.reset();
    logFolder_ = folder;
    if (!logFolder_.empty()) writer_ = std::make_unique<PrintWriter>(logFolder_);
  }
}

void Printing::Gap(const AudioLoss& loss) {
  if (loss.frames > 0) EndStream();
}

bool Printing::Take(const AudioBlock& block) {
  if (block.Frames() <= 0 || !writer_) return true;
  // The logger dates every block before it is sent here; one without a date is
  // dated by its frames after the block before it, and can't begin a stream.
  if (!block.capturedAt.Known() && !printer_.Started()) return true;
  if (!printer_.Started()) {
    if (!printer_.Start(static_cast<int>(block.format.rate), block.format.channels)) return true;
    format_ = block.format;
    streamFirstFrame_ = block.firstFrame;
    itemsMade_ = 0;
  }
  if (block.capturedAt.Known()) anchorTime_ = block.capturedAt.Seconds();
  else anchorTime_ += static_cast<double>(block.firstFrame - anchorFrame_) / format_.rate;
  anchorFrame_ = block.firstFrame;
  items_.clear();
  printer_.Feed(block.samples.data(), static_cast<std::size_t>(block.Frames()), items_);
  const double framesPerItem = kItemSeconds * format_.rate;
  for (const std::uint32_t item : items_) {
    const double frame = static_cast<double>(streamFirstFrame_) + static_cast<double>(itemsMade_) * framesPerItem;
    const double time = anchorTime_ + (frame - static_cast<double>(anchorFrame_)) / format_.rate;
    writer_->Add(item, time, itemsMade_ > 0);
    ++itemsMade_;
  }
  return true;
}

void Printing::End() { EndStream(); }

void Printing::EndStream() {
  if (!printer_.Started()) return;
  items_.clear();
  printer_.Finish(items_);
  const double framesPerItem = kItemSeconds * format_.rate;
  for (const std::uint32_t item : items_) {
    const double frame = static_cast<double>(streamFirstFrame_) + static_cast<double>(itemsMade_) * framesPerItem;
    const double time = anchorTime_ + (frame - static_cast<double>(anchorFrame_)) / format_.rate;
    if (writer_) writer_->Add(item, time, itemsMade_ > 0);
    ++itemsMade_;
  }
  if (writer_) writer_->Flush();
}

void Printing::Close() {
  EndStream();
  const std::lock_guard<std::mutex> lock(writerMutex_);
  if (writer_) writer_->Close();
}

std::optional<std::string> Printing::TakeOutcome() {
  const std::lock_guard<std::mutex> lock(writerMutex_);
  return writer_ ? writer_->TakeLastOutcome() : std::nullopt;
}

}  // namespace fingerprint
