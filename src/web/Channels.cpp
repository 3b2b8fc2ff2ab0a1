// Channels by name, and the folder of channel folders looked at again while serving.
#include "web/Channels.h"

#include <dirent.h>
#include <sys/stat.h>

#include "storage/FolderPaths.h"
#include "web/Users.h"

namespace web {
namespace {

// The folder --log FOLDER means, without its final '/'.
platform::Result LogFolderOf(const std::string& argument, std::string* path) {
  const LogFolderChoice chosen = LogFolderFromArgument(argument);
  if (!chosen.Ok()) return platform::Result::Failure(1, "Can't open log folder: " + chosen.problem);
  *path = chosen.logFolder.substr(0, chosen.logFolder.size() - 1);
  return platform::Result::Success();
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

platform::Result Channels::Add(const std::string& name, const std::string& folderArgument) {
  if (!IsChannelName(name))
    return platform::Result::Failure(
        2, "\"" + name + "\" is not a channel name: 1 to 32 letters, digits, - or _ (as in fm, dab-1, studio_2)");
  std::string path;
  if (platform::Result found = LogFolderOf(folderArgument, &path); !found.Ok()) return found;
  auto channel = std::make_shared<Channel>(name, cache_);
  if (platform::Result opened = channel->folder.Open(path); !opened.Ok()) return opened;
  std::lock_guard lock(mutex_);
  if (!channels_.emplace(name, std::move(channel)).second)
    return platform::Result::Failure(2, "The channel name " + name + " is given twice");
  return platform::Result::Success();
}

platform::Result Channels::Watch(const std::string& dir) {
  if (!IsFolder(dir)) return platform::Result::Failure(1, "Can't open the channels folder " + dir);
  std::lock_guard lock(mutex_);
  watched_ = AbsolutePath(dir);
  while (!watched_.empty() && watched_.size() > 1 && watched_.back() == '/') watched_.pop_back();
  Look(true);
  return platform::Result::Success();
}

void Channels::Look(bool force) {
  if (watched_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - looked_ < kRescan) return;
  looked_ = now;
  DIR* dir = ::opendir(watched_.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || channels_.count(name) != 0) continue;
    const std::string audiolog = watched_ + "/" + name + "/audiolog";
    if (!IsFolder(audiolog)) continue;
    if (!IsChannelName(name)) {
      if (warned_.insert(name).second) {
        std::string warning = watched_;
        warning += "/" + name + " is left out: \"";
        warning += name + "\" is not a channel name (1 to 32 letters, digits, - or _)";
        warnings_.push_back(std::move(warning));
      }
      continue;
    }
    auto channel = std::make_shared<Channel>(name, cache_);
    if (!channel->folder.Open(audiolog).Ok()) continue;
    channels_.emplace(name, std::move(channel));
  }
  ::closedir(dir);
}

std::vector<std::string> Channels::TakeWarnings() {
  std::lock_guard lock(mutex_);
  return std::exchange(warnings_, {});
}

std::shared_ptr<Channel> Channels::Find(const std::string& name, bool look) {
  std::lock_guard lock(mutex_);
  auto found = channels_.find(name);
  if (found == channels_.end() && look && IsChannelName(name)) {
    Look(false);
    found = channels_.find(name);
  }
  return found == channels_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Channel>> Channels::All(bool look) {
  std::lock_guard lock(mutex_);
  if (look) Look(false);
  std::vector<std::shared_ptr<Channel>> all;
  for (const auto& [name, channel] : channels_) all.push_back(channel);
  return all;
}

std::shared_ptr<Channel> Channels::Only() {
  std::lock_guard lock(mutex_);
  // A watched folder may gain a second channel: its channels are always under /c/NAME/.
  if (!watched_.empty() || channels_.size() != 1) return nullptr;
  return channels_.begin()->second;
}

std::size_t Channels::Count() {
  std::lock_guard lock(mutex_);
  return channels_.size();
}

}  // namespace web
