// The stream's titles on a real quillop-web: a day's timeline gives each title at
// its times with the audio under it (cut by a loss, joined across a split), the
// search finds titles by their words (any case, with or without accents) with
// links that play and download, refuses what it can't search, keeps to the user's
// channels, and hostile titles come back as valid JSON with their very words.
// Against a real icecast2 source, a title the server was given is found by the search.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PrivateHome.h"
#include "ProgramRun.h"
#include "StreamServer.h"
#include "TempFolder.h"
#include "TitleFixture.h"
#include "WebRun.h"
#include "web/Users.h"

namespace {

using namespace std::chrono_literals;

// Checks with EXPECT, so a bad answer is reported and the caller still gets an object to read, an
// empty one if the parse failed. An answer whose top level is an array also gives an empty object,
// which is why /api/channels is parsed on its own further down.
QJsonObject Parsed(const RawResponse& response) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(response.body), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << response.body.substr(0, 300);
  // Valid UTF-8 to the byte, whatever the titles held.
  EXPECT_EQ(QString::fromUtf8(QByteArray::fromStdString(response.body)).toUtf8().toStdString(), response.body);
  return document.object();
}

// Percent-encodes the UTF-8 of the text for use as a query value, including the quotes, angle
// brackets and the + of a zone offset. The text must be UTF-8 already, since the way through
// QString would replace other bytes; a query with a raw byte is therefore written by hand as
// caf%FF.
std::string Encoded(const std::string& text) {
  return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// U+FFFD is the replacement character that stands in the answer where the title's bytes were not
// UTF-8.
const std::string kNotUtf8Shown = "Caf\uFFFD \uFFFD\uFFFD end";
// Compared in full, so an answer that shortened the title or escaped its markup twice would not
// match.
const std::string kLongShown = "Tab here <img src=x onerror=\"window.hacked=2\">" + std::string(3000, 'x');

class WebTitles : public ::testing::Test {
 protected:
  // Both channels get the same fixture, so a difference between their answers comes from the
  // channel rules and not from the recordings. The folders and the users file have to be there
  // before the server starts on them.
  void SetUp() override {
    root_ = MakeTempFolder("quillop-web-titles");
    // Stops before the paths below are built on an empty root, which would put them at the top of
    // the file system.
    ASSERT_FALSE(root_.empty());
    ASSERT_TRUE(titles::MakeTitleFixture(root_ + "/stations/fm/audiolog/2024-03-07"));
    ASSERT_TRUE(titles::MakeTitleFixture(root_ + "/stations/dab/audiolog/2024-03-07"));
    const std::optional<std::string> hash = web::HashPassword("pw");
    ASSERT_TRUE(hash);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server starts. Both users have the password pw; boss has no channel list and
    // reaches both channels, while sales is held to fm.
    std::ofstream(root_ + "/users") << "boss:" << *hash << "\nsales:" << *hash << ":fm\n";
    ASSERT_TRUE(web_.Start({"--channel", "fm=" + root_ + "/stations/fm", "--channel", "dab=" + root_ + "/stations/dab",
                            "--users", root_ + "/users"},
                           root_ + "/web.err"))
        << web_.Program().Output();
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Sends the target as it stands, so callers encode their own values. The default user is boss,
  // who sees both channels.
  RawResponse Ask(const std::string& target, const std::string& who = "boss:pw") {
    return Get(web_.Port(), target, BasicAuthorization(who));
  }

  std::string root_;
  WebRun web_;
};

TEST_F(WebTitles, TheDayGivesEachTitleAtItsTimesWithTheAudioUnderIt) {
  const QJsonObject day = Parsed(Ask("/c/fm/api/day/2024-03-07"));
  // kTen is in seconds and the answers are in milliseconds. Taking this off each time leaves small
  // numbers after 10:00, such as 20000 for 10:00:20.
  const std::int64_t ten = static_cast<std::int64_t>(titles::kTen) * 1000;
  // One stretch of unbroken audio in one file: from and to are clock times, offset is the place in
  // the file's audio where it starts. The two drift apart after a loss, because lost time passes
  // on the clock but is not in the file.
  struct Piece {
    std::int64_t from, to;  // ms after 10:00
    std::string file;
    std::int64_t offset;
  };
  struct Run {
    std::string title;
    std::int64_t from, to;
    std::vector<Piece> pieces;
  };
  // The loss runs from 40000 to 45000, so from there on the first file's offsets are 5000 behind
  // the clock: the piece at 45000 starts at offset 40000, and the one at 50000 at 45000. The
  // second file starts at 60000 with offset 0, so 70000 is its offset 10000. The title across the
  // two files stays one run with two pieces.
  const std::vector<Run> expected = {
      {"Morning Show", 0, 20000, {{0, 20000, "10-00-00.mp3", 0}}},
      {"Motörhead - Ace of Spades",
       20000,
       50000,
       {{20000, 40000, "10-00-00.mp3", 20000}, {45000, 50000, "10-00-00.mp3", 40000}}},  // not over the loss
      {titles::kQuotes, 50000, 70000, {{50000, 60000, "10-00-00.mp3", 45000}, {60000, 70000, "10-01-00.mp3", 0}}},
      {kNotUtf8Shown, 70000, 80000, {{70000, 80000, "10-01-00.mp3", 10000}}},
      {kLongShown, 80000, 90000, {{80000, 90000, "10-01-00.mp3", 20000}}},
  };
  const QJsonArray runs = day["titles"].toArray();
  // The order counts too, as runs are compared by index. A wrong number ends the test here, before
  // the loop reads entries that are not there.
  ASSERT_EQ(runs.size(), static_cast<qsizetype>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const QJsonObject run = runs[static_cast<qsizetype>(i)].toObject();
    EXPECT_EQ(run["title"].toString().toStdString(), expected[i].title);
    EXPECT_EQ(run["startMs"].toInteger() - ten, expected[i].from);
    EXPECT_EQ(run["endMs"].toInteger() - ten, expected[i].to);
    const QJsonArray pieces = run["pieces"].toArray();
    ASSERT_EQ(pieces.size(), static_cast<qsizetype>(expected[i].pieces.size()));
    for (std::size_t j = 0; j < expected[i].pieces.size(); ++j) {
      const QJsonObject piece = pieces[static_cast<qsizetype>(j)].toObject();
      EXPECT_EQ(piece["startMs"].toInteger() - ten, expected[i].pieces[j].from) << j;
      EXPECT_EQ(piece["endMs"].toInteger() - ten, expected[i].pieces[j].to) << j;
      EXPECT_EQ(piece["file"].toString().toStdString(), expected[i].pieces[j].file) << j;
      EXPECT_EQ(piece["folder"].toString().toStdString(), "2024-03-07") << j;
      EXPECT_EQ(piece["offsetMs"].toInteger(), expected[i].pieces[j].offset) << j;
    }
  }
}

TEST_F(WebTitles, TheSearchFindsTitlesByTheirWordsWithLinksThatPlay) {
  // Local times without a zone, with %20 for the space. The two hours hold the whole fixture, so
  // only the words decide what is found.
  const std::string range = "&from=2024-03-07%2009:00&to=2024-03-07%2011:00";
  struct Case {
    std::string words;
    std::vector<std::string> titles;
  };
  // The words may come in another order or case and may be parts of longer words, as "caf" is
  // here. "ace morning" has its two words in two different titles and so finds nothing; that is
  // still a 200 with an empty list, not an error.
  const std::vector<Case> cases = {
      {"ace SPADES", {"Motörhead - Ace of Spades"}},
      {"motorhead", {"Motörhead - Ace of Spades"}},  // without its accent
      {"MOTÖRHEAD", {"Motörhead - Ace of Spades"}},
      {"\"hi\" <script>", {titles::kQuotes}},
      {"caf end", {kNotUtf8Shown}},
      {"onerror", {kLongShown}},
      {"show", {"Morning Show"}},
      {"ace morning", {}},  // every word in one title
      {"nothing-like-this", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const RawResponse response = Ask("/c/fm/api/titles?q=" + Encoded(c.words) + range);
    ASSERT_EQ(response.status, 200) << response.body;
    const QJsonObject answer = Parsed(response);
    // The count and the list are separate fields of the answer, so both are held to the expected
    // number.
    EXPECT_EQ(answer["found"].toInt(), static_cast<int>(c.titles.size()));
    const QJsonArray found = answer["titles"].toArray();
    ASSERT_EQ(found.size(), static_cast<qsizetype>(c.titles.size()));
    for (qsizetype i = 0; i < found.size(); ++i)
      EXPECT_EQ(found[i]["title"].toString().toStdString(), c.titles[static_cast<std::size_t>(i)]);
  }

  // Bytes of the words that are not UTF-8 match as the title's do, and come back as valid JSON.
  const QJsonObject raw = Parsed(Ask("/c/fm/api/titles?q=caf%FF" + range));
  ASSERT_EQ(raw["titles"].toArray().size(), 1);
  EXPECT_EQ(raw["titles"].toArray()[0].toObject()["title"].toString().toStdString(), kNotUtf8Shown);
  // The answer repeats the query with the byte FF, which cannot occur in UTF-8, turned into
  // U+FFFD; the raw byte would make the JSON invalid.
  EXPECT_EQ(raw["q"].toString().toStdString(), "caf\uFFFD");

  // A title that runs on into the next recording: one finding, from where it began, playable and downloadable.
  const QJsonObject answer = Parsed(Ask("/c/fm/api/titles?q=hi%20ok" + range));
  ASSERT_EQ(answer["titles"].toArray().size(), 1);
  const QJsonObject run = answer["titles"].toArray()[0].toObject();
  EXPECT_EQ(run["from"].toString().toStdString(), "2024-03-07T10:00:50.000+01:00");
  EXPECT_EQ(run["to"].toString().toStdString(), "2024-03-07T10:01:10.000+01:00");
  // The finding names the file where the title begins, with its day folder in front, though the
  // title ends in 10-01-00.mp3.
  EXPECT_EQ(run["file"].toString().toStdString(), "2024-03-07/10-00-00.mp3");
  // The title begins 50 s after the file's start on the clock, less the 5 s lost before it: 45000
  // ms into the audio.
  EXPECT_EQ(run["offsetMs"].toInteger(), 45000);
  // The loss ended before this title began, so it doesn't count against it. The search for
  // "spades" below covers the loss and gives 5.
  EXPECT_EQ(run["secondsLost"].toDouble(), 0);
  EXPECT_EQ(run["day"].toString().toStdString(), "2024-03-07");
  // The links are followed exactly as the answer gives them, so they must already hold the
  // channel's path and be encoded.
  const RawResponse audio = Ask(run["audio"].toString().toStdString());
  EXPECT_EQ(audio.status, 200) << run["audio"].toString().toStdString();
  EXPECT_EQ(audio.Header("Content-Type"), "audio/mpeg");
  const RawResponse clip = Ask(run["clip"].toString().toStdString());
  EXPECT_EQ(clip.status, 200) << run["clip"].toString().toStdString() << ": " << clip.body.substr(0, 200);
  EXPECT_EQ(clip.Header("Content-Type"), "audio/mpeg");
  EXPECT_NE(clip.Header("Content-Disposition").find("Clip_2024-03-07_10-00-50_to_10-01-10.mp3"), std::string::npos)
      << clip.head;
  const QJsonObject lost = Parsed(Ask("/c/fm/api/titles?q=spades" + range))["titles"].toArray()[0].toObject();
  EXPECT_EQ(lost["secondsLost"].toDouble(), 5);

  // A title longer than the longest clip: its clip link is its first 4 hours.
  const std::string next = root_ + "/stations/fm/audiolog/2024-03-08";
  std::filesystem::create_directories(next);
  // A real but short recording under the new name. The journal below says it lasts 5 hours, which
  // is enough here because the clip link is only read and never fetched.
  std::filesystem::copy_file(root_ + "/stations/fm/audiolog/2024-03-07/10-01-00.mp3", next + "/08-00-00.mp3");
  // 10:00 on the 7th plus a day less two hours is 08:00 on the 8th. No change to summer time lies
  // between them, so 86400 s is a full day.
  const double eight = titles::kTen + 86400 - 2 * 3600;
  // Written while the server is running, so the search has to find a day that was added after its
  // start. The End line comes 5 hours after the Start and counts 5 * 3600 * 8000 = 144,000,000
  // samples at 8000 Hz, so nothing is lost.
  std::ofstream(next + "/journal.tsv")
      << journal::kHeader << "\n"
      << journal::FormatLine({journal::EventKind::Start, "08-00-00.mp3", eight, 3600, 8000, 1, 32, 0, 0, 0, "start"})
      << "\n"
      << journal::FormatLine(journal::Event(journal::EventKind::Title, "08-00-00.mp3", eight, 3600, 0, 0, 0, 0, 0, 0,
                                            "current", std::nullopt, "Radio Marathon"))
      << "\n"
      << journal::FormatLine(
             {journal::EventKind::End, "08-00-00.mp3", eight + 5 * 3600, 3600, 0, 0, 0, 5 * 3600 * 8000, 0, 0, "stop"})
      << "\n";
  const QJsonObject marathon =
      Parsed(Ask("/c/fm/api/titles?q=marathon&from=2024-03-08%2000:00&to=2024-03-09%2000:00"))["titles"]
          .toArray()[0]
          .toObject();
  // The finding keeps its true length of 18,000,000 ms; only clipToMs and the clip link are cut,
  // to 14,400,000 ms.
  EXPECT_EQ(marathon["toMs"].toInteger() - marathon["fromMs"].toInteger(), 5 * 3600 * 1000);
  EXPECT_EQ(marathon["clipToMs"].toInteger() - marathon["fromMs"].toInteger(), 4 * 3600 * 1000);
  // 08:00 plus 4 hours is 12:00. The + of the zone must be written %2B, because a plain + in a
  // query can be read as a space.
  EXPECT_NE(marathon["clip"].toString().toStdString().find("to=2024-03-08T12:00:00.000%2B01:00"), std::string::npos)
      << marathon["clip"].toString().toStdString();
}

TEST_F(WebTitles, WhatCannotBeSearchedIsRefusedAndEachUserSearchesOnlyTheirChannels) {
  struct Case {
    std::string target;
    std::string who;
    int status;
    std::string holds;
  };
  const std::string day = "&from=2024-03-07%2000:00&to=2024-03-08%2000:00";
  // A channel the user may not see gets the same 404 and text as one that doesn't exist, so the
  // answer doesn't give away its name. The limit of 31 days is inclusive: from 6 February to 8
  // March 2024, a leap year, is exactly 31 days and is searched, while from 1 February it is 36
  // and gets 413. A range without recordings is a 200 with an empty list.
  const std::vector<Case> cases = {
      {"/c/fm/api/titles?q=show" + day, "sales:pw", 200, "\"found\":1"},
      {"/c/dab/api/titles?q=show" + day, "sales:pw", 404, "Not found"},  // not sales's channel
      {"/c/dab/api/titles?q=show" + day, "boss:pw", 200, "\"found\":1"},
      {"/c/radio/api/titles?q=show" + day, "boss:pw", 404, "Not found"},
      {"/c/fm/api/titles?q=show" + day, "boss:wrong", 401, ""},
      {"/c/fm/api/titles?q=" + day, "boss:pw", 400, "a word or more"},
      {"/c/fm/api/titles?q=%20%09%20" + day, "boss:pw", 400, "a word or more"},
      {"/c/fm/api/titles?q=show&from=yesterday&to=2024-03-08%2000:00", "boss:pw", 400, "FROM"},
      {"/c/fm/api/titles?q=show&from=2024-03-07%2011:00&to=2024-03-07%2010:00", "boss:pw", 400, "not after"},
      {"/c/fm/api/titles?q=show&from=2024-02-01%2000:00&to=2024-03-08%2000:00", "boss:pw", 413, "31 days"},
      {"/c/fm/api/titles?q=show&from=2024-02-06%2000:00&to=2024-03-08%2000:00", "boss:pw", 200, "\"found\":1"},
      {"/c/fm/api/titles?q=show&from=2023-01-01%2000:00&to=2023-01-02%2000:00", "boss:pw", 200, "\"titles\":[]"},
      {"/titles.js", "sales:pw", 200, "quillopTitles"},
      {"/c/fm/day/2024-03-07", "sales:pw", 200, "quillopTitles.dayPage(quillop)"},
  };
  for (const Case& c : cases) {
    const RawResponse response = Ask(c.target, c.who);
    // EXPECT and not ASSERT, so one wrong answer doesn't hide the cases after it.
    EXPECT_EQ(response.status, c.status) << c.target << ": " << response.body.substr(0, 200);
    EXPECT_NE(response.body.find(c.holds), std::string::npos) << c.target << ": " << response.body.substr(0, 300);
  }
}

// While a logger writes a stream's recording, the title in force is what is on air:
// in /api/now (the day pages) and on the wall's tile (/api/channels).
TEST_F(WebTitles, TheTitleOnAirIsShownWhileALoggerWrites) {
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string today = journal::FormatTime(now).substr(0, 10);  // TZ is the server's, Europe/Berlin
  const std::string folder = root_ + "/stations/fm/audiolog/" + today;
  // Characters 11 to 18 of the formatted time are its clock part: 2024-03-07T10:00:50.000+01:00
  // gives 10:00:50, and with the colons replaced the file is 10-00-50.mp3.
  const std::string name = journal::FormatTime(now - 10).substr(11, 8);
  std::string file = name;
  std::replace(file.begin(), file.end(), ':', '-');
  file += ".mp3";
  std::filesystem::create_directories(folder);
  // Ten seconds of real audio for a recording that began ten seconds ago, so the file reaches up
  // to about now. Its rate, channel and bit rate are those of the Start line below.
  ASSERT_EQ(std::system(("sox -q -n -r 8000 -c 1 -b 16 -t raw - synth 10 sine 440 | lame --quiet -r -s 8 --bitwidth 16"
                         " -m m -b 32 - '" +
                         folder + "/" + file + "'")
                            .c_str()),
            0);
  using journal::Event;
  // There is no End line, which leaves the recording open as it is while a logger writes. Of the
  // two titles, the one from 4 seconds ago follows the one from 10 seconds ago and is the one in
  // force.
  std::ofstream(folder + "/journal.tsv")
      << journal::kHeader << "\n"
      << journal::FormatLine({journal::EventKind::Start, file, now - 10, 3600, 8000, 1, 32, 0, 0, 0, "start"}) << "\n"
      << journal::FormatLine(Event(journal::EventKind::Title, file, now - 10, 3600, 0, 0, 0, 0, 0, 0, "current",
                                   std::nullopt, "Morning Show"))
      << "\n"
      << journal::FormatLine(Event(journal::EventKind::Title, file, now - 4, 3600, 0, 0, 0, 0, 0, 0, "change",
                                   std::nullopt, "Live <b>from</b> \"the\" fair"))
      << "\n";
  const QJsonObject live = Parsed(Ask("/c/fm/api/now"));
  EXPECT_TRUE(live["writing"].toBool()) << Ask("/c/fm/api/now").body;
  EXPECT_EQ(live["title"].toString().toStdString(), "Live <b>from</b> \"the\" fair");
  const RawResponse wall = Ask("/api/channels");
  QJsonParseError error{};
  // The top level here is an array of tiles, for which Parsed would return an empty object.
  const QJsonArray tiles = QJsonDocument::fromJson(QByteArray::fromStdString(wall.body), &error).array();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << wall.body;
  ASSERT_EQ(tiles.size(), 2) << wall.body;
  // Only fm was given a recording for today, so the dab tile must have no title. A missing field
  // reads as an empty string too and passes.
  for (const QJsonValue& tile : tiles)
    EXPECT_EQ(tile["title"].toString().toStdString(),
              tile["name"].toString() == "fm" ? "Live <b>from</b> \"the\" fair" : "")
        << wall.body;
}

// Real streams: icecast2 fed by ffmpeg and logged by the real logger, a title set
// as an operator sets an MP3 mount's (ICY) and an Ogg stream's own comments; the
// search on quillop-web over that log finds each title at its time.
TEST(WebTitlesStream, TitlesFromRealStreamsAreFoundByTheSearch) {
  struct Case {
    std::string name;
    std::vector<std::string> codec;
    bool icy;  // the title set on the server while the source plays; else in the stream from its start
    std::string words, title;
  };
  const std::string tone = "aevalsrc=exprs='0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)':s=44100:c=stereo";
  // The Ogg stream carries artist and title as two comments, and the expected title joins them as
  // "artist - title". Its search words take from both parts and leave out the accents.
  const std::vector<Case> cases = {
      {"ICY StreamTitle of an MP3 mount",
       {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"},
       true,
       "night <shift>",
       "The Night <Shift>"},
      {"Ogg Vorbis comments",
       {"-c:a", "libvorbis", "-b:a", "96k", "-metadata", "title=Nachtschicht \"Süd\"", "-metadata", "artist=Dj Ö",
        "-content_type", "application/ogg", "-f", "ogg"},
       false,
       "dj o sud",
       "Dj Ö - Nachtschicht \"Süd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = MakeTempFolder("quillop-web-titles-stream");
    ASSERT_FALSE(root.empty());
    std::filesystem::create_directories(root + "/ice");
    std::filesystem::create_directories(root + "/logs");
    Icecast icecast;
    ASSERT_TRUE(icecast.Start(root + "/ice"));
    const std::string mount = c.icy ? "/live.mp3" : "/live.ogg";
    ASSERT_TRUE(icecast.StartSource(mount, {"-f", "lavfi", "-i", tone}, c.codec));
    std::map<std::string, std::string> env = {{"QT_QPA_PLATFORM", "offscreen"}};
    PrivateHome::Prepare(root + "/home");
    for (const auto& [name, value] : PrivateHome::Variables(root + "/home")) env[name] = value;
    ProgramRun logger;
    // Taken before the logger starts, so no title it logs can be earlier. It is the lower bound
    // for the Ogg case and the middle of the search range.
    const double startedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(logger.Start(QUILLOP_BINARY,
                             {"/auto", "/dp", "/br", "128", "/st", "/log", root + "/logs", "/in", icecast.Url(mount)},
                             env, root + "/stderr.txt"));
    // Lets the recording get under way first, so that the ICY title arrives as a change in the
    // middle of it.
    std::this_thread::sleep_for(4s);
    double changedAt = startedAt;
    if (c.icy) {
      ASSERT_EQ(
          HttpStatus(icecast.Port(), "/admin/metadata?mount=/live.mp3&mode=updinfo&song=The%20Night%20%3CShift%3E",
                     "admin:admin-secret"),
          200);
      // Read once the server has accepted the title, so the logged time is measured from the
      // change and not from the logger's start.
      changedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    // The checks below allow the title to come up to 4 s late and want it to last more than 1 s,
    // which together take these 5 s.
    std::this_thread::sleep_for(5s);
    // The logger is ended and waited for before icecast stops, so the recording ends by the signal
    // and not by a broken stream, and the log is finished before quillop-web reads it.
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(20), 0) << logger.Output();
    icecast.Stop();

    WebRun web;
    // With a single --log folder and no users file, the paths have no /c/ part and the requests
    // carry no authorization.
    ASSERT_TRUE(web.Start({"--log", root + "/logs"}, root + "/web.err")) << web.Program().Output();
    // The formatted times hold a + in their zone offset and so need encoding. The range is two
    // minutes either side of the start.
    const RawResponse response =
        Get(web.Port(), "/api/titles?q=" + Encoded(c.words) + "&from=" + Encoded(journal::FormatTime(startedAt - 120)) +
                            "&to=" + Encoded(journal::FormatTime(startedAt + 120)));
    ASSERT_EQ(response.status, 200) << response.body;
    const QJsonArray found = Parsed(response)["titles"].toArray();
    ASSERT_EQ(found.size(), 1) << response.body << logger.Output();
    EXPECT_EQ(found[0]["title"].toString().toStdString(), c.title);
    const double from = found[0]["fromMs"].toDouble() / 1000;
    // For the Ogg stream changedAt is still the logger's start, so there the same two bounds say
    // that its title is logged within 4 s of starting.
    EXPECT_GT(from, changedAt);
    EXPECT_LT(from, changedAt + 4);
    EXPECT_GT(found[0]["toMs"].toDouble() / 1000, from + 1);  // until the recording ended
    EXPECT_EQ(Get(web.Port(), found[0]["audio"].toString().toStdString()).status, 200);
    std::filesystem::remove_all(root);
  }
}

}  // namespace
