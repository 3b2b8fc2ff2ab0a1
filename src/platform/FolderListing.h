// The one way a folder's entries are listed: by path or through a descriptor
// of the folder, each listing on an open file description of its own.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct FolderListing {
  std::vector<std::string> names;  // the entries but "." and "..", in the order the system gives them
  int error = 0;                   // errno when the folder could not be listed, or not to its end
};

// The entries of the folder open at folderFd. The folder is opened again as "."
// for the listing: a duplicate would share its read position with every other
// thread listing the same folder at once, and each would miss entries.
FolderListing ListFolder(int folderFd);
// The entries of the folder at path (a link to a folder is followed).
FolderListing ListFolder(const std::string& path);

}  // namespace platform
