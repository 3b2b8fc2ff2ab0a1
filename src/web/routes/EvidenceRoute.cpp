// /evidence?from=...&to=...: quillop-clip --evidence as a download, one tar file
// (`Evidence_yyyy-mm-dd_HH-NN-SS_to_HH-NN-SS/` with the clip, its recordings'
// digests and byte ranges, the days' manifests, signatures and journals, the key
// and EVIDENCE.txt). The folder is written by the seal library into a temporary
// folder, put into an unnamed temporary file by libarchive and removed; the tar is
// sent by the kernel, so memory stays small whatever the clip's length.
#include <utility>
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <filesystem>

#include "clip/ClipPlan.h"
#include "clip/ClipTime.h"
#include "clip/RecordedDays.h"
#include "seal/Evidence.h"
#include "web/Entity.h"
#include "web/routes/Routes.h"

namespace web::routes {
namespace {

namespace fs = std::filesystem;

// An unnamed file in the temporary folder (gone when its descriptor closes).
int TemporaryFile() {
  const std::string folder = fs::temp_directory_path().string();
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = folder + "/quillop-evidence-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

std::string ErrorOf(archive* tar, const char* otherwise) {
  const char* text = archive_error_string(tar);
  return std::string(text != nullptr ? text : otherwise);
}

// The folder `root`/`name` as a tar (POSIX pax) into fd; the error's text, or empty.
std::string Tar(const fs::path& root, const std::string& name, int fd) {
  archive* tar = archive_write_new();
  archive_write_set_format_pax_restricted(tar);
  if (archive_write_open_fd(tar, fd) != ARCHIVE_OK) {
    std::string error = ErrorOf(tar, "cannot write the tar");
    archive_write_free(tar);
    return error;
  }
  // The folder first (a prefix of every path sorts before it), then what it holds.
  std::vector<fs::path> paths{root / name};
  std::error_code code;
  for (const auto& entry : fs::recursive_directory_iterator(root / name, code)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::string error;
  std::array<char, 65536> buffer{};
  for (const fs::path& path : paths) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, fs::relative(path, root).string().c_str());
    archive_entry_set_mtime(entry, info.st_mtim.tv_sec, 0);
    if (S_ISDIR(info.st_mode)) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, info.st_size);
    }
    if (archive_write_header(tar, entry) != ARCHIVE_OK) error = ErrorOf(tar, "cannot write the tar");
    if (error.empty() && S_ISREG(info.st_mode)) {
      const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      ssize_t got = 0;
      while (in >= 0 && (got = ::read(in, buffer.data(), buffer.size())) > 0)
        if (archive_write_data(tar, buffer.data(), static_cast<std::size_t>(got)) != got) break;
      if (in < 0 || got != 0) error = "cannot put " + path.string() + " into the tar";
      if (in >= 0) ::close(in);
    }
    archive_entry_free(entry);
    if (!error.empty()) break;
  }
  if (archive_write_close(tar) != ARCHIVE_OK && error.empty()) error = "cannot complete the tar";
  archive_write_free(tar);
  return error;
}

}  // namespace

http::Response EvidenceDownload(const Context& context, const http::Request& request) {
  QueryRange range = ReadQueryRange(request);
  if (range.refusal) return std::move(*range.refusal);
  const clip::UserTime& from = range.from;
  const clip::UserTime& to = range.to;
  if (to.time - from.time > static_cast<double>(context.maxClipSeconds))
    return http::Text(413, "A clip is at most " + std::to_string(context.maxClipSeconds / 60) + " minutes long");

  // Linux's idle I/O class for the reading and writing, best-effort 7 again after.
  syscall(SYS_ioprio_set, 1, 0, 3 << 13);
  std::string error;
  const std::shared_ptr<const clip::FolderFiles> files = clip::FolderFiles::Open(context.folder.Path(), &error);
  http::Response response = http::Text(404, "No audio in that range");
  if (files == nullptr) {
    response = http::Text(500, error);
  } else {
    const clip::RecordedDays days =
        clip::LoadDays(files, names::DayBefore(names::LocalDay(from.time)), names::LocalDay(to.time), false);
    const clip::Plan plan = clip::PlanClip(days, from.time, to.time, true);
    std::string work = (fs::temp_directory_path() / "quillop-evidence-XXXXXX").string();
    std::string name = clip::DefaultClipName(from.time, to.time);
    name = "Evidence" + name.substr(4, name.size() - 8);  // "Clip_..._to_....mp3" less its ends
    const int fd = plan.outputs.empty() ? -1 : TemporaryFile();
    if (!plan.outputs.empty() && fd >= 0 && ::mkdtemp(work.data()) != nullptr) {
      const seal::EvidenceOutcome written =
          seal::WriteEvidence(plan, from.time, to.time, clip::ClipTitle(from.time, to.time), work + "/" + name, *files);
      error = written.ok ? Tar(work, name, fd) : written.error;
      std::error_code code;
      fs::remove_all(work, code);
      if (error.empty()) {
        Entity entity;
        entity.type = "application/x-tar";
        entity.length = ::lseek(fd, 0, SEEK_END);
        auto source = std::make_shared<FileSource>(Descriptor(fd), entity.length);
        entity.file = source->Fd();
        entity.source = source;
        response = Answer(request, entity);
        response.Set("Content-Disposition", "attachment; filename=\"" + name + ".tar\"");
        response.Set("Cache-Control", "no-store");
      } else {
        ::close(fd);
        response = http::Text(500, "The evidence could not be made: " + error);
      }
    } else if (fd >= 0) {
      ::close(fd);
      response = http::Text(500, "No room for the evidence in the temporary folder");
    }
  }
  syscall(SYS_ioprio_set, 1, 0, (2 << 13) | 7);
  return response;
}

}  // namespace web::routes
