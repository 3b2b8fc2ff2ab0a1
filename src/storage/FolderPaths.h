// The folder texts the logger and its helpers are given, read by one set of
// rules: a final "/", a relative folder made absolute, and what a log-folder
// argument (quillop's /log, quillop-clip's and quillop-web's --log) means.
#pragma once

#include <string>
#include <string_view>

// The folder text with a final "/" (an empty text becomes "/").
std::string WithSlash(std::string folder);

// A relative path taken against the current folder; an absolute one as it is;
// empty when the current folder is unknown. The log folder is held absolute:
// lame takes an output path that begins with "-" for its options.
std::string AbsolutePath(const std::string& path);

// What a log-folder argument names: the "audiolog" folder inside the folder
// given. Spaces around the text are dropped; a text that already names an
// audiolog folder (or something below one), in any case, is cut back to the
// folder that holds it; that folder must exist and be a folder.
struct LogFolderChoice {
  std::string logFolder;  // absolute, "<folder>/audiolog/"; empty when the text can't be used
  std::string problem;    // why it can't be used, for a message ("/srv/audoi does not exist")
  bool Ok() const { return !logFolder.empty(); }
};
LogFolderChoice LogFolderFromArgument(std::string_view text);
