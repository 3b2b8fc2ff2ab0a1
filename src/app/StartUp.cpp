// Start-up: the defaults of every setting and the command-line switches that
// override them. A piece that can't be used is ignored, as before; the switches
// give back a line for each such piece, which the entry point writes to standard
// error (no box: start-up never waits for a person).
#include "app/StartUp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/ChildProcess.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"
#include "storage/FolderPaths.h"
#include "storage/PathTest.h"
#include "storage/StationTags.h"
#include "control/Settings.h"
#include "control/StartWindow.h"

namespace {

enum class SwitchId {
  Auto, Log, Br, St, Dur, Nf, Dp, Db, Sec, Disk, Sf, Dk, Old, Alert, Silence, In,
  Ch, Album, Comment, Lufs, Lutol
};

struct SwitchName {
  std::string_view name;
  SwitchId id;
  bool takesValue;
};

// In the order they are tested; no switch's name begins another's. A token is
// taken by every switch whose whole name it begins with, so "alert" and "auto",
// or "lufs" and "lutol", never take each other's tokens.
constexpr SwitchName kSwitches[] = {
    {"auto", SwitchId::Auto, false}, {"log", SwitchId::Log, true},     {"br", SwitchId::Br, true},
    {"st", SwitchId::St, false},     {"dur", SwitchId::Dur, true},     {"nf", SwitchId::Nf, true},
    {"dp", SwitchId::Dp, false},     {"db", SwitchId::Db, true},       {"sec", SwitchId::Sec, true},
    {"disk", SwitchId::Disk, true},  {"sf", SwitchId::Sf, false},      {"dk", SwitchId::Dk, false},
    {"old", SwitchId::Old, true},    {"alert", SwitchId::Alert, true}, {"silence", SwitchId::Silence, true},
    {"in", SwitchId::In, true},      {"ch", SwitchId::Ch, true},       {"album", SwitchId::Album, true},
    {"comment", SwitchId::Comment, true}, {"lufs", SwitchId::Lufs, true}, {"lutol", SwitchId::Lutol, true},
};

// The switches whose value is a text that may hold "/": an argument that is
// exactly the switch takes the next argument whole.
constexpr SwitchId kWholeArgumentSwitches[] = {SwitchId::Log, SwitchId::Alert, SwitchId::Album, SwitchId::Comment};

using conv::TrimSpaces;

constexpr bool TakesWholeArgument(SwitchId id) {
  return std::find(std::begin(kWholeArgumentSwitches), std::end(kWholeArgumentSwitches), id) !=
         std::end(kWholeArgumentSwitches);
}

// What the switches of one start-up ignored, and the pieces whose values the
// window's lists check at load.
struct SwitchNotes {
  std::vector<std::string> lines;
  std::vector<std::string> refusedFolders;  // "/log ...": why, completed with the folder used
  std::string bitRatePiece;                 // the piece that set BitRate last
  std::string minutesPiece;                 // the piece that set NewFileMinutes last
  bool channelGiven = false;                // /ch named the channel

  void Ignored(std::string_view piece, const std::string& why) {
    lines.push_back("ignored \"/" + std::string(piece) + "\": " + why);
  }
};

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted += '"';
  return quoted;
}

// The log-folder rule (storage/FolderPaths): a folder that can't be used leaves
// LogFolder as it was.
void ApplyLogFolder(std::string_view value, SwitchNotes& notes) {
  const LogFolderChoice chosen = LogFolderFromArgument(value);
  if (chosen.Ok()) {
    Record.LogFolder = chosen.logFolder;
  } else {
    notes.refusedFolders.push_back("ignored the log folder " + Quoted(TrimSpaces(value)) + ": " + chosen.problem);
  }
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

// A channel name: a short word of letters, digits, "-" and "_", as quillop-web
// takes it; the reason when it is none.
std::optional<std::string> ChannelProblem(std::string_view name) {
  if (name.empty()) return "no name";
  if (name.size() > 64) return "a channel name has at most 64 characters";
  for (const char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!word) return Quoted(name) + " is not a channel name (letters, digits, \"-\" and \"_\" only)";
  }
  return std::nullopt;
}

