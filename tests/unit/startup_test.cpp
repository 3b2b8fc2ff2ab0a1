// Start-up: the defaults, and the command-line switches applied to them, including
// the log folder on a real temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QLocale>

#include "FakeMessages.h"
#include "TempFolder.h"
#include "state/Conversions.h"
#include "state/RecorderState.h"
#include "app/StartUp.h"
#include "platform/Seams.h"

namespace {

namespace fs = std::filesystem;

// A fixed moment handed in as the time of starting, so the default StartTime can be compared
// exactly.
const double kStart = conv::ToSerial({2024, 3, 7, 13, 5, 9});
// Has no slash at its end, so the defaults must add one before "audiolog/".
const std::string kProgramFolder = "/opt/quillop";

// The fields start-up writes, so a case can name only what it changes.
struct Settings {
  // The order of the members matters: Defaults() and FromRecord() fill the struct by position. A
  // new field must go into both at the same place, and into the printing operator if a failure is
  // to show it.
  Flag Capturing, Writing, AutoMode;
  std::string LogFolder;
  std::int16_t BitRate, Channels;
  double StartTime, DurationHours;
  std::int32_t NewFileMinutes;
  Flag PauseOnSilence;
  double PauseDb, PauseSeconds, MinFreeMb;
  Flag DeleteOldestWhenFull, DeleteOldFolders;
  double OldDays;
  // Compares all members, the doubles exactly. A switch that changes more than it should therefore
  // fails its case just as one that changes too little does.
  bool operator==(const Settings&) const = default;
};

// The values are written out here and not taken from ApplyDefaults, so a changed default makes a
// test fail. 24000000 is the number behind kForeverHours, which the defaults test checks
// separately.
Settings Defaults() {
  return {kFalse, kFalse, kFalse, kProgramFolder + "/audiolog/", 8, 1, kStart, 24000000, 5, kTrue, -40, 10, 100,
          kTrue,  kTrue,  90};
}

// Copies the global Record at this moment, so it has to be called after the function under test.
// Brace initialisation refuses narrowing, so a field of Record that becomes wider than its member
// here stops the build.
Settings FromRecord() {
  return {Record.Capturing,        Record.Writing,
          Record.AutoMode,         Record.LogFolder,
          Record.BitRate,          Record.Channels,
          Record.StartTime,        Record.DurationHours,
          Record.NewFileMinutes,   Record.PauseOnSilence,
          Record.PauseDb,          Record.PauseSeconds,
          Record.MinFreeMb,        Record.DeleteOldestWhenFull,
          Record.DeleteOldFolders, Record.OldDays};
}

// GoogleTest finds this operator through the argument's namespace and uses it to print both sides
// of a failed comparison, so it must stay in the same namespace as Settings.
std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "{Capturing " << s.Capturing << ", Writing " << s.Writing << ", AutoMode " << s.AutoMode
             << ", LogFolder \"" << s.LogFolder << "\", BitRate " << s.BitRate << ", Channels " << s.Channels
             << ", StartTime " << s.StartTime << ", DurationHours " << s.DurationHours << ", NewFileMinutes "
             << s.NewFileMinutes << ", PauseOnSilence " << s.PauseOnSilence << ", PauseDb " << s.PauseDb
             << ", PauseSeconds " << s.PauseSeconds << ", MinFreeMb " << s.MinFreeMb << ", DeleteOldestWhenFull "
             << s.DeleteOldestWhenFull << ", DeleteOldFolders " << s.DeleteOldFolders << ", OldDays " << s.OldDays
             << "}";
}

// The brackets make empty and blank arguments visible: "" and " " print as "[] [ ] ".
std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "] ";
  return text;
}

TEST(StartUpDefaults, EveryFieldTakesItsDefault) {
  ResetRecorderState();
  // The three flags start as kTrue, so the defaults have to write them; after a reset alone, a
  // forgotten flag could pass unnoticed.
  Record.Capturing = kTrue;
  Record.Writing = kTrue;
  Record.AutoMode = kTrue;
  ApplyDefaults(kProgramFolder, kStart);
  EXPECT_EQ(FromRecord(), Defaults());
  EXPECT_EQ(Record.DurationHours, kForeverHours);

  // The root folder already ends in a slash, and so does the folder below; neither may give a
  // doubled one such as "//audiolog/".
  ApplyDefaults("/", kStart);
  EXPECT_EQ(Record.LogFolder, "/audiolog/");
  ApplyDefaults("/opt/quillop/", kStart);
  EXPECT_EQ(Record.LogFolder, "/opt/quillop/audiolog/");
}

