// The channels one quillop-web serves: each a name and a logger's log folder,
// with the catalog and caches that folder's routes use. Given one by one
// (--channel NAME=FOLDER, --log FOLDER) or as a folder of channel folders
// (--channels DIR, the service's /var/lib/quillop/NAME layout), which is
// looked at again while serving so that a channel added is picked up.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "web/FolderCatalog.h"
#include "web/LogFolder.h"
#include "web/RecentClips.h"
#include "web/SealStatus.h"

namespace web {

// One channel's folder and what is kept for it between requests. Made in
// place and never moved: the catalog holds the folder. The index cache is
// the server's, shared by every channel (its keys hold the folder's path).
struct Channel {
  Channel(std::string channelName, clip::IndexCache& cache) : name(std::move(channelName)), catalog(folder, cache) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  const std::string name;
  LogFolder folder;
  FolderCatalog catalog;
  RecentClips clips;
  SealStatus seals;
};

class Channels {
 public:
  // A channel of its own; FOLDER as --log reads it (its audiolog folder). A
  // name that is not a channel name, or taken, or a folder that can't be
  // opened, is refused with the reason.
  platform::Result Add(const std::string& name, const std::string& folderArgument);
  // Every folder of DIR that holds an audiolog folder, as a channel of its name,
  // now and while serving (looked at again at most every kRescan).
  platform::Result Watch(const std::string& dir);
  // Channels of DIR whose names can't be used, for a message once each.
  std::vector<std::string> TakeWarnings();

  // By name; null for none. `look` lets a name not seen yet send a look at DIR
  // (which reads the disk, so not on an event loop).
  std::shared_ptr<Channel> Find(const std::string& name, bool look = true);
  // Every channel, by name.
  std::vector<std::shared_ptr<Channel>> All(bool look = true);
  // The channel of a server of one channel (today's URLs answer for it), else null.
  std::shared_ptr<Channel> Only();
  std::size_t Count();

  static constexpr std::chrono::seconds kRescan{2};

 private:
  void Look(bool force);  // with mutex_ held
  // The recordings' indexes of every channel, under one bound (clip::IndexCache::kMaxFrames).
  clip::IndexCache cache_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Channel>> channels_;
  std::string watched_;
  std::chrono::steady_clock::time_point looked_{};
  std::set<std::string> warned_;
  std::vector<std::string> warnings_;
};

}  // namespace web
