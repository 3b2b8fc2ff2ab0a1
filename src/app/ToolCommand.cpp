// The archive tools' shared command-line frame: messages, usage, --log and FROM TO.
#include "app/ToolCommand.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "clip/ClipTime.h"
#include "clip/RecordedDays.h"
#include "platform/ProgramFolder.h"
#include "storage/FolderPaths.h"
#include "storage/PathTest.h"

namespace app {

ToolCommand::ToolCommand(std::string name, std::string usage)
    : name_(std::move(name)), usage_(std::move(usage)), logFolder_(platform::ProgramFolder() + "/audiolog/") {}

int ToolCommand::Fail(const std::string& message, int code) const {
  std::fprintf(stderr, "%s: %s\n", name_.c_str(), message.c_str());
  return code;
}

int ToolCommand::FailWithUsage(const std::string& message) const { return Fail(message + "\n" + usage_, 2); }

void ToolCommand::Note(const std::string& text) const {
  std::fprintf(stderr, "%s: note: %s\n", name_.c_str(), text.c_str());
}

std::optional<int> ToolCommand::Read(int argc, char** argv, const std::vector<ToolOption>& options,
                                     const OptionHandler& handle) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const ToolOption* option = nullptr;
    for (const ToolOption& known : options) {
      if (known.name == argument) option = &known;
    }
    if (argument == "--help" || argument == "-h") {
      std::fputs(usage_.c_str(), stdout);
      return 0;
    }
    if (argument == "--log" || (option != nullptr && option->takesValue)) {
      if (i + 1 >= argc) return FailWithUsage(argument + " needs a value");
      const std::string value = argv[++i];
      if (argument == "--log") {
        // The folder means what quillop's /log FOLDER means.
        const LogFolderChoice chosen = LogFolderFromArgument(value);
        if (!chosen.Ok()) return Fail("unknown folder: " + chosen.problem);
        logFolder_ = chosen.logFolder;
      } else if (const auto end = handle(argument, value)) {
        return end;
      }
    } else if (option != nullptr) {
      if (const auto end = handle(argument, std::string())) return end;
    } else if (argument.size() > 1 && argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9')) {
      return FailWithUsage("unknown option " + argument);
    } else {
      positional_.push_back(argument);
    }
  }
  return std::nullopt;
}

std::optional<int> ToolCommand::RequireLogFolder() const {
  if (!IsFolder(logFolder_)) return Fail("no log folder " + logFolder_ + " (give --log FOLDER)");
  return std::nullopt;
}

std::optional<int> ToolCommand::ReadRange(const std::string& fromText, const std::string& toText,
                                          const std::function<std::string(double)>& clock, ClockRange& range) const {
  const clip::UserTime from = clip::ParseUserTime(fromText, names::LocalDay(static_cast<double>(std::time(nullptr))));
  if (!from.ok) return Fail("FROM " + from.error);
  const clip::UserTime to = clip::ParseUserTime(toText, names::LocalDay(from.time));
  if (!to.ok) return Fail("TO " + to.error);
  if (to.time <= from.time) return Fail("TO (" + clock(to.time) + ") is not after FROM (" + clock(from.time) + ")");
  range = {from.time, to.time};
  return std::nullopt;
}

}  // namespace app
