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
}  // namespace

const std::string& FiguresWriter::DayFolderOf(double time) {
  // Ten steps a second share their second, and the local date changes only
  // between seconds: the conversion to local time (the time zone's rules, read
  // through the C library) is made once a second, not once a step.
  const auto t = static_cast<std::time_t>(std::floor(time));
  if (t != dayFolderSecond_ || dayFolder_.empty()) {
    dayFolder_ = logFolder_ + names::DayFolderName(conv::FromSerial(conv::SerialFromTime(t))) + "/";
    dayFolderSecond_ = t;
  }
  return dayFolder_;
}

FiguresWriter::FiguresWriter(std::string logFolder)
    : logFolder_(std::move(logFolder)),
      thread_([this](Frame& frame) { file_.Append(frame.folder, frame.bytes); }, kMaxQueuedFrames, nullptr,
              "quillop-figures") {}

FiguresWriter::~FiguresWriter() { Stop(); }

void FiguresWriter::Add(const Step& step, std::uint32_t sampleRate) {
  const std::string& folder = DayFolderOf(step.time);
  const bool newFrame =
      !gathering_.empty() && (!step.continues || step.writing != gathering_.front().writing || sampleRate != rate_ ||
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
