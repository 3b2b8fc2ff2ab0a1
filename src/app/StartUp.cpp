// Start-up: the defaults of every setting and the command-line switches that
// override them. No switch ever produces a message; one that cannot be used is ignored.
#include "app/StartUp.h"

#include <unistd.h>

#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "platform/ChildProcess.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"
#include "storage/FolderPaths.h"
#include "storage/PathTest.h"
#include "control/StartWindow.h"

namespace {

enum class SwitchId { Auto, Log, Br, St, Dur, Nf, Dp, Db, Sec, Disk, Sf, Dk, Old, Alert, Silence, In };

struct SwitchName {
  std::string_view name;
  SwitchId id;
  bool takesValue;
};

// In the order they are tested; no two share their first two letters. A token
// is taken by every switch whose whole name it begins with, so "alert" and
// "auto" never take each other's tokens.
constexpr SwitchName kSwitches[] = {
    {"auto", SwitchId::Auto, false}, {"log", SwitchId::Log, true},     {"br", SwitchId::Br, true},
    {"st", SwitchId::St, false},     {"dur", SwitchId::Dur, true},     {"nf", SwitchId::Nf, true},
    {"dp", SwitchId::Dp, false},     {"db", SwitchId::Db, true},       {"sec", SwitchId::Sec, true},
    {"disk", SwitchId::Disk, true},  {"sf", SwitchId::Sf, false},      {"dk", SwitchId::Dk, false},
    {"old", SwitchId::Old, true},    {"alert", SwitchId::Alert, true}, {"silence", SwitchId::Silence, true},
    {"in", SwitchId::In, true},
};

using conv::TrimSpaces;

// The log-folder rule (storage/FolderPaths): a folder that can't be used leaves
// LogFolder as it was.
void ApplyLogFolder(std::string_view value) {
  const LogFolderChoice chosen = LogFolderFromArgument(value);
  if (chosen.Ok()) Record.LogFolder = chosen.logFolder;
}

// The alert program: a path (a relative one taken against the current folder)
// or a bare name looked up on PATH (one not found there is kept as it is and
// refused when it is to run: the current folder is never searched).
void ApplyAlertProgram(std::string_view value) {
  const std::string program = TrimSpaces(value);
  if (program.empty()) return;
  if (program.find('/') == std::string::npos) {
    const std::string found = platform::FindProgram(program, {});
    Record.AlertProgram = found.empty() ? program : found;
    return;
  }
  Record.AlertProgram = AbsolutePath(program);
}

void ApplyNumber(SwitchId id, std::string_view valueText) {
  const std::optional<double> number = conv::ParseNumber(valueText);
  if (!number) return;
  switch (id) {
    case SwitchId::Br:
      if (const auto rounded = conv::RoundToInt16(*number)) Record.BitRate = *rounded;
      break;
    case SwitchId::Nf:
      if (const auto rounded = conv::RoundToInt16(*number)) Record.NewFileMinutes = *rounded;
      break;
    case SwitchId::Dur:
      Record.DurationHours = *number;
      break;
    case SwitchId::Db:
      Record.PauseDb = -std::fabs(*number);
      break;
    case SwitchId::Sec:
      Record.PauseSeconds = *number;
      break;
    case SwitchId::Disk:
      Record.MinFreeMb = *number;
      break;
    case SwitchId::Old:
      Record.OldDays = *number;
      break;
    case SwitchId::Silence:
      if (*number >= 0) Record.SilenceMinutes = *number;
      break;
    default:
      break;
  }
}

void ApplyToken(const std::string& token) {
  for (const SwitchName& entry : kSwitches) {
    // Only the switch's own bytes are compared, so the value starts right after them.
    if (token.size() < entry.name.size()) continue;
    if (!conv::EqualsNoCase(std::string_view(token).substr(0, entry.name.size()), entry.name)) continue;
    if (!entry.takesValue) {
      switch (entry.id) {
        case SwitchId::Auto:
          Record.AutoMode = kTrue;
          break;
        case SwitchId::St:
          Record.Channels = 2;
          break;
        case SwitchId::Dp:
          Record.PauseOnSilence = kFalse;
          break;
        case SwitchId::Sf:
          Record.DeleteOldestWhenFull = kFalse;
          break;
        case SwitchId::Dk:
          Record.DeleteOldFolders = kFalse;
          break;
        default:
          break;
      }
      continue;
    }
    if (token.size() == entry.name.size()) continue;  // a switch without its value
    const std::string_view valueText = std::string_view(token).substr(entry.name.size());
    if (entry.id == SwitchId::Log) {
      ApplyLogFolder(valueText);
    } else if (entry.id == SwitchId::Alert) {
      ApplyAlertProgram(valueText);
    } else if (entry.id == SwitchId::In) {
      if (std::string name = TrimSpaces(valueText); !name.empty()) Record.CaptureDevice = name;
    } else {
      ApplyNumber(entry.id, valueText);
    }
  }
}

// A command line split at every "/"; the text before the first "/" is a piece too.
void ApplyCommandLine(std::string_view commandLine) {
  if (commandLine.empty()) return;
  std::size_t begin = 0;
  while (true) {
    const std::size_t slash = commandLine.find('/', begin);
    const std::size_t end = slash == std::string_view::npos ? commandLine.size() : slash;
    ApplyToken(TrimSpaces(commandLine.substr(begin, end - begin)));
    if (slash == std::string_view::npos) break;
    begin = slash + 1;
  }
}

bool IsLogArgument(const std::string& argument) {
  return conv::EqualsNoCase(argument, "/log") || conv::EqualsNoCase(argument, "log");
}

bool IsAlertArgument(const std::string& argument) {
  return conv::EqualsNoCase(argument, "/alert") || conv::EqualsNoCase(argument, "alert");
}

// False when the user may not make "audiolog" inside `folder` (an installed
// program's folder). The test makes it and takes it away again: only trying
// tells (root, read-only volumes, ACLs). Any other failure is left for the
// first recording to report, as before.
bool MayHoldLogFolder(const std::string& folder) {
  const std::string logFolder = folder + "audiolog";
  if (IsFolder(logFolder)) return true;
  if (mkdir(logFolder.c_str(), 0777) != 0) return errno != EACCES && errno != EPERM && errno != EROFS;
  rmdir(logFolder.c_str());
  return true;
}

// Where an installed logger (a program folder the user can't write to) records:
// the user's music folder when there is one, else the home folder.
std::string UsersOwnFolder() {
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (!music.isEmpty() && IsFolder(music.toStdString())) return WithSlash(music.toStdString());
  const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  if (!home.isEmpty()) return WithSlash(home.toStdString());
  return {};
}

}  // namespace

