// Gathering on the caller's thread, appending on the writer's.
#include "loudness/FiguresWriter.h"

#include <cmath>
#include <ctime>
#include <utility>

#include "loudness/Figures.h"
#include "state/Conversions.h"
#include "storage/RecordingNames.h"

namespace loudness {
namespace {

constexpr std::size_t kMaxQueuedFrames = 3600;  // an hour of figures

std::string DayFolderOf(const std::string& logFolder, double time) {
  const auto t = static_cast<std::time_t>(std::floor(time));
  return logFolder + names::DayFolderName(conv::FromSerial(conv::SerialFromTime(t))) + "/";
}

}  // namespace

FiguresWriter::FiguresWriter(std::string logFolder)
    : logFolder_(std::move(logFolder)), thread_([this](Frame& frame) { file_.Append(frame.folder, frame.bytes); }, kMaxQueuedFrames) {}

FiguresWriter::~FiguresWriter() { Stop(); }

void FiguresWriter::Add(const Step& step, std::uint32_t sampleRate) {
  const std::string folder = DayFolderOf(logFolder_, step.time);
  const bool newFrame = !gathering_.empty() &&
                        (!step.continues || step.writing != gathering_.front().writing || sampleRate != rate_ ||
                         step.channels != gathering_.front().channels || folder != folder_);
  if (newFrame) Flush();
  if (gathering_.empty()) {
    rate_ = sampleRate;
    folder_ = folder;
  }
  gathering_.push_back(step);
  if (gathering_.size() >= kStepsPerFrame) Flush();
}

void FiguresWriter::Flush() {
  if (gathering_.empty()) return;
  Frame frame{folder_, EncodeFrame(gathering_.data(), gathering_.size(), rate_)};
  gathering_.clear();
  if (!thread_.Push(std::move(frame))) ++dropped_;
}

std::optional<std::string> FiguresWriter::TakeLastOutcome() { return file_.TakeLastOutcome(); }

void FiguresWriter::Stop() {
  Flush();
  thread_.Stop();
  file_.Close();
}

}  // namespace loudness