// Runs in a temporary folder that holds a folder "data", a folder "my logs",
// a folder "other" and a file "file.txt".
class StartUpSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = MakeTempFolder("quillop-startup");
    // A failed ASSERT leaves SetUp, and GoogleTest still runs TearDown. root_ is set only after
    // this check, so in that case it stays empty and names no folder to remove.
    ASSERT_FALSE(folder.empty());
    root_ = folder;
    fs::create_directory(root_ + "/data");
    fs::create_directory(root_ + "/my logs");
    fs::create_directory(root_ + "/other");
    std::ofstream(root_ + "/file.txt") << "x";
    // Must be read before the next step changes the current folder. The cases with a relative log
    // folder are resolved against the temporary one.
    savedDirectory_ = fs::current_path();
    fs::current_path(root_);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override {
    QLocale::setDefault(savedLocale_);
    std::error_code ignored;
    // The process leaves the temporary folder before it is removed. Both calls take an error code,
    // so a failure to clean up does not throw out of TearDown.
    fs::current_path(savedDirectory_, ignored);
    fs::remove_all(root_, ignored);
  }

  std::string root_;
  fs::path savedDirectory_;
  // A default-constructed QLocale takes the default in force when the fixture is constructed,
  // which is before SetUp changes it.
  QLocale savedLocale_;
  FakeMessages messages_;
  // Of the four seams only the messages get a fake here, and the others are null. It is declared
  // after messages_, whose address it is given.
  platform::ScopedSeams seams_{{nullptr, &messages_, nullptr, nullptr}};
};

