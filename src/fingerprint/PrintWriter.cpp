// The file is opened afresh when the day folder changes or a write failed (a part
// written is skipped by the reader).
#include "fingerprint/PrintWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/Result.h"

namespace fingerprint {
namespace {

constexpr double kSyncSeconds = 5.0;

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PrintWriter::PrintWriter(std::string logFolder) : logFolder_(std::move(logFolder)) {}

PrintWriter::~PrintWriter() { Close(); }

void PrintWriter::Add(std::uint32_t item, double time, bool continues) {
  const std::string folder = logFolder_ + DayFolderOf(time) + "/";
  if (!gathering_.items.empty() && (!continues || folder != folder_)) Flush();
  if (gathering_.items.empty()) {
    gathering_.time = time;
    gathering_.continues = continues;
    folder_ = folder;
  }
  gathering_.items.push_back(item);
  if (gathering_.items.size() >= kItemsPerFrame) Flush();
}

void PrintWriter::Flush() {
  if (gathering_.items.empty()) return;
  Write(folder_, EncodeFrame(gathering_));
  gathering_.items.clear();
}

void PrintWriter::Close() {
  Flush();
  if (fd_ < 0) return;
  fdatasync(fd_);
  close(fd_);
  fd_ = -1;
  fdFolder_.clear();
}

std::optional<std::string> PrintWriter::TakeLastOutcome() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lastOutcome_, std::nullopt);
}

void PrintWriter::Write(const std::string& folder, const std::string& bytes) {
  std::string failure;
  if (fd_ < 0 || fdFolder_ != folder) {
    if (fd_ >= 0) {
      fdatasync(fd_);
      close(fd_);
      fd_ = -1;
    }
    const std::string bare = folder.substr(0, folder.size() - 1);
    if (mkdir(bare.c_str(), 0777) != 0 && errno != EEXIST)
      failure = "cannot create " + bare + ": " + platform::ErrorText(errno);
    const std::string path = folder + kPrintFileName;
    if (failure.empty()) {
      fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      if (fd_ < 0) failure = "cannot open " + path + ": " + platform::ErrorText(errno);
      else fdFolder_ = folder;
    }
  }
  if (failure.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written != static_cast<ssize_t>(bytes.size())) {
      failure = "cannot write " + folder + kPrintFileName + ": " +
                (written < 0 ? platform::ErrorText(errno) : std::string("the disk took part of a frame"));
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

}  // namespace fingerprint
