// The command-line frame the archive tools share (quillop-clip, quillop-loudness and
// the tools after them): a failure with its message and exit status, the usage and
// --help, --log FOLDER read as the logger's /log FOLDER, and FROM TO read as local
// clock times. Each step returns the exit status when the program ends there:
//   if (const auto end = tool.Read(argc, argv, options, handle)) return *end;
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

// An option of a tool besides --help and --log: a flag, or one that takes the
// next argument whole as its value.
struct ToolOption {
  std::string name;
  bool takesValue = false;
};

// FROM and TO as POSIX seconds, TO after FROM.
struct ClockRange {
  double from = 0;
  double to = 0;
};

class ToolCommand {
 public:
  // The name leads every message ("quillop-clip: ..."); the usage is printed for
  // --help and after a mistake in the arguments.
  ToolCommand(std::string name, std::string usage);

  // "NAME: message" on standard error; returns the exit status.
  int Fail(const std::string& message, int code = 1) const;
  // A mistake in the arguments: the message, the usage after it, exit status 2.
  int FailWithUsage(const std::string& message) const;
  // "NAME: note: text" on standard error.
  void Note(const std::string& text) const;

  // Called for each of a tool's own options as it is met, with its value (empty for
  // a flag); returns an exit status to end the program there, or nothing.
  using OptionHandler = std::function<std::optional<int>(const std::string& option, const std::string& value)>;
  // Reads the arguments in order: --help or -h prints the usage (status 0); --log
  // FOLDER chooses the log folder as quillop's /log does (status 1 for a folder that
  // can't be used); an option without its value or one not known is a mistake
  // (status 2). An argument that begins with "-" and a digit is positional.
  std::optional<int> Read(int argc, char** argv, const std::vector<ToolOption>& options,
                          const OptionHandler& handle);

  // The arguments that are no option, in order.
  const std::vector<std::string>& Positional() const { return positional_; }
  // "<folder>/audiolog/": --log's, or the audiolog folder beside the program.
  const std::string& LogFolder() const { return logFolder_; }
  // Status 1 unless the log folder exists.
  std::optional<int> RequireLogFolder() const;

  // FROM and TO as the user writes them: FROM on today's date unless it gives one,
  // TO on FROM's day unless it gives one; TO must come after FROM. `clock` writes a
  // time for the message when it does not.
  std::optional<int> ReadRange(const std::string& fromText, const std::string& toText,
                               const std::function<std::string(double)>& clock, ClockRange& range) const;

 private:
  std::string name_;
  std::string usage_;
  std::string logFolder_;
  std::vector<std::string> positional_;
};

}  // namespace app
