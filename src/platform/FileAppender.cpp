// One descriptor kept open while the day folder stays the same.
#include "platform/FileAppender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/Result.h"

namespace platform {
namespace {

constexpr double kSyncSeconds = 5.0;

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

FileAppender::FileAppender(std::string fileName) : fileName_(std::move(fileName)) {}

FileAppender::~FileAppender() { Close(); }

void FileAppender::Append(const std::string& folder, std::string_view bytes) {
  std::string failure;
  if (fd_ < 0 || fdFolder_ != folder) {
    Close();
    const std::string bare = folder.substr(0, folder.size() - 1);
    if (mkdir(bare.c_str(), 0777) != 0 && errno != EEXIST) failure = "cannot create " + bare + ": " + ErrorText(errno);
    const std::string path = folder + fileName_;
    if (failure.empty()) {
      fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      if (fd_ < 0) failure = "cannot open " + path + ": " + ErrorText(errno);
      else fdFolder_ = folder;
    }
  }
  if (failure.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written != static_cast<ssize_t>(bytes.size())) {
      failure = "cannot write " + folder + fileName_ + ": " +
                (written < 0 ? ErrorText(errno) : std::string("the disk took part of a frame"));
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

void FileAppender::Close() {
  if (fd_ < 0) return;
  fdatasync(fd_);
  close(fd_);
  fd_ = -1;
  fdFolder_.clear();
}

std::optional<std::string> FileAppender::TakeLastOutcome() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lastOutcome_, std::nullopt);
}

}  // namespace platform