TEST_F(StartUpSwitches, CommandLines) {
  using Edit = std::function<void(Settings&)>;
  // A case names its arguments and the edits they make to the defaults, so all fields it does not
  // mention are checked to be unchanged.
  struct Case {
    std::vector<std::string> arguments;
    Edit edit;  // what the command line changes in the defaults
  };
  const auto none = [](Settings&) {};
  // The inner function runs long after the outer one has returned, so it captures the value by
  // copy; a reference to the parameter would dangle.
  const auto bitRate = [](std::int16_t value) { return [value](Settings& s) { s.BitRate = value; }; };
  // The folder passed in must end in a slash, as only "audiolog/" is added to it.
  const auto logIn = [](std::string folder) { return [folder](Settings& s) { s.LogFolder = folder + "audiolog/"; }; };
  const std::string data = root_ + "/data";
  // Taken from the system and not from root_: if the temporary folder is reached through a
  // symbolic link, the current folder is reported with the link resolved, and a relative log
  // folder is completed with that path.
  const std::string here = fs::current_path().string();

  // Inside one argument a "/" starts a new switch, so "/br64/br96/br" sets 64, then 96, and the
  // last piece has no value and changes nothing. Rounding comes before the range check: 32767.5
  // rounds to 32768 and is ignored, while -32768.5 rounds to the even -32768 and fits. The same
  // 16-bit range holds for "/nf" although its field has 32 bits. A log folder is cut at its first
  // "audiolog" part in any case; the folder before it must exist, but "audiolog" itself need not.
  const std::vector<Case> cases = {
      // Nothing to do.
      {{}, none},
      {{""}, none},
      {{"   "}, none},
      {{"", " ", ""}, none},
      {{"/"}, none},
      {{"//", "/ /", "/x", "/unknown 5"}, none},
      // The three spellings of a value, and a switch without its value.
      {{"/br128"}, bitRate(128)},
      {{"/br", "128"}, bitRate(128)},
      {{"/BR", "128"}, bitRate(128)},
      {{"/br 128"}, bitRate(128)},
      {{"/ br 128 "}, bitRate(128)},
      {{"/br"}, none},
      {{"/br", "/st"}, [](Settings& s) { s.Channels = 2; }},
      {{"/brx"}, none},
      {{"/br", "1 28"}, none},
      {{"/b", "128"}, none},
      // Rounding, halves to even, and values that do not fit 16 bits are ignored.
      {{"/br", "127.5"}, bitRate(128)},
      {{"/br", "126.5"}, bitRate(126)},
      {{"/br", "-32768.5"}, bitRate(-32768)},
      {{"/br", "32767.5"}, none},
      {{"/br", "99999"}, none},
      {{"/br", "-32769"}, none},
      {{"/br", "64", "/br", "99999"}, bitRate(64)},
      {{"/nf", "7"}, [](Settings& s) { s.NewFileMinutes = 7; }},
      {{"/nf15"}, [](Settings& s) { s.NewFileMinutes = 15; }},
      {{"/nf", "-3"}, [](Settings& s) { s.NewFileMinutes = -3; }},
      {{"/nf", "40000"}, none},
      // The last one wins.
      {{"/br", "64", "/br", "96"}, bitRate(96)},
      {{"/br64/br96/br"}, bitRate(96)},
      // Signs.
      {{"/dur-5"}, [](Settings& s) { s.DurationHours = -5; }},
      {{"/dur", "1.5"}, [](Settings& s) { s.DurationHours = 1.5; }},
      {{"/dur", "abc"}, none},
      {{"/sec-5"}, [](Settings& s) { s.PauseSeconds = -5; }},
      {{"/db", "30"}, [](Settings& s) { s.PauseDb = -30; }},
      {{"/db", "-30"}, [](Settings& s) { s.PauseDb = -30; }},
      {{"/DB50"}, [](Settings& s) { s.PauseDb = -50; }},
      {{"/disk", "500"}, [](Settings& s) { s.MinFreeMb = 500; }},
      {{"/disk-1"}, [](Settings& s) { s.MinFreeMb = -1; }},
      {{"/disk"}, none},
      {{"/old", "30"}, [](Settings& s) { s.OldDays = 30; }},
      {{"/old-3"}, [](Settings& s) { s.OldDays = -3; }},
      {{"/old"}, none},
      // Switches without a value, matched by their first letters.
      {{"/stereo"}, [](Settings& s) { s.Channels = 2; }},
      {{"/s"}, none},
      {{"auto"}, [](Settings& s) { s.AutoMode = kTrue; }},
      {{"AUTO"}, [](Settings& s) { s.AutoMode = kTrue; }},
      {{"/au"}, none},
      {{"/auto", "/auto"}, [](Settings& s) { s.AutoMode = kTrue; }},
      {{"/auto", "/br", "128", "/st"},
       [](Settings& s) {
         // Three kinds of switch in one line: one without a value, one whose value is the next
         // argument, and one matched by its first letters.
         s.AutoMode = kTrue;
         s.BitRate = 128;
         s.Channels = 2;
       }},
      {{"/dp", "/sf", "/dk"},
       [](Settings& s) {
         // Each of these three turns off something that is on by default, so all three edits are
         // real changes.
         s.PauseOnSilence = kFalse;
         s.DeleteOldestWhenFull = kFalse;
         s.DeleteOldFolders = kFalse;
       }},
      {{"/disk5/dk"},
       [](Settings& s) {
         // The second slash ends the number, so "5" is read for "/disk", and "/dk" is still seen
         // as a switch of its own.
         s.MinFreeMb = 5;
         s.DeleteOldFolders = kFalse;
       }},
      // A "/" inside a value splits it; the rest matches nothing.
      {{"/dur", "1/2"}, [](Settings& s) { s.DurationHours = 1; }},
      {{"/br", "12/8"}, bitRate(12)},
      // The log folder as the argument after "/log".
      {{"/log", data}, logIn(data + "/")},
      {{"/LOG", data + "/"}, logIn(data + "/")},
      {{"log", data}, logIn(data + "/")},
      {{"/log", "  " + data + "  "}, logIn(data + "/")},
      {{"/log", data + "/audiolog"}, logIn(data + "/")},
      {{"/log", data + "/AudioLog/old"}, logIn(data + "/")},
      {{"/log", data + "/audiolog/x/audiolog"}, logIn(data + "/")},
      {{"/log", root_ + "/my logs"}, logIn(root_ + "/my logs/")},
      {{"/log", root_ + "/missing"}, none},
      {{"/log", root_ + "/file.txt"}, none},
      {{"/log", root_ + "/file.txt/"}, none},
      {{"/log", ""}, none},  // never the root folder
      {{"/log", "   "}, none},
      {{"/log"}, none},
      {{"/log", data, "/log", root_ + "/other"}, logIn(root_ + "/other/")},
      {{"/log", data, "/log", root_ + "/missing"}, logIn(data + "/")},
      {{"/auto", "/log", data, "/br", "128"},
       [&](Settings& s) {
         // The folder is an argument of its own, so its slashes are not taken as separators, and
         // the switches on both sides of the pair still work.
         s.AutoMode = kTrue;
         s.LogFolder = data + "/audiolog/";
         s.BitRate = 128;
       }},
      {{"/LOG", data, "/nf15", "/db", "50"},
       [&](Settings& s) {
         // The name of the switch is matched in any case, but the folder keeps its own spelling.
         s.LogFolder = data + "/audiolog/";
         s.NewFileMinutes = 15;
         s.PauseDb = -50;
       }},
      // The folder pair stands apart from what comes before and after it.
      {{"/br", "/log", data, "128"}, logIn(data + "/")},
      // Inside one argument the folder is cut apart at its slashes: only the text
      // before the first "/" is the folder, and here it is empty.
      {{"/log" + data}, none},
      {{"/log " + data + " /br 128"}, bitRate(128)},
      // A folder without slashes works inside one argument (relative to the
      // current folder, here the temporary one), and is held as an absolute path.
      {{"/logdata"}, logIn(here + "/data/")},
      {{"/log data /br 128"},
       [&](Settings& s) {
         // The blank between the folder and the next switch is not part of the name, so "data "
         // finds the folder "data".
         s.LogFolder = here + "/data/audiolog/";
         s.BitRate = 128;
       }},
      {{"/log", "data"}, logIn(here + "/data/")},
      {{"/log", "./data"}, logIn(here + "/./data/")},
      {{"/log", "audiolog"}, logIn(here + "/")},  // the same as its parent folder
      {{"/log", "data/audiolog"}, logIn(here + "/data/")},
      {{"/log missing"}, none},
      {{"/log file.txt"}, none},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    // Record is global and the switches change only what they name, so each case must be reset and
    // given its defaults before its switches are applied. In another order the defaults would
    // overwrite the result.
    ResetRecorderState();
    ApplyDefaults(kProgramFolder, kStart);
    ApplySwitches(c.arguments);
    // The expected settings begin as the same defaults and take only the case's edits.
    Settings expected = Defaults();
    c.edit(expected);
    EXPECT_EQ(FromRecord(), expected);
    // A bad switch must not stop an unattended start with a message: whatever is wrong with the
    // arguments comes back as text from ApplySwitches.
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_TRUE(messages_.fatal.empty());
  }
}

