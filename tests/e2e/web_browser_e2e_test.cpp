// The day page in a real browser: headless Debian chromium driven through
// chromedriver (WebDriver over HTTP) against the real quillop-web and fixtures
// encoded by the real lame. The timeline shows exactly the fixture's
// recordings, pauses and losses; a tap plays from the tapped second (checked by
// decoding a sweep whose frequency tells the clock time); a drag fills the clip
// form, and the clip the page fetches is quillop-clip's, byte for byte. Leaves a
// screenshot of the page in the build folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>

#include "Media.h"
#include "TempFolder.h"
#include "WebRun.h"
#include "journal/Journal.h"

namespace {

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A small WebDriver client: one session, scripts run in the page, pointer actions.
class Browser {
 public:
  bool Start(const std::string& logPath) {
    port_ = FreePort();
    if (!driver_.Start("/usr/bin/chromedriver", {"--port=" + std::to_string(port_)}, {}, logPath)) return false;
    if (!driver_.WaitForOutput("started successfully", 20)) return false;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(60, 0);
    const QJsonObject options{
        {"binary", "/usr/bin/chromium"},
        {"args", QJsonArray{"--headless=new", "--no-sandbox", "--disable-gpu", "--mute-audio",
                            "--window-size=1100,1150", "--autoplay-policy=no-user-gesture-required"}}};
    const QJsonObject session =
        Call("POST", "/session",
             QJsonObject{{"capabilities", QJsonObject{{"alwaysMatch", QJsonObject{{"goog:chromeOptions", options}}}}}});
    session_ = session["value"].toObject()["sessionId"].toString().toStdString();
    return !session_.empty();
  }
  ~Browser() {
    if (!session_.empty()) client_->Delete("/session/" + session_);
    driver_.Signal(SIGTERM);
    driver_.Wait(10);
  }
  QJsonObject Call(const std::string& method, const std::string& path, const QJsonObject& body = {}) {
    const std::string text = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    const httplib::Result result = method == "GET" ? client_->Get(path) : client_->Post(path, text, "application/json");
    if (!result) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
  }
  void Open(const std::string& url) { Call("POST", Path("/url"), QJsonObject{{"url", QString::fromStdString(url)}}); }
  // Runs a script in the page; its return value.
  QJsonValue Run(const std::string& script) {
    return Call("POST", Path("/execute/sync"),
                QJsonObject{{"script", QString::fromStdString(script)}, {"args", QJsonArray{}}})["value"];
  }
  // Polls a script until it returns true, for at most timeoutSeconds.
  bool WaitFor(const std::string& script, double timeoutSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Run(script).toBool()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  // A mouse press at one viewport point and its release at another.
  void Press(int x, int y, int toX, int toY) {
    const QJsonArray steps{
        QJsonObject{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", x}, {"y", y}},
        QJsonObject{{"type", "pointerDown"}, {"button", 0}},
        QJsonObject{{"type", "pointerMove"}, {"duration", 100}, {"origin", "viewport"}, {"x", toX}, {"y", toY}},
        QJsonObject{{"type", "pointerUp"}, {"button", 0}}};
    Call("POST", Path("/actions"),
         QJsonObject{{"actions", QJsonArray{QJsonObject{{"type", "pointer"},
                                                        {"id", "mouse"},
                                                        {"parameters", QJsonObject{{"pointerType", "mouse"}}},
                                                        {"actions", steps}}}}});
  }
  QByteArray Screenshot() {
    return QByteArray::fromBase64(Call("GET", Path("/screenshot"))["value"].toString().toLatin1());
  }

 private:
  std::string Path(const std::string& tail) const { return "/session/" + session_ + tail; }
  ProgramRun driver_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
  std::string session_;
};

// The viewport point of a moment of the day on its hour bar, found by the page's own layout.
std::string PointScript(int hour, int secondOfHour) {
  return "const bar = document.querySelectorAll('.bar')[" + std::to_string(hour) +
         "]; const r = bar.getBoundingClientRect();"
         " return [Math.round(r.left + r.width * " +
         std::to_string(secondOfHour) + " / 3600), Math.round(r.top + r.height / 2)];";
}

// quillop-web over root's log folder and the browser on a day's page, its 24 hour bars drawn.
bool OpenDayPage(WebRun& web, Browser& browser, const std::string& root, const std::string& day) {
  if (!web.Start({"--log", root}, root + "/web.err") || !browser.Start(root + "/driver.err")) return false;
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/day/" + day);
  return browser.WaitFor("return document.querySelectorAll('.bar').length === 24", 30);
}

TEST(WebBrowser, TheDayPageShowsTheRecordingsAndPlaysFromATappedSecond) {
  const std::string root = MakeTempFolder("quillop-web-browser");
  ASSERT_TRUE(MakeWebFixture(root + "/audiolog", {{"2024-03-07/10-00-00.mp3", 600},
                                                  {"2024-03-07/10-10-00.mp3", 600},
                                                  {"2024-03-07/10-25-00.mp3", 300},
                                                  {"2024-03-07/13-00-00.mp3", 900}}));
  WebRun web;
  Browser browser;
  ASSERT_TRUE(OpenDayPage(web, browser, root, "2024-03-07"));

  // Exactly the fixture's recordings, placed by their clock times (left and width in % of an hour).
  const QJsonArray recorded = browser
                                  .Run(
                                      "return [...document.querySelectorAll('.recorded')].filter(e => "
                                      "e.parentElement.classList.contains('bar'))"
                                      ".map(e => [[...document.querySelectorAll('.bar')].indexOf(e.parentElement),"
                                      " parseFloat(e.style.left), parseFloat(e.style.width)]);")
                                  .toArray();
  const std::vector<std::array<double, 3>> expected = {
      {10, 0, 600 / 36.0}, {10, 600 / 36.0, 600 / 36.0}, {10, 1500 / 36.0, 300 / 36.0}, {13, 0, 900 / 36.0}};
  ASSERT_EQ(recorded.size(), static_cast<qsizetype>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const QJsonArray shown = recorded[static_cast<qsizetype>(i)].toArray();
    EXPECT_EQ(shown[0].toInt(), expected[i][0]) << i;
    EXPECT_NEAR(shown[1].toDouble(), expected[i][1], 0.01) << i;
    EXPECT_NEAR(shown[2].toDouble(), expected[i][2], 0.05) << i;  // lame's last frame runs a little long
  }
  EXPECT_GT(browser.Run("return document.querySelectorAll('.bar .off').length").toInt(), 0);
  EXPECT_NE(browser.Run("return document.getElementById('zone').textContent").toString().indexOf("UTC+01:00"), -1);

  // A tap at 10:12:30 plays 10-10-00.mp3 from about 150 s in.
  const QJsonArray point = browser.Run(PointScript(10, 750)).toArray();
  browser.Press(point[0].toInt(), point[1].toInt(), point[0].toInt(), point[1].toInt());
  ASSERT_TRUE(browser.WaitFor("const a = document.getElementById('player'); return !a.paused && a.currentTime > 0", 30))
      << browser.Run("const a = document.getElementById('player'); return a.src + ' ' + a.error")
             .toString()
             .toStdString();
  const QJsonArray played = browser
                                .Run(
                                    "const a = document.getElementById('player'); return [a.dataset.file, "
                                    "Number(a.dataset.clicked), a.currentTime];")
                                .toArray();
  const std::int64_t tenTen = 1709802600000;  // 2024-03-07 10:10:00 +01:00
  EXPECT_EQ(played[0].toString(), "10-10-00.mp3");
  const double clickedInto = (played[1].toDouble() - static_cast<double>(tenTen)) / 1000.0;
  EXPECT_NEAR(clickedInto, 150, 4) << "a pixel of the bar is a few seconds";
  // Playing from the tapped second: within a second of it, plus the time it has played since.
  EXPECT_GE(played[2].toDouble(), clickedInto - 1);
  EXPECT_LE(played[2].toDouble(), clickedInto + 5);

  // A drag from 13:01 to 13:05 fills the clip form with the times and their offset.
  const QJsonArray a = browser.Run(PointScript(13, 60)).toArray();
  const QJsonArray b = browser.Run(PointScript(13, 300)).toArray();
  browser.Press(a[0].toInt(), a[1].toInt(), b[0].toInt(), b[1].toInt());
  ASSERT_TRUE(browser.WaitFor("return document.getElementById('to').value !== ''", 10));
  const std::string from = browser.Run("return document.getElementById('from').value").toString().toStdString();
  const std::string to = browser.Run("return document.getElementById('to').value").toString().toStdString();
  EXPECT_EQ(from.substr(0, 15), "2024-03-07T13:0") << from;
  EXPECT_EQ(from.substr(19), "+01:00") << from;
  const RawResponse clip =
      Get(web.Port(), "/clip?from=" + from.substr(0, 19) + "%2B01:00&to=" + to.substr(0, 19) + "%2B01:00");
  // As the form sends them: the offset's '+' escaped.
  EXPECT_EQ(clip.status, 200) << clip.body;
  EXPECT_NE(clip.Header("Content-Disposition").find("Clip_2024-03-07_13-0"), std::string::npos);

  std::filesystem::remove_all(root);
}

// The sweep of the journal fixture: 200 Hz at 10:00:00 rising 10 Hz a second of clock time.
double ClockOfFrequency(double hz) { return (hz - 200) / 10; }

// The frequency of a decoded mono stretch from zero crossings.
double FrequencyAt(const DecodedAudio& audio, double from, double seconds) {
  const auto first = static_cast<std::size_t>(from * audio.sampleRate);
  const auto count = static_cast<std::size_t>(seconds * audio.sampleRate);
  int crossings = 0;
  for (std::size_t i = first + 1; i < first + count && i < audio.samples.size(); ++i)
    if ((audio.samples[i - 1] < 0) != (audio.samples[i] < 0)) ++crossings;
  return crossings / 2.0 / seconds;
}

// 10:00:00 a recording of 55 s of audio that lost 5 s at 30 s in; it paused on
// silence at 10:01:00; sound again at 10:02:00 for 30 s; then the logger stopped.
// The audio is one sweep over clock time, so what is heard tells when it was.
bool MakeJournalFixture(const std::string& dayFolder) {
  std::filesystem::create_directories(dayFolder);
  const std::string sox = "sox -q -n -r 8000 -c 1 -b 16 -t raw - synth ";
  const std::string lame = " | lame --quiet -r -s 8 --bitwidth 16 -m m -b 32 - ";
  const std::string a = dayFolder + "/10-00-00.mp3", b = dayFolder + "/10-02-00.mp3";
  const std::string command = "(" + sox + "30 sine 200-500; " + sox + "25 sine 550-800)" + lame + "'" + a + "' && " +
                              sox + "30 sine 1400-1700" + lame + "'" + b + "' && touch -d '1 hour ago' '" + a + "' '" +
                              b + "'";
  if (std::system(command.c_str()) != 0) return false;
  const double ten = 1709802000;  // 2024-03-07 10:00:00 +01:00
  using journal::Event;
  using journal::EventKind;
  const std::vector<Event> events = {
      {EventKind::Start, "10-00-00.mp3", ten, 3600, 8000, 1, 32, 0, 0, 0, "start"},
      {EventKind::Loss, "10-00-00.mp3", ten + 30, 3600, 0, 0, 0, 0, 240000, 40000, "overrun"},
      {EventKind::End, "10-00-00.mp3", ten + 60, 3600, 0, 0, 0, 440000, 0, 0, "silence"},
      {EventKind::Start, "10-02-00.mp3", ten + 120, 3600, 8000, 1, 32, 0, 0, 0, "sound"},
      {EventKind::End, "10-02-00.mp3", ten + 150, 3600, 0, 0, 0, 240000, 0, 0, "stop"},
  };
  std::ofstream out(dayFolder + "/journal.tsv");
  out << journal::kHeader << "\n";
  for (const Event& event : events) out << journal::FormatLine(event) << "\n";
  return static_cast<bool>(out);
}

TEST(WebBrowser, AJournalDayShowsEveryKindPlaysWhatWasAiredAndDownloadsQuillopClipsClip) {
  const std::string root = MakeTempFolder("quillop-web-journal");
  ASSERT_TRUE(MakeJournalFixture(root + "/audiolog/2024-03-07"));
  WebRun web;
  Browser browser;
  ASSERT_TRUE(OpenDayPage(web, browser, root, "2024-03-07"));

  // Hour 10 shows exactly the journal's story, in clock order (left and width in seconds).
  const QJsonArray shown = browser
                               .Run(
                                   "return [...document.querySelectorAll('.bar')[10].children]"
                                   ".filter(e => e.style.width !== '')"
                                   ".map(e => [e.className, parseFloat(e.style.left) * 36, "
                                   "parseFloat(e.style.width) * 36]);")
                               .toArray();
  struct Shown {
    std::string kind;
    double start, seconds;
  };
  const std::vector<Shown> expected = {{"recorded", 0, 30}, {"loss", 30, 5},       {"recorded", 35, 25},
                                       {"pause", 60, 60},   {"recorded", 120, 30}, {"off", 150, 3450}};
  std::vector<Shown> got;
  for (const QJsonValue& value : shown) {
    const QJsonArray e = value.toArray();
    if (e[2].toDouble() > 0.01) got.push_back({e[0].toString().toStdString(), e[1].toDouble(), e[2].toDouble()});
  }
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, expected[i].kind) << i;
    EXPECT_NEAR(got[i].start, expected[i].start, 0.05) << i;
    EXPECT_NEAR(got[i].seconds, expected[i].seconds, 0.05) << i;
  }