void ApplyDefaults(const std::string& programFolder, double now) {
  Record.Capturing = kFalse;
  Record.Writing = kFalse;
  Record.AutoMode = kFalse;
  std::string folder = WithSlash(AbsolutePath(programFolder));
  if (!MayHoldLogFolder(folder)) {
    const std::string own = UsersOwnFolder();
    if (!own.empty()) folder = own;
  }
  Record.LogFolder = folder + "audiolog/";
  Record.AlertProgram.clear();
  Record.SilenceMinutes = 5;
  Record.CaptureDevice = "default";
  Record.BitRate = 8;
  Record.Channels = 1;
  SetStartTimeToNow(now);
  Record.DurationHours = kForeverHours;
  Record.NewFileMinutes = 5;
  Record.PauseOnSilence = kTrue;
  Record.PauseDb = -40;
  Record.PauseSeconds = 10;
  Record.MinFreeMb = 100;
  Record.DeleteOldestWhenFull = kTrue;
  Record.DeleteOldFolders = kTrue;
  Record.OldDays = 90;
}

// The arguments are joined with single spaces into the command line. A POSIX folder
// holds "/", which the split would cut apart, so an argument that is exactly the log
// switch takes the next argument whole as its folder; the arguments on either side of
// such a pair are handled as command lines of their own, in order, so the last
// setting still wins.
void ApplySwitches(const std::vector<std::string>& arguments) {
  std::string commandLine;
  bool any = false;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const bool log = IsLogArgument(arguments[index]);
    if ((log || IsAlertArgument(arguments[index])) && index + 1 < arguments.size()) {
      if (any) ApplyCommandLine(commandLine);
      commandLine.clear();
      any = false;
      if (log) {
        ApplyLogFolder(arguments[++index]);
      } else {
        ApplyAlertProgram(arguments[++index]);
      }
      continue;
    }
    if (any) commandLine += ' ';
    commandLine += arguments[index];
    any = true;
  }
  if (any) ApplyCommandLine(commandLine);
}

std::optional<std::string> InformationRequest(const std::vector<std::string>& arguments, const std::string& version) {
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (IsLogArgument(argument) || IsAlertArgument(argument)) {
      ++index;  // its value is a path, never a request
      continue;
    }
    if (argument == "--version") return "quillop " + version + "\n";
    if (argument == "--help") return UsageText();
  }
  return std::nullopt;
}

std::string UsageText() {
  return "Usage: quillop [SWITCHES]\n"
         "An unattended audio logger: captures a sound device and writes clock-named MP3 files.\n"
         "Switches are separated by \"/\" and matched by their first letters, any case:\n"
         "  /auto            start in mode Auto (default: Stop Write)\n"
         "  /log FOLDER      record under FOLDER/audiolog/ (the next argument, whole)\n"
         "  /br KBITS        MP3 bitrate (default 8)\n"
         "  /st              stereo (default mono)\n"
         "  /dur HOURS       length of the automatic window (default for ever)\n"
         "  /nf MINUTES      a new file every N minutes of the clock (default 5)\n"
         "  /dp              don't pause on silence\n"
         "  /db DB           silence threshold (default -40)\n"
         "  /sec SECONDS     silence that pauses writing (default 10)\n"
         "  /disk MB         free-space threshold of the housekeeping (default 100)\n"
         "  /sf              on low space stop writing instead of deleting the oldest day folder\n"
         "  /dk              don't delete old day folders\n"
         "  /old DAYS        age after which day folders are deleted (default 90)\n"
         "  /alert PROGRAM   run PROGRAM EVENT TEXT for every alert (the next argument, whole)\n"
         "  /silence MINUTES silence alert after N minutes below the threshold (default 5, 0 off)\n"
         "  /in NAME         ALSA capture device (default \"default\")\n"
         "  --help, --version\n"
         "See quillop(1).\n";
}
