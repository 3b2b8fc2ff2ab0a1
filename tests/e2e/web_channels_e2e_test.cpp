// Many channels on one real quillop-web: channels given by name and found in a
// folder of channel folders (also one added while it runs), every route under
// /c/NAME/, /api/channels, names refused at start-up, and who may use which
// channel on every route, as a table.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <ctime>
#include <fstream>
#include <thread>

#include "TempFolder.h"
#include "WebRun.h"
#include "journal/AlertLog.h"
#include "web/Users.h"

namespace {

// Each test gets its own temporary tree with two channels, fm and dab, holding one 20-second
// recording each. The two recordings lie on different days, so an answer taken from the wrong
// channel shows up as a wrong day or a missing file. The server is a local of each test body and
// so is destroyed before TearDown removes the tree.
class WebChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder("quillop-web-channels");
    // The service's layout: /var/lib/quillop/NAME/audiolog. fm and dab hold different days.
    ASSERT_TRUE(MakeWebFixture(root_ + "/stations/fm/audiolog", {{"2024-03-07/10-00-00.mp3", 20}}));
    ASSERT_TRUE(MakeWebFixture(root_ + "/stations/dab/audiolog", {{"2024-03-08/11-00-00.mp3", 20}}));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A body that is not JSON gives a null document, whose array() and object() are empty, so a bad
  // answer shows up in the checks that follow instead of as a parse error here.
  static QJsonDocument Json(const RawResponse& response) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(response.body));
  }
  // Keeps the order of the server's list, so comparing the result checks the order as well as the
  // names. An entry without a name stays in as an empty string and makes the comparison fail.
  static std::vector<std::string> Names(const RawResponse& channels) {
    std::vector<std::string> names;
    for (const QJsonValue& channel : Json(channels).array()) names.push_back(channel["name"].toString().toStdString());
    return names;
  }

  std::string root_;
};

TEST_F(WebChannels, EveryRouteAnswersUnderItsChannel) {
  WebRun web;
  // The folder after the equals sign is the one that holds audiolog, not audiolog itself; the
  // metrics row below expects the longer path. fm is given first on purpose of the order check
  // further down: the list still has to come back as dab, fm.
  ASSERT_TRUE(web.Start({"--channel", "fm=" + root_ + "/stations/fm", "--channel", "dab=" + root_ + "/stations/dab"},
                        root_ + "/web.err"))
      << web.Program().Output();
  struct Case {
    std::string target;
    int status;
    std::string holds;  // in the body
  };
  // An empty holds is found at position 0 of any body, so those rows check the status alone. The
  // rows that ask one channel for the other's day or recording expect 404, which shows that the
  // name in the path picks the folder.
  const std::vector<Case> cases = {
      {"/c/fm/api/days", 200, "\"day\":\"2024-03-07\""},
      {"/c/dab/api/days", 200, "\"day\":\"2024-03-08\""},
      {"/c/fm/api/day/2024-03-07", 200, "\"channel\":\"fm\""},
      {"/c/dab/api/day/2024-03-07", 404, ""},  // fm's day is not dab's
      {"/c/dab/api/now", 200, "\"writing\":false"},
      {"/c/fm/day/2024-03-07", 200, "quillop.dayPage()"},
      {"/c/fm/", 200, "quillop.daysPage()"},
      {"/c/fm", 200, "quillop.daysPage()"},
      {"/c/dab/audio/2024-03-08/11-00-00.mp3", 200, ""},
      {"/c/fm/audio/2024-03-08/11-00-00.mp3", 404, ""},
      {"/c/fm/clip?from=2024-03-07T10:00:05&to=2024-03-07T10:00:10", 200, ""},
      {"/c/news/api/days", 404, ""},
      {"/c/../api/days", 404, ""},
      // With two channels the root is the wall, and a channel's routes are only under /c/NAME/.
      {"/", 200, "quillop.wallPage()"},
      {"/api/days", 404, ""},
      {"/metrics", 200, "quillop_writing{channel=\"dab\",folder=\"" + root_ + "/stations/dab/audiolog\"} 0"},
  };
  for (const Case& c : cases) {
    const RawResponse response = Get(web.Port(), c.target);
    EXPECT_EQ(response.status, c.status) << c.target << ": " << response.body.substr(0, 200);
    EXPECT_NE(response.body.find(c.holds), std::string::npos) << c.target << ": " << response.body.substr(0, 300);
  }
  const RawResponse channels = Get(web.Port(), "/api/channels");
  ASSERT_EQ(channels.status, 200);
  EXPECT_EQ(Names(channels), (std::vector<std::string>{"dab", "fm"}));
  // Index 1 is fm because the list is sorted by name, not by the order of the arguments.
  const QJsonObject fm = Json(channels).array()[1].toObject();
  for (const char* field : {"writing", "since", "recorded_today_seconds", "lost_today_seconds", "last_alert"})
    EXPECT_TRUE(fm.contains(field)) << field << " " << channels.body;
  EXPECT_FALSE(fm["writing"].toBool());
  // The first 19 characters are the date, the T and the time to the second (10 + 1 + 8), so
  // whatever follows them is not compared. The recording starts at 10:00:00 and lasts 20 seconds,
  // which gives 10:00:20.
  EXPECT_EQ(fm["since"].toString().left(19), "2024-03-07T10:00:20") << channels.body;  // the recording's end
}