std::optional<std::string> ApplyChannel(std::string_view value, SwitchNotes& notes) {
  const std::string name = TrimSpaces(value);
  if (auto why = ChannelProblem(name)) return why;
  Record.ChannelName = name;
  notes.channelGiven = true;
  return std::nullopt;
}

// A tag text: printable, of Latin-1's characters (the tags are written in
// Latin-1), at most 250 bytes; the reason when it can't be used.
std::optional<std::string> TagTextProblem(std::string_view text) {
  if (text.size() > 250) return "a tag text has at most 250 bytes";
  if (!Latin1OfUtf8(text)) return Quoted(text) + " holds a character the tags can't carry (Latin-1 only) or a control";
  return std::nullopt;
}

void ApplyWholeValue(SwitchId id, std::string_view value, std::string_view piece, SwitchNotes& notes) {
  switch (id) {
    case SwitchId::Log:
      ApplyLogFolder(value, notes);
      return;
    case SwitchId::Alert:
      ApplyAlertProgram(value);
      return;
    case SwitchId::Album:
    case SwitchId::Comment: {
      const std::string text = TrimSpaces(value);
      if (const auto why = TagTextProblem(text)) {
        notes.Ignored(piece, *why);
        return;
      }
      (id == SwitchId::Album ? Record.AlbumText : Record.CommentText) = text;
      return;
    }
    default:
      return;
  }
}

// Stores a number switch; the reason when its value can't be used.
std::optional<std::string> ApplyNumber(SwitchId id, std::string_view valueText, std::string_view piece,
                                       SwitchNotes& notes) {
  const std::optional<double> number = conv::ParseNumber(valueText);
  if (!number) return Quoted(TrimSpaces(valueText)) + " is not a number";
  const auto whole = [&](std::int32_t& field, std::string& setBy) -> std::optional<std::string> {
    const auto rounded = conv::RoundToInt16(*number);
    if (!rounded) return conv::NumberToText(*number) + " is out of range";
    field = *rounded;
    setBy = std::string(piece);
    return std::nullopt;
  };
  switch (id) {
    case SwitchId::Br: {
      std::int32_t value = Record.BitRate;
      auto why = whole(value, notes.bitRatePiece);
      Record.BitRate = static_cast<std::int16_t>(value);
      return why;
    }
    case SwitchId::Nf:
      return whole(Record.NewFileMinutes, notes.minutesPiece);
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
      if (*number < 0) return "the minutes can't be negative";
      Record.SilenceMinutes = *number;
      break;
    case SwitchId::Lufs:
      if (*number < -70 || *number > 0) return "a loudness target is between -70 and 0 LUFS";
      Record.LoudnessAlerts = true;
      Record.LoudnessTarget = *number;
      break;
    case SwitchId::Lutol:
      if (*number <= 0 || *number > 20) return "a tolerance is more than 0 and at most 20 LU";
      Record.LoudnessTolerance = *number;
      break;
    default:
      break;
  }
  return std::nullopt;
}

void ApplyToken(const std::string& token, SwitchNotes& notes) {
  bool matched = false;
  for (const SwitchName& entry : kSwitches) {
    // Only the switch's own bytes are compared, so the value starts right after them.
    if (token.size() < entry.name.size()) continue;
    if (!conv::EqualsNoCase(std::string_view(token).substr(0, entry.name.size()), entry.name)) continue;
    matched = true;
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
    const std::string_view valueText = std::string_view(token).substr(entry.name.size());
    if (TrimSpaces(valueText).empty()) {
      if (TakesWholeArgument(entry.id)) {
        notes.Ignored(token, "no value; a path goes into the next argument, as in /" + std::string(entry.name) +
                                 " /srv/audio (a \"/\" inside one argument separates switches)");
      } else {
        notes.Ignored(token, "no value");
      }
      continue;
    }
    if (TakesWholeArgument(entry.id)) {
      ApplyWholeValue(entry.id, valueText, token, notes);
    } else if (entry.id == SwitchId::Ch) {
      if (const auto why = ApplyChannel(valueText, notes)) notes.Ignored(token, *why);
    } else if (entry.id == SwitchId::In) {
      const std::string device = TrimSpaces(valueText);
      if (conv::EqualsNoCase(device, "http:") || conv::EqualsNoCase(device, "https:")) {
        notes.Ignored(token, "a stream's URL goes into the next argument, as in /in http://host:8000/live.mp3 "
                             "(a \"/\" inside one argument separates switches)");
      } else {
        Record.CaptureDevice = device;
      }
    } else if (const auto why = ApplyNumber(entry.id, valueText, token, notes)) {
      notes.Ignored(token, *why);
    }
  }
  if (!matched && !token.empty()) notes.Ignored(token, "it begins with the name of no switch (see quillop --help)");
}