  // A tap at 10:00:45, after the loss: the player starts 40 s into the first file, and
  // what the server serves from there is the sweep at 10:00:45.
  const QJsonArray point = browser.Run(PointScript(10, 45)).toArray();
  browser.Press(point[0].toInt(), point[1].toInt(), point[0].toInt(), point[1].toInt());
  ASSERT_TRUE(
      browser.WaitFor("const a = document.getElementById('player'); return !a.paused && a.currentTime > 0", 30));
  const QJsonArray played = browser
                                .Run(
                                    "const a = document.getElementById('player'); a.pause(); return [a.dataset.file, "
                                    "Number(a.dataset.clicked), a.currentTime, a.src];")
                                .toArray();
  ASSERT_EQ(played[0].toString(), "10-00-00.mp3");
  const double clicked = (played[1].toDouble() - 1709802000000.0) / 1000.0;
  EXPECT_NEAR(clicked, 45, 4) << "a pixel of the bar is a few seconds";
  const RawResponse served = Get(web.Port(), "/audio/2024-03-07/10-00-00.mp3");
  ASSERT_EQ(served.status, 200);
  std::ofstream(root + "/served.mp3", std::ios::binary) << served.body;
  const DecodedAudio audio = DecodeMp3(root + "/served.mp3");
  ASSERT_TRUE(audio.ok);
  const double heard = ClockOfFrequency(FrequencyAt(audio, played[2].toDouble(), 0.4));
  // Within a second of the tapped one, plus what has played since.
  EXPECT_GE(heard, clicked - 1) << "heard 10:00:" << heard;
  EXPECT_LE(heard, clicked + 4) << "heard 10:00:" << heard;

