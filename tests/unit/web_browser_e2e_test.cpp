// The day page in a real browser: headless Debian chromium driven through
// chromedriver (WebDriver over HTTP) against the real quillop-web and a fixture
// encoded by the real lame. The timeline shows exactly the fixture's
// recordings; a tap plays the right file from the tapped second; a drag fills
// the clip form. Leaves a screenshot of the page in the build folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>

#include "TempFolder.h"
#include "WebRun.h"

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

TEST(WebBrowser, TheDayPageShowsTheRecordingsAndPlaysFromATappedSecond) {
  const std::string root = MakeTempFolder("quillop-web-browser");
  ASSERT_TRUE(MakeWebFixture(root + "/audiolog", {{"2024-03-07/10-00-00.mp3", 600},
                                                  {"2024-03-07/10-10-00.mp3", 600},
                                                  {"2024-03-07/10-25-00.mp3", 300},
                                                  {"2024-03-07/13-00-00.mp3", 900}}));
  WebRun web;
  ASSERT_TRUE(web.Start({"--log", root}, root + "/web.err"));
  Browser browser;
  ASSERT_TRUE(browser.Start(root + "/driver.err"));
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/day/2024-03-07");
  ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('.bar').length === 24", 30));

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

  std::ofstream(std::string(QUILLOP_TEST_PROGRAM_DIR) + "/web-day.png", std::ios::binary)
      << browser.Screenshot().toStdString();
  std::filesystem::remove_all(root);
}

}  // namespace