// Every piece that is ignored comes back once, with why; a switch that works
// says nothing. The settings are those of the table above.
TEST_F(StartUpSwitches, EachIgnoredPieceIsSaidOnceWithWhy) {
  const std::string defaultFolder = kProgramFolder + "/audiolog/";
  const std::string data = root_ + "/data";
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> said;
  };
  // The bit rate and the minutes are judged by the value left at the end, so "/br 100" followed by
  // "/br 128" says nothing. A refused folder is reported even when a later one works, and its
  // message names the folder finally used, so it can't be completed until the whole line has been
  // read. "/log/srv/audio" falls into three pieces at its slashes and gives one message for each.
  const std::vector<Case> cases = {
      {{"/auto", "/br", "128", "/st", "/nf", "15", "/stereo", "/log", data, "/in", "hw:1", "/silence", "0"}, {}},
      {{"/br", "100"},
       {"ignored \"/br 100\": 100 kbit/s is not one of 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, "
        "192, 224, 256, 320; recording at 8 kbit/s"}},
      {{"/br", "100", "/br", "128"}, {}},  // the last one wins, and it is fine
      {{"/nf", "45"},
       {"ignored \"/nf 45\": 45 minutes is not one of 5, 10, 15, 20, 30, 60, 120, 180, 240; a new file every 5 "
        "minutes"}},
      {{"/old", "ninety"}, {"ignored \"/old ninety\": \"ninety\" is not a number"}},
      {{"/bitrate", "128"}, {"ignored \"/bitrate 128\": it begins with the name of no switch (see quillop --help)"}},
      {{"/br", "99999"}, {"ignored \"/br 99999\": 99999 is out of range"}},
      {{"/silence", "-1"}, {"ignored \"/silence -1\": the minutes can't be negative"}},
      {{"/br"}, {"ignored \"/br\": no value"}},
      {{"/in", " "}, {"ignored \"/in\": no value"}},
      {{"/log/srv/audio"},
       {"ignored \"/log\": no value; a path goes into the next argument, as in /log /srv/audio (a \"/\" inside one "
        "argument separates switches)",
        "ignored \"/srv\": it begins with the name of no switch (see quillop --help)",
        "ignored \"/audio\": it begins with the name of no switch (see quillop --help)"}},
      {{"/log", root_ + "/missing"},
       {"ignored the log folder \"" + root_ + "/missing\": " + root_ + "/missing does not exist; recording under " +
        defaultFolder + " instead"}},
      {{"/log", root_ + "/file.txt", "/log", data},
       {"ignored the log folder \"" + root_ + "/file.txt\": " + root_ + "/file.txt is not a folder; recording under " +
        data + "/audiolog/ instead"}},
      {{"/log", ""}, {"ignored the log folder \"\": no folder was given; recording under " + defaultFolder + " instead"}},
      {{"x/y", "/old ninety"},
       {"ignored \"/x\": it begins with the name of no switch (see quillop --help)",
        "ignored \"/y\": it begins with the name of no switch (see quillop --help)",
        "ignored \"/old ninety\": \"ninety\" is not a number"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    ResetRecorderState();
    ApplyDefaults(kProgramFolder, kStart);
    // Compares the whole list, so an extra message, a repeated one or a changed order fails the
    // case as well as a wrong text.
    EXPECT_EQ(ApplySwitches(c.arguments), c.said);
    EXPECT_TRUE(messages_.shown.empty());
  }
}

// The channel's name, the tags' station texts and the loudness alerts: what each
// command line leaves in them, and what it says it ignored.
TEST_F(StartUpSwitches, ChannelTagTextsAndLoudnessTarget) {
  // Adds the folder layout from which a channel name is taken: for "quillop/fm", with or without
  // "audiolog" after it, the channel is "fm". The plain "data" folder gives no channel.
  fs::create_directories(root_ + "/quillop/fm/audiolog");
  // The initial values are what an empty command line must leave. A case names only the members
  // that differ, through designated initialisers, which have to follow the order of declaration.
  struct Station {
    std::string channel = "";
    std::string album = "AudioLog_Radio_Velmora_99.9_FM";
    std::string comment = "https://www.radio-velmora.example";
    bool loudness = false;
    double target = 0;
    double tolerance = 2;
    bool operator==(const Station&) const = default;
  };
  struct Case {
    std::vector<std::string> arguments;
    Station expected;
    std::vector<std::string> said;
  };
  // The two escapes are one letter in UTF-8, and that letter exists in Latin-1, so the tags can
  // carry it. A hex escape runs on as long as hex digits follow; it ends here because "r" is none.
  const std::string zurich = "Radio Z\xC3\xBCrich 99,9 / Web";
  // Refused values leave the initial ones in place: "/lufs 3" does not turn the alerts on, and
  // "/lutol 0" keeps the tolerance of 2 although "/lufs -23" in the same argument is accepted. The
  // tolerance can be set without turning the alerts on. The 251 letters are one byte over the
  // limit for a tag text, and "/lu" is too short to name either loudness switch.
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"/ch fm-2_b"}, {.channel = "fm-2_b"}, {}},
      {{"/ch", "fm 2"}, {}, {"ignored \"/ch fm 2\": \"fm 2\" is not a channel name (letters, digits, \"-\" and \"_\" only)"}},
      {{"/ch caf\xC3\xA9"}, {}, {"ignored \"/ch caf\xC3\xA9\": \"caf\xC3\xA9\" is not a channel name (letters, digits, \"-\" and \"_\" only)"}},
      // The service's layout names the channel; /ch names another.
      {{"/log", root_ + "/quillop/fm"}, {.channel = "fm"}, {}},
      {{"/log", root_ + "/quillop/fm/audiolog", "/ch", "dab"}, {.channel = "dab"}, {}},
      {{"/log", root_ + "/data"}, {}, {}},
      // A tag text may hold "/" and spaces when it is the next argument whole.
      {{"/album", zurich, "/comment", "https://radio.example/fm"},
       {.album = zurich, .comment = "https://radio.example/fm"},
       {}},
      {{"/album Radio Nord", "/st"}, {.album = "Radio Nord"}, {}},
      {{"/comment", "Studio \xF0\x9F\x8E\x99"}, {},
       {"ignored \"/comment Studio \xF0\x9F\x8E\x99\": \"Studio \xF0\x9F\x8E\x99\" holds a character the tags can't carry (Latin-1 only) or a control"}},
      {{"/album", "A\tB"}, {}, {"ignored \"/album A\tB\": \"A\tB\" holds a character the tags can't carry (Latin-1 only) or a control"}},
      {{"/album", std::string(251, 'x')}, {}, {"ignored \"/album " + std::string(251, 'x') + "\": a tag text has at most 250 bytes"}},
      // /lufs and /lutol: one turns the loudness alerts on, the other sets the tolerance.
      {{"/lufs -23"}, {.loudness = true, .target = -23}, {}},
      {{"/lufs", "-16", "/lutol", "1.5"}, {.loudness = true, .target = -16, .tolerance = 1.5}, {}},
      {{"/lutol 1"}, {.tolerance = 1}, {}},
      {{"/lufs 3"}, {}, {"ignored \"/lufs 3\": a loudness target is between -70 and 0 LUFS"}},
      {{"/lufs loud"}, {}, {"ignored \"/lufs loud\": \"loud\" is not a number"}},
      {{"/lufs -23 /lutol 0"}, {.loudness = true, .target = -23},
       {"ignored \"/lutol 0\": a tolerance is more than 0 and at most 20 LU"}},
      {{"/lu -23"}, {}, {"ignored \"/lu -23\": it begins with the name of no switch (see quillop --help)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    ResetRecorderState();
    // Needed for each case, since a channel or a tag text from the case before would otherwise
    // remain in Record.
    ApplyDefaults(kProgramFolder, kStart);
    EXPECT_EQ(ApplySwitches(c.arguments), c.said);
    // Filled by position, so the fields must be listed in the order in which Station declares
    // them.
    const Station got{Record.ChannelName,    Record.AlbumText,      Record.CommentText,
                      Record.LoudnessAlerts, Record.LoudnessTarget, Record.LoudnessTolerance};
    // Station has no printing operator, so the comparison is made as a plain condition and the
    // values found are written out by hand.
    EXPECT_TRUE(got == c.expected) << got.channel << "|" << got.album << "|" << got.comment << "|" << got.loudness
                                   << "|" << got.target << "|" << got.tolerance;
  }
}