// A command line split at every "/"; the text before the first "/" is a piece too.
void ApplyCommandLine(std::string_view commandLine, SwitchNotes& notes) {
  if (commandLine.empty()) return;
  std::size_t begin = 0;
  while (true) {
    const std::size_t slash = commandLine.find('/', begin);
    const std::size_t end = slash == std::string_view::npos ? commandLine.size() : slash;
    ApplyToken(TrimSpaces(commandLine.substr(begin, end - begin)), notes);
    if (slash == std::string_view::npos) break;
    begin = slash + 1;
  }
}

// The list items as text: "5, 10, 15".
template <typename List>
std::string ItemsText(const List& items) {
  std::string text;
  for (const auto item : items) text += (text.empty() ? "" : ", ") + std::to_string(item);
  return text;
}

template <typename List>
bool Listed(const List& items, std::int32_t value) {
  return std::find(std::begin(items), std::end(items), value) != std::end(items);
}

// What the window's load will do with values its lists don't hold, and which
// folder is used in place of one that was refused.
void CompleteNotes(SwitchNotes& notes) {
  if (!notes.bitRatePiece.empty() && !Listed(kBitRates, Record.BitRate)) {
    notes.Ignored(notes.bitRatePiece, std::to_string(Record.BitRate) + " kbit/s is not one of " +
                                          ItemsText(kBitRates) + "; recording at " + std::to_string(kBitRates[0]) +
                                          " kbit/s");
  }
  if (!notes.minutesPiece.empty() && !Listed(kNewFileMinutes, Record.NewFileMinutes)) {
    notes.Ignored(notes.minutesPiece, std::to_string(Record.NewFileMinutes) + " minutes is not one of " +
                                          ItemsText(kNewFileMinutes) + "; a new file every " +
                                          std::to_string(kNewFileMinutes[0]) + " minutes");
  }
  for (const std::string& refused : notes.refusedFolders)
    notes.lines.push_back(refused + "; recording under " + Record.LogFolder + " instead");
}

// The switch an argument is exactly ("/log", "log", any case) when it takes the
// next argument whole; nothing otherwise.
std::optional<SwitchId> WholeArgumentSwitch(const std::string& argument) {
  const std::string_view bare = std::string_view(argument).substr(argument.starts_with('/') ? 1 : 0);
  for (const SwitchName& entry : kSwitches)
    if (TakesWholeArgument(entry.id) && conv::EqualsNoCase(bare, entry.name)) return entry.id;
  return std::nullopt;
}

// The channel of the service's layout, /var/lib/quillop/NAME/audiolog/: the name of
// the log folder's parent when its own parent is called "quillop"; else none.
std::string ChannelOfLogFolder(const std::string& logFolder) {
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : std::filesystem::path(logFolder))
    if (!part.empty() && part != "/") parts.push_back(part.string());
  if (parts.size() < 3 || parts[parts.size() - 3] != "quillop") return {};
  const std::string& name = parts[parts.size() - 2];
  return ChannelProblem(name) ? std::string() : name;
}

// A stream's URL holds "/" too: "/in" alone takes the next argument whole, when
// that is a value (neither a URL nor a device name begins with "/" or is blank).
bool IsInArgument(const std::string& argument) {
  return conv::EqualsNoCase(argument, "/in") || conv::EqualsNoCase(argument, "in");
}

