// Gathering on the caller's thread, appending on the writer's.
#include "loudness/FiguresWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "loudness/Figures.h"
#include "state/Conversions.h"
#include "storage/RecordingNames.h"

namespace loudness {
namespace {

constexpr std::size_t kMaxQueuedFrames = 3600;  // an hour of figures
constexpr double kSyncSeconds = 5.0;

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
      thread_([this](Frame& frame) { Write(frame); }, kMaxQueuedFrames, nullptr, "quillop-figures") {}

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

std::optional<std::string> FiguresWriter::TakeLastOutcome() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lastOutcome_, std::nullopt);
}

void FiguresWriter::Stop() {
  Flush();
  thread_.Stop();
  CloseFile();
}

void FiguresWriter::CloseFile() {
  if (fd_ < 0) return;
  fdatasync(fd_);
  close(fd_);
  fd_ = -1;
  fdFolder_.clear();
}

void FiguresWriter::Write(Frame& frame) {
  std::string failure;
  if (fd_ < 0 || fdFolder_ != frame.folder) {
    CloseFile();
    std::string bare = frame.folder;
    bare.pop_back();
    if (mkdir(bare.c_str(), 0777) != 0 && errno != EEXIST)
      failure = "cannot create " + bare + ": " + std::strerror(errno);
    const std::string path = frame.folder + kFiguresFileName;
    if (failure.empty()) {
      fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      if (fd_ < 0)
        failure = "cannot open " + path + ": " + std::strerror(errno);
      else
        fdFolder_ = frame.folder;
    }
  }
  if (failure.empty()) {
    const ssize_t written = write(fd_, frame.bytes.data(), frame.bytes.size());
    if (written != static_cast<ssize_t>(frame.bytes.size())) {
      failure = "cannot write " + frame.folder + kFiguresFileName + ": " +
                (written < 0 ? std::strerror(errno) : "the disk took part of a frame");
      // A part written is skipped by the reader; the file is opened afresh next time.
      close(fd_);
      fd_ = -1;
      fdFolder_.clear();
    } else if (SteadySeconds() - lastSync_ >= kSyncSeconds) {
      fdatasync(fd_);
      lastSync_ = SteadySeconds();
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  lastOutcome_ = failure;
}

}  // namespace loudness