// What the service's configuration file says about itself.
TEST_F(StartUpSwitches, ServiceConfigurationProblems) {
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before it is read. Blanks before the name and around "=" are allowed, and an empty value is no
  // problem, as what counts is that an ARGS line is there. "ARG=" and "ARGSX=" are near misses
  // that must not count.
  std::ofstream(root_ + "/good.conf") << "# one instance\n  ARGS=/br 128 /st\n";
  std::ofstream(root_ + "/empty-args.conf") << "ARGS=\n";
  std::ofstream(root_ + "/typo.conf") << "ARG=/br 128\nARGSX=/st\n";
  std::ofstream(root_ + "/spaced.conf") << "\tARGS = /br 128\n";
  // An empty path stands for having no configuration file to check, and gives no problem.
  EXPECT_EQ(ServiceConfigurationProblem(""), "");
  EXPECT_EQ(ServiceConfigurationProblem(root_ + "/good.conf"), "");
  EXPECT_EQ(ServiceConfigurationProblem(root_ + "/empty-args.conf"), "");
  EXPECT_EQ(ServiceConfigurationProblem(root_ + "/spaced.conf"), "");
  EXPECT_EQ(ServiceConfigurationProblem(root_ + "/typo.conf"), root_ + "/typo.conf holds no ARGS= line");
  EXPECT_EQ(ServiceConfigurationProblem(root_ + "/none.conf"), root_ + "/none.conf does not exist");
  // Here a plain file stands where a folder should be. The system reports that with a different
  // error than a missing name, but the answer must be the same.
  EXPECT_EQ(ServiceConfigurationProblem(root_ + "/file.txt/none.conf"), root_ + "/file.txt/none.conf does not exist");
}

TEST_F(StartUpSwitches, NumbersReadInTheUsersLocale) {
  // TearDown puts back the earlier locale, so this change does not reach other tests.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  ResetRecorderState();
  ApplyDefaults(kProgramFolder, kStart);
  // The decimal comma is read before rounding: "127,5" is 127.5 and goes to the even 128, as
  // "127.5" does in the US locale.
  ApplySwitches({"/dur", "1,5", "/sec", "2.5", "/br", "127,5"});
  EXPECT_EQ(Record.DurationHours, 1.5);
  EXPECT_EQ(Record.PauseSeconds, 10);  // "2.5" is no number in German
  EXPECT_EQ(Record.BitRate, 128);
}

}  // namespace