// The logger's alerts files, read where people look: a day's timeline, the
// newest on the channel's tile, today's counted by event in /metrics; a damaged
// line is passed over.
TEST_F(WebChannels, AlertsShowOnTheDayTheTileAndTheMetrics) {
  // Writes a day's alerts file as the header, then one formatted line per alert. The damaged line
  // goes last and has a single tab; the day must still give exactly the two good alerts.
  const auto write = [](const std::string& dayFolder, const std::vector<journal::Alert>& alerts, bool damaged) {
    std::filesystem::create_directories(dayFolder);
    std::ofstream out(dayFolder + "/" + journal::kAlertsFileName);
    out << journal::kAlertsHeader << "\n";
    for (const journal::Alert& alert : alerts) out << journal::FormatAlertLine(alert) << "\n";
    if (damaged) out << "not\ta line\n";
  };
  const double tenAm = 1709802000;  // 2024-03-07 10:00:00 +01:00
  write(root_ + "/stations/fm/audiolog/2024-03-07",
        {{tenAm + 5, "capture-lost", tenAm + 2, "", "fm", "no audio from the device"},
         {tenAm + 15, "capture-back", tenAm + 2, "capture-lost", "fm", "audio again"}},
        true);
  const double now = static_cast<double>(std::time(nullptr));
  // Room for the ten characters of a date such as 2024-03-07 and the closing null.
  char today[16];
  const std::time_t seconds = static_cast<std::time_t>(now);
  std::tm local{};
  // The folder must carry the local date in this zone, which can differ from the UTC date around
  // midnight. tzset comes before localtime_r because localtime_r need not read TZ again by itself.
  // The setting holds for the whole test process from here on.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  localtime_r(&seconds, &local);
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  // Two alerts of the same event, a second apart: the count must come to 2, while the tile must
  // show the later one, whose text is "again".
  write(root_ + "/stations/dab/audiolog/" + today,
        {{now - 2, "silence", now - 60, "", "dab", "silent for 60 s"}, {now - 1, "silence", now - 60, "", "dab", "again"}},
        false);
  WebRun web;
  ASSERT_TRUE(web.Start({"--channels", root_ + "/stations"}, root_ + "/web.err")) << web.Program().Output();

  const QJsonArray alerts = Json(Get(web.Port(), "/c/fm/api/day/2024-03-07")).object()["alerts"].toArray();
  ASSERT_EQ(alerts.size(), 2);
  EXPECT_EQ(alerts[0]["event"].toString(), "capture-lost");
  EXPECT_EQ(alerts[0]["atMs"].toDouble(), (tenAm + 5) * 1000);
  EXPECT_EQ(alerts[1]["clears"].toString(), "capture-lost");
  const QJsonArray channels = Json(Get(web.Port(), "/api/channels")).array();
  EXPECT_EQ(channels[0]["last_alert"]["event"].toString(), "silence");
  EXPECT_EQ(channels[0]["last_alert"]["text"].toString(), "again");
  // The field has to be there with a JSON null. A missing field would read as undefined, for which
  // isNull() is false.
  EXPECT_TRUE(channels[1]["last_alert"].isNull()) << "fm's alerts are older than a week";
  const std::string metrics = Get(web.Port(), "/metrics").body;
  EXPECT_NE(metrics.find("quillop_alerts_today{channel=\"dab\",folder=\"" + root_ +
                         "/stations/dab/audiolog\",event=\"silence\"} 2"),
            std::string::npos)
      << metrics;
  EXPECT_EQ(metrics.find("capture-lost"), std::string::npos) << "not today's";
}