  // A drag from 10:00:20 to 10:02:20 fills the form; the clip the form asks for is
  // byte for byte the one quillop-clip cuts for the same FROM and TO.
  const QJsonArray a = browser.Run(PointScript(10, 20)).toArray();
  const QJsonArray b = browser.Run(PointScript(10, 140)).toArray();
  browser.Press(a[0].toInt(), a[1].toInt(), b[0].toInt(), b[1].toInt());
  ASSERT_TRUE(browser.WaitFor("return document.getElementById('to').value !== ''", 10));
  const QJsonArray form = browser
                              .Run(
                                  "const f = document.getElementById('clip');"
                                  "return [f.elements.from.value, f.elements.to.value,"
                                  " f.action + '?' + new URLSearchParams(new FormData(f))];")
                              .toArray();
  // Fetched by the page from the URL its form submits.
  browser.Run(
      "window.clipBytes = null; const f = document.getElementById('clip');"
      " fetch(f.action + '?' + new URLSearchParams(new FormData(f))).then(r => r.arrayBuffer())"
      ".then(b => { let s = ''; for (const x of new Uint8Array(b)) s += String.fromCharCode(x); "
      "window.clipBytes = btoa(s); });");
  ASSERT_TRUE(browser.WaitFor("return window.clipBytes !== null", 30));
  const std::string fetched =
      QByteArray::fromBase64(browser.Run("return window.clipBytes").toString().toLatin1()).toStdString();
  const std::string cut = root + "/cut.mp3";
  ProgramRun quillopClip;
  ASSERT_TRUE(quillopClip.Start(
      QUILLOP_CLIP_BINARY, {"--log", root, form[0].toString().toStdString(), form[1].toString().toStdString(), cut},
      {{"TZ", "Europe/Berlin"}}, root + "/clip.err"));
  ASSERT_EQ(quillopClip.Wait(60), 0) << quillopClip.Output();
  std::ifstream file(cut, std::ios::binary);
  const std::string expectedClip((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_GT(fetched.size(), 10000u) << form[2].toString().toStdString();
  EXPECT_TRUE(fetched == expectedClip) << fetched.size() << " bytes fetched, " << expectedClip.size() << " cut";

  std::ofstream(std::string(QUILLOP_TEST_PROGRAM_DIR) + "/web-day.png", std::ios::binary)
      << browser.Screenshot().toStdString();
  std::filesystem::remove_all(root);
}

}  // namespace
