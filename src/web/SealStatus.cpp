// The seal status of a channel's days: see SealStatus.h.
#include "web/SealStatus.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "journal/ChainRecord.h"
#include "seal/Sealer.h"
#include "seal/Verifier.h"

namespace web {
namespace {

bool Same(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

struct timespec Stamp(const std::string& path, off_t* size = nullptr) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {-1, 0};
  if (size != nullptr) *size = info.st_size;
  return info.st_mtim;
}

}  // namespace

bool SealStatus::Key::operator==(const Key& other) const {
  return Same(manifest, other.manifest) && Same(signature, other.signature) && Same(folder, other.folder) &&
         Same(key, other.key) && Same(previousManifest, other.previousManifest) && manifestSize == other.manifestSize &&
         signatureSize == other.signatureSize && previousSize == other.previousSize;
}

SealStatus::SealStatus()
    : worker_(std::make_unique<platform::QueueThread<Job>>([this](Job& job) {
        static thread_local const bool idle = [] {
          // Linux's idle I/O class (linux/ioprio.h): the check yields the disk to the logger.
          syscall(SYS_ioprio_set, 1, 0, 3 << 13);
          return true;
        }();
        static_cast<void>(idle);
        Check(job);
      })) {}

SealStatus::~SealStatus() { worker_->Stop(); }

SealStatus::Key SealStatus::KeyOf(const std::string& logFolder, const std::string& day, const std::string& previous) {
  Key key;
  const std::string folder = logFolder + day + "/";
  key.manifest = Stamp(folder + chain::kManifestName, &key.manifestSize);
  key.signature = Stamp(folder + chain::kSignatureName, &key.signatureSize);
  key.folder = Stamp(folder);
  key.key = Stamp(logFolder + "quillop.pub");
  if (!previous.empty()) key.previousManifest = Stamp(logFolder + previous + "/" + chain::kManifestName, &key.previousSize);
  return key;
}

std::map<std::string, SealStatus::Day> SealStatus::Days(const std::string& logFolder,
                                                       const std::vector<std::string>& days) {
  std::map<std::string, Day> result;
  std::vector<Job> jobs;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string previous;
    for (const std::string& day : days) {
      const Key key = KeyOf(logFolder, day, previous);
      previous = day;
      Entry& entry = entries_[logFolder + day];
      if (key.manifest.tv_sec < 0 && key.signature.tv_sec < 0) {
        entry = Entry{key, {"unsealed", {}}, false};
      } else if (!(entry.key == key) || entry.day.status.empty()) {
        if (!entry.queued) {
          entry.queued = true;
          entry.key = key;
          entry.day = {"checking", {}};
          jobs.push_back({logFolder, day, key});
        }
      }
      result[day] = entry.day;
    }
  }
  for (Job& job : jobs) worker_->Push(std::move(job));
  return result;
}

int SealStatus::ChecksRun() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return checksRun_;
}

void SealStatus::Check(Job& job) {
  Day day{"unsigned", "no public key (quillop.pub) in the log folder"};
  const auto key = seal::LoadPublicKey(job.logFolder + "quillop.pub");
  if (key.value) {
    seal::VerifyRequest request;
    request.logFolder = job.logFolder;
    request.key = *key.value;
    request.from = job.day;
    request.to = job.day;
    for (const seal::DayReport& report : seal::VerifyDays(request)) {
      if (report.day != job.day) continue;
      day.status = report.status;
      day.text = report.problems.empty() ? std::string() : report.problems.front().text;
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  ++checksRun_;
  Entry& entry = entries_[job.logFolder + job.day];
  entry.queued = false;
  // A seal that changed while it was checked is checked again at the next look.
  entry.day = entry.key == job.key ? day : Day{};
}

}  // namespace web