TEST_F(WebChannels, AFolderOfChannelsIsWatchedForNewOnes) {
  std::filesystem::create_directories(root_ + "/stations/fm.old/audiolog");  // not a channel name: left out, said
  std::filesystem::create_directories(root_ + "/stations/notes");            // no audiolog: not a channel
  WebRun web;
  ASSERT_TRUE(web.Start({"--channels", root_ + "/stations"}, root_ + "/web.err")) << web.Program().Output();
  EXPECT_NE(web.Program().Output().find("fm.old is left out"), std::string::npos) << web.Program().Output();
  EXPECT_EQ(Names(Get(web.Port(), "/api/channels")), (std::vector<std::string>{"dab", "fm"}));

  ASSERT_TRUE(MakeWebFixture(root_ + "/stations/news/audiolog", {{"2024-03-09/09-00-00.mp3", 5}}));
  // Picked up within the look-again interval, by the list and by its own routes.
  RawResponse days;
  // Sleeps before each request, so it waits up to 50 times 100 ms, about 5 seconds, plus the time
  // of the requests. If the channel never appears, the loop just ends and the check after it fails
  // with the last body.
  for (int tries = 0; tries < 50 && days.status != 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    days = Get(web.Port(), "/c/news/api/days");
  }
  EXPECT_NE(days.body.find("2024-03-09"), std::string::npos) << days.body;
  EXPECT_EQ(Names(Get(web.Port(), "/api/channels")), (std::vector<std::string>{"dab", "fm", "news"}));
  // A watched folder's channels are under /c/NAME/ even while it holds only one.
  EXPECT_EQ(Get(web.Port(), "/api/days").status, 404);
}

