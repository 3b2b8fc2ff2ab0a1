// Read-only access to a log folder through descriptors: the folder is opened once,
// each day folder relative to it and each file relative to its day folder, never
// through a symbolic link; only names of day folders, recordings and the journal
// are opened. Every read of the clip cutter (listing, journal, index, copy) goes
// through here, so a link placed in the log folder can't lead a read elsewhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace clip {

// A descriptor closed with its owner.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up to a new owner (the web server's reply, which closes it).
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class FolderFiles {
 public:
  // The log folder opened, or nothing (with the reason in *error).
  static std::shared_ptr<const FolderFiles> Open(const std::string& path, std::string* error = nullptr);
  const std::string& Path() const { return path_; }  // with a slash at its end
  int Descriptor() const { return root_.Get(); }

  // The names of the log folder's day folders ("yyyy-mm-dd", real folders only), sorted.
  std::vector<std::string> Days() const;
  // A day folder by its name; invalid for any other name or a link.
  FileDescriptor OpenDay(const std::string& day) const;
  // The names in an opened folder, sorted.
  static std::vector<std::string> List(int folder);
  // A recording (or the journal) of an opened day folder: a regular file, not a
  // link, for reading; invalid for a name of any other form.
  static FileDescriptor OpenFile(int day, const std::string& file);
  // The same by the day folder's name.
  FileDescriptor OpenFile(const std::string& day, const std::string& file) const;

 private:
  std::string path_;
  FileDescriptor root_;
};

}  // namespace clip