bool IsInValue(const std::string& argument) {
  const std::string value = TrimSpaces(argument);
  return !value.empty() && value.front() != '/';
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
  Record.ChannelName.clear();
  Record.AlbumText = kAlbumName;
  Record.CommentText = kStationWebAddress;
  Record.LoudnessAlerts = false;
  Record.LoudnessTarget = 0;
  Record.LoudnessTolerance = 2;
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
std::vector<std::string> ApplySwitches(const std::vector<std::string>& arguments) {
  SwitchNotes notes;
  std::string commandLine;
  bool any = false;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::optional<SwitchId> whole = WholeArgumentSwitch(arguments[index]);
    const bool in =
        IsInArgument(arguments[index]) && index + 1 < arguments.size() && IsInValue(arguments[index + 1]);
    if ((whole || in) && index + 1 < arguments.size()) {
      if (any) ApplyCommandLine(commandLine, notes);
      commandLine.clear();
      any = false;
      if (in) {
        Record.CaptureDevice = TrimSpaces(arguments[++index]);
        continue;
      }
      const std::string& name = arguments[index];
      const std::string piece = name.substr(name.starts_with('/') ? 1 : 0) + " " + arguments[index + 1];
      ApplyWholeValue(*whole, arguments[index + 1], piece, notes);
      ++index;
      continue;
    }
    if (any) commandLine += ' ';
    commandLine += arguments[index];
    any = true;
  }
  if (any) ApplyCommandLine(commandLine, notes);
  if (!notes.channelGiven) Record.ChannelName = ChannelOfLogFolder(Record.LogFolder);
  CompleteNotes(notes);
  return notes.lines;
}

std::optional<std::string> InformationRequest(const std::vector<std::string>& arguments, const std::string& version) {
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (WholeArgumentSwitch(argument) ||
        (IsInArgument(argument) && index + 1 < arguments.size() && IsInValue(arguments[index + 1]))) {
      ++index;  // its value is a path, a text or a URL, never a request
      continue;
    }
    if (argument == "--version") return "quillop " + version + "\n";
    if (argument == "--help") return UsageText();
  }
  return std::nullopt;
}

std::string ServiceConfigurationProblem(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream file(path);
  if (!file) {
    struct stat info {};
    const int error = stat(path.c_str(), &info) == 0 ? 0 : errno;
    if (error == ENOENT || error == ENOTDIR) return path + " does not exist";
    return {};
  }
  for (std::string line; std::getline(file, line);) {
    // systemd's environment files: "NAME=value", blanks around the name allowed.
    const std::size_t name = line.find_first_not_of(" \t");
    if (name == std::string::npos || line.compare(name, 4, "ARGS") != 0) continue;
    const std::size_t equals = line.find_first_not_of(" \t", name + 4);
    if (equals != std::string::npos && line[equals] == '=') return {};
  }
  return path + " holds no ARGS= line";
}

std::string UsageText() {
  return "Usage: quillop [SWITCHES]\n"
         "An unattended audio logger: captures a sound device and writes clock-named MP3 files.\n"
         "Switches are separated by \"/\". A piece is taken by the switch whose whole name it\n"
         "begins with, in any case (/stereo is /st; /b is none); the rest is its value\n"
         "(/br128 and /br 128 alike). A piece that can't be used is ignored and said on\n"
         "standard error; for a repeated switch the last one wins.\n"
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
         "  /in NAME         ALSA capture device (default \"default\"), or\n"
         "  /in URL          an internet stream to record, http:// or https:// (the next argument, whole)\n"
         "  /ch NAME         the channel's name in every alert (default: NAME of a log folder\n"
         "                   /.../quillop/NAME/audiolog, else none)\n"
         "  /album TEXT      the recordings' album tag (the next argument, whole)\n"
         "  /comment TEXT    the recordings' comment tag (the next argument, whole)\n"
         "  /lufs LUFS       loudness alerts against this target (default off)\n"
         "  /lutol LU        their tolerance (default 2)\n"
         "  --help, --version\n"
         "See quillop(1).\n";
}