TEST_F(WebChannels, StartUpRefusesChannelsItCannotName) {
  const std::string fm = root_ + "/stations/fm";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The temporary stream is closed at the end of the statement, so the line is on disk before any
  // program starts. The last field is the user's channel list, and its second name has a space in
  // it.
  std::ofstream(root_ + "/bad-users") << "sales:$argon2id$x:fm,FM 2\n";
  // The row with 33 letters is about length alone, since the letter itself is allowed in a name,
  // as in dab. In the last row the channel argument is good and the refusal comes from the users
  // file.
  const std::vector<Case> cases = {
      {{"--channel", "f m=" + fm}, "\"f m\" is not a channel name"},
      {{"--channel", "fm/x=" + fm}, "\"fm/x\" is not a channel name"},
      {{"--channel", "=" + fm}, "\"\" is not a channel name"},
      {{"--channel", std::string(33, 'a') + "=" + fm}, "is not a channel name"},
      {{"--channel", "fm"}, "NAME=FOLDER"},
      {{"--channel", "fm=" + fm, "--channel", "fm=" + fm}, "given twice"},
      {{"--channel", "fm=" + root_ + "/none"}, "Can't open log folder"},
      {{"--channels", root_ + "/none"}, "Can't open the channels folder"},
      {{"--log", fm, "--channel", "dab=" + fm}, "--log serves one folder"},
      {{"--channel", "fm=" + fm, "--users", root_ + "/bad-users"}, "\"FM 2\" is not a channel name"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    // Port 0 lets the system choose a free port, so a row can't fail because a port is taken.
    std::vector<std::string> arguments = {"--listen", "127.0.0.1:0"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ASSERT_TRUE(run.Start(kWebBinary, arguments, {}, root_ + "/start.err"));
    // The program has to end by itself here; a result of 0 fails the row even if the message was
    // printed.
    EXPECT_GT(run.Wait(10), 0) << c.message;
    EXPECT_NE(run.Output().find(c.message), std::string::npos) << run.Output();
  }
}

// Who may use what, on every route: a user with a list of channels, one without,
// and the metrics token. A channel refused is 404, as one that does not exist.
TEST_F(WebChannels, EveryRouteChecksTheUsersChannels) {
  // One hash serves all three users, so they share a password and differ only in their channel
  // lists. The assertion guards the dereferences below.
  const std::optional<std::string> hash = web::HashPassword("pw");
  ASSERT_TRUE(hash);
  // boss has no list and may use both channels. The list of news names sport, which has no folder,
  // and the server must still start: a listed name has to be well formed, not present.
  std::ofstream(root_ + "/users") << "boss:" << *hash << "\nsales:" << *hash << ":fm\nnews:" << *hash
                                  << ":dab,sport\n";
  const std::string token = "0123456789abcdef-token";
  // The file ends with a newline that the request header leaves out, so the token must match
  // without it.
  std::ofstream(root_ + "/token") << token << "\n";
  WebRun web;
  ASSERT_TRUE(web.Start({"--channels", root_ + "/stations", "--users", root_ + "/users", "--metrics-token",
                         root_ + "/token"},
                        root_ + "/web.err"))
      << web.Program().Output();
  const std::string bearer = "Authorization: Bearer " + token + "\r\n";
  // The order matters: the position here is the index into each row's status arrays, and the
  // checks after the loop pick askers by number.
  const std::vector<std::pair<std::string, std::string>> askers = {
      {"boss", BasicAuthorization("boss:pw")},
      {"sales", BasicAuthorization("sales:pw")},
      {"news", BasicAuthorization("news:pw")},
      {"token", bearer},
  };
  // Each route with the channel as {C}, and the status per asker (boss, sales, news, token) on fm and dab.
  struct Case {
    std::string route;
    std::array<int, 4> fm, dab;
  };
  // Reading a row: for /c/{C}/ sales is third to none on fm with 200, but gets 404 on dab. The
  // token opens /metrics and nothing else, while a user with a channel list is refused there. The
  // last three routes have no {C}, so their two columns are equal.
  const std::vector<Case> cases = {
      {"/c/{C}/", {200, 200, 404, 404}, {200, 404, 200, 404}},
      {"/c/{C}/api/days", {200, 200, 404, 404}, {200, 404, 200, 404}},
      {"/c/{C}/api/day/{D}", {200, 200, 404, 404}, {200, 404, 200, 404}},
      {"/c/{C}/api/now", {200, 200, 404, 404}, {200, 404, 200, 404}},
      {"/c/{C}/day/{D}", {200, 200, 404, 404}, {200, 404, 200, 404}},
      {"/c/{C}/audio/{D}/{F}", {200, 200, 404, 404}, {200, 404, 200, 404}},
      {"/c/{C}/clip?from={D}T{T}:05&to={D}T{T}:09", {200, 200, 404, 404}, {200, 404, 200, 404}},
      {"/live/{C}", {503, 503, 404, 404}, {503, 404, 503, 404}},  // no logger writes: 503 for who may listen
      {"/c/{C}/live", {503, 503, 404, 404}, {503, 404, 503, 404}},
      {"/metrics", {200, 404, 404, 200}, {200, 404, 404, 200}},
      {"/api/channels", {200, 200, 200, 404}, {200, 200, 200, 404}},
      {"/", {200, 200, 200, 404}, {200, 200, 200, 404}},
  };
  struct Channel {
    std::string name, day, file, time;
  };
  const std::vector<Channel> channels = {{"fm", "2024-03-07", "10-00-00.mp3", "10:00"},
                                         {"dab", "2024-03-08", "11-00-00.mp3", "11:00"}};
  for (const Case& c : cases)
    for (std::size_t ch = 0; ch < channels.size(); ++ch)
      for (std::size_t a = 0; a < askers.size(); ++a) {
        std::string target = c.route;
        // Replaces each mark until none is left, as the clip route holds {D} and {T} twice. It
        // ends because no value contains a mark. For dab the clip route becomes
        // /c/dab/clip?from=2024-03-08T11:00:05&to=2024-03-08T11:00:09, which lies inside the
        // 20-second recording.
        for (const auto& [mark, value] : std::vector<std::pair<std::string, std::string>>{
                 {"{C}", channels[ch].name}, {"{D}", channels[ch].day}, {"{F}", channels[ch].file},
                 {"{T}", channels[ch].time}})
          for (std::size_t at; (at = target.find(mark)) != std::string::npos;) target.replace(at, mark.size(), value);
        const int expected = ch == 0 ? c.fm[a] : c.dab[a];
        const RawResponse response = Get(web.Port(), target, askers[a].second);
        EXPECT_EQ(response.status, expected) << askers[a].first << " " << target << ": " << response.body.substr(0, 200);
        // Refused looks exactly as not there.
        if (expected == 404) {
          // The same asker requests a channel that does not exist, and the bodies must be equal,
          // so a refusal does not give away that the channel is there.
          EXPECT_EQ(response.body, Get(web.Port(), "/c/nosuch/api/days", askers[a].second).body);
        }
      }
  // The list and the metrics hold only what the asker may use; the wall reads the list.
  EXPECT_EQ(Names(Get(web.Port(), "/api/channels", askers[1].second)), (std::vector<std::string>{"fm"}));
  EXPECT_EQ(Names(Get(web.Port(), "/api/channels", askers[2].second)), (std::vector<std::string>{"dab"}));
  EXPECT_EQ(Names(Get(web.Port(), "/api/channels", askers[0].second)), (std::vector<std::string>{"dab", "fm"}));
  // A wrong token or none at all is 401, unlike the 404 for a known asker without the right.
  EXPECT_EQ(Get(web.Port(), "/metrics", "Authorization: Bearer wrong-token-0123456\r\n").status, 401);
  EXPECT_EQ(Get(web.Port(), "/metrics").status, 401);
  // Checked last, when the token has been both read from its file and sent in requests.
  EXPECT_EQ(web.Program().Output().find(token), std::string::npos);
}

}  // namespace
