// The pages in a real browser: headless Debian chromium driven through
// chromedriver (WebDriver over HTTP) against the real quillop-web and fixtures
// encoded by the real lame. The days list gives each day's recorded, lost,
// paused and off time; the timeline shows exactly the fixture's recordings,
// pauses and losses, every loss visible in the screenshot however narrow the
// window; a tap or a time typed into "Go to" plays from that second, the clock
// time shown while playing is the one heard (both checked by decoding a sweep
// whose frequency tells the clock time); a hover shows the minute scale; a drag
// fills the clip form, and the clip the form downloads is quillop-clip's, byte
// for byte. Chromium keeps its profile and temporary files in the test's folder
// and leaves nothing in /tmp. Leaves a screenshot of the page in the build folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <tuple>
#include <atomic>
#include <ctime>

#include "FileText.h"
#include "Media.h"
#include "SpotSignals.h"
#include "TitleFixture.h"
#include "TempFolder.h"
#include "WebRun.h"
#include "fingerprint/Printing.h"
#include "journal/AlertLog.h"
#include "journal/Journal.h"
#include "loudness/FiguresWriter.h"
#include "seal/Sealer.h"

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

// The names in the system's temporary folder that Chromium or chromedriver make
// when left to themselves (profiles, singleton sockets, shared memory files).
std::set<std::string> ChromiumLeftovers() {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
    std::string name = entry.path().filename().string();
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("chromium") != std::string::npos || lower.find("chrome") != std::string::npos ||
        lower.find("scoped_dir") != std::string::npos)
      names.insert(name);
  }
  return names;
}

// A running process of Chromium or chromedriver: its parent, its command line and
// the temporary folder it was given.
struct ChromiumProcess {
  pid_t pid = 0, parent = 0;
  std::string command;
  std::string tmpdir;  // empty when it has none: then /tmp
};

std::vector<ChromiumProcess> ChromiumProcesses() {
  std::vector<ChromiumProcess> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (FileText(entry.path() / "comm").find("chrom") == std::string::npos) continue;
    ChromiumProcess process;
    process.pid = std::stoi(name);
    const std::string stat = FileText(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    process.parent = std::atoi(stat.c_str() + close + 4);  // after ") S "
    process.command = FileText(entry.path() / "cmdline");
    std::replace(process.command.begin(), process.command.end(), '\0', ' ');
    const std::string environ = FileText(entry.path() / "environ");
    for (std::size_t at = 0; at < environ.size(); at = environ.find('\0', at) + 1) {
      if (environ.compare(at, 7, "TMPDIR=") == 0) process.tmpdir = environ.substr(at + 7, environ.find('\0', at) - at - 7);
      if (environ.find('\0', at) == std::string::npos) break;
    }
    found.push_back(process);
  }
  return found;
}

// What a browser left in /tmp, and whether that can be told: another Chromium
// without a temporary folder of its own (a test run elsewhere) may have written there meanwhile.
struct TmpReport {
  std::vector<std::string> left;    // chromium's names in /tmp that were not there at the start
  std::vector<std::string> faults;  // processes of this browser with their files outside the test's folder
  bool othersWrote = false;
};

// A small WebDriver client: one session, scripts run in the page, pointer actions
// and typing. Chromium's profile, temporary files and downloads stay in the
// test's own folder.
class Browser {
 public:
  bool Start(const std::string& folder) {
    folder_ = folder;
    before_ = ChromiumLeftovers();
    Watch();
    port_ = FreePort();
    std::filesystem::create_directories(folder + "/downloads");
    if (!driver_.Start("/usr/bin/chromedriver", {"--port=" + std::to_string(port_)}, {{"TMPDIR", folder}},
                       folder + "/driver.err"))
      return false;
    if (!driver_.WaitForOutput("started successfully", 20)) return false;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(60, 0);
    const QJsonObject options{
        {"binary", "/usr/bin/chromium"},
        {"args", QJsonArray{"--headless=new", "--no-sandbox", "--disable-gpu", "--mute-audio",
                            "--window-size=1100,1150", "--autoplay-policy=no-user-gesture-required",
                            QString::fromStdString("--user-data-dir=" + folder + "/chromium")}},
        {"prefs", QJsonObject{{"download.default_directory", QString::fromStdString(folder + "/downloads")},
                              {"download.prompt_for_download", false}}}};
    const QJsonObject session =
        Call("POST", "/session",
             QJsonObject{{"capabilities", QJsonObject{{"alwaysMatch", QJsonObject{{"goog:chromeOptions", options}}}}}});
    session_ = session["value"].toObject()["sessionId"].toString().toStdString();
    Watch();
    return !session_.empty();
  }
  ~Browser() { Close(); }
  // Ends the session and the driver; what they left in /tmp since Start.
  TmpReport Close() {
    if (!client_) return report_;
    Watch();
    if (!session_.empty()) client_->Delete("/session/" + session_);
    session_.clear();
    driver_.Signal(SIGTERM);
    driver_.Wait(10);
    client_.reset();
    Watch();
    for (const std::string& name : ChromiumLeftovers())
      if (before_.count(name) == 0) report_.left.push_back(name);
    return report_;
  }
  QJsonObject Call(const std::string& method, const std::string& path, const QJsonObject& body = {}) {
    const std::string text = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    const httplib::Result result = method == "GET"      ? client_->Get(path)
                                   : method == "DELETE" ? client_->Delete(path)
                                                        : client_->Post(path, text, "application/json");
    if (!result) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
  }
  void Open(const std::string& url) { Call("POST", Path("/url"), QJsonObject{{"url", QString::fromStdString(url)}}); }
  // Runs a script in the page; its return value.
  QJsonValue Run(const std::string& script) {
    Watch();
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
  // The pointer moved to a viewport point, no button down.
  void Move(int x, int y) {
    const QJsonArray steps{
        QJsonObject{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", x}, {"y", y}}};
    Call("POST", Path("/actions"),
         QJsonObject{{"actions", QJsonArray{QJsonObject{{"type", "pointer"},
                                                        {"id", "mouse"},
                                                        {"parameters", QJsonObject{{"pointerType", "mouse"}}},
                                                        {"actions", steps}}}}});
  }
  // Keys typed into the element a CSS selector finds, after clearing it; "\n" presses Enter.
  void Type(const std::string& selector, const std::string& text) {
    const QJsonObject found = Call("POST", Path("/element"),
                                   QJsonObject{{"using", "css selector"}, {"value", QString::fromStdString(selector)}});
    const QJsonObject element = found["value"].toObject();
    const std::string id = element.isEmpty() ? "" : element.begin().value().toString().toStdString();
    Call("POST", Path("/element/" + id + "/clear"));
    QString keys = QString::fromStdString(text);
    keys.replace("\n", QString(QChar(0xE007)));
    Call("POST", Path("/element/" + id + "/value"), QJsonObject{{"text", keys}});
  }
  void Resize(int width, int height) {
    Call("POST", Path("/window/rect"), QJsonObject{{"width", width}, {"height", height}});
  }
  QByteArray Screenshot() {
    return QByteArray::fromBase64(Call("GET", Path("/screenshot"))["value"].toString().toLatin1());
  }

 private:
  std::string Path(const std::string& tail) const { return "/session/" + session_ + tail; }
  // This browser's processes keep their files in the test's folder; any other
  // Chromium without a folder of its own is noted.
  void Watch() {
    const std::vector<ChromiumProcess> all = ChromiumProcesses();
    std::map<pid_t, pid_t> parents;
    for (const ChromiumProcess& p : all) parents[p.pid] = p.parent;
    auto ours = [&](pid_t pid) {
      for (int depth = 0; depth < 16; ++depth) {
        if (pid == driver_.Pid()) return true;
        const auto up = parents.find(pid);
        if (up == parents.end()) return false;
        pid = up->second;
      }
      return false;
    };
    for (const ChromiumProcess& p : all) {
      // Chromium's helpers (--type=...) are started with an environment of their
      // own; the browser and the driver are the ones that make the temporary files.
      // An exiting process shows no command line or environment any more.
      if (p.pid == getpid() || p.command.empty() || p.command.find(" --type=") != std::string::npos) continue;
      if (driver_.Pid() > 0 && ours(p.pid)) {
        const std::size_t profile = p.command.find("--user-data-dir=");
        const bool driver = p.pid == driver_.Pid();
        if (p.tmpdir != folder_ || (!driver && (profile == std::string::npos ||
                                                p.command.compare(profile + 16, folder_.size() + 1, folder_ + "/") != 0)))
          faults_.insert(p.command + " (TMPDIR=" + p.tmpdir + ")");
      } else if (p.tmpdir.empty() || p.tmpdir == "/tmp" || p.tmpdir == "/tmp/") {
        report_.othersWrote = true;
      }
    }
    report_.faults.assign(faults_.begin(), faults_.end());
  }
  std::string folder_;
  TmpReport report_;
  std::set<std::string> faults_;
  std::set<std::string> before_;
  ProgramRun driver_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
  std::string session_;
};

// The viewport point of a moment of the day on its hour bar, found by the page's own layout
// (the bar scrolled into view first when the page was scrolled away from it).
std::string PointScript(int hour, int secondOfHour) {
  return "const bar = document.querySelectorAll('.bar')[" + std::to_string(hour) +
         "]; const q = bar.getBoundingClientRect();"
         " if (q.top < 0 || q.bottom > window.innerHeight) bar.scrollIntoView({block: 'center'});"
         " const r = bar.getBoundingClientRect();"
         " return [Math.round(r.left + r.width * " +
         std::to_string(secondOfHour) + " / 3600), Math.round(r.top + r.height / 2)];";
}

// The test's folder, removed when it ends: Chromium's profile always, the rest
// (the servers' logs) kept when the test failed.
struct TestFolder {
  std::string root = MakeTempFolder("quillop-web-browser");
  ~TestFolder() {
    std::filesystem::remove_all(root + "/chromium");
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(root);
  }
};

// Nothing of this browser's in /tmp once it has closed.
void ExpectNothingLeftInTmp(Browser& browser, const std::string& root) {
  const TmpReport report = browser.Close();
  EXPECT_EQ(report.faults, std::vector<std::string>{}) << "Chromium's files outside " << root;
  if (!report.othersWrote) {
    EXPECT_EQ(report.left, std::vector<std::string>{}) << "left in /tmp";
  } else {
    std::cout << "Another Chromium wrote into /tmp meanwhile; its names are not told apart from these: "
              << report.left.size() << " new\n";
  }
  EXPECT_TRUE(std::filesystem::exists(root + "/chromium/Default")) << "the profile in the test's folder";
}

// quillop-web over root's log folder and the browser on a day's page, its hour bars drawn.
bool OpenDayPage(WebRun& web, Browser& browser, const std::string& root, const std::string& day, int hours = 24) {
  if (!web.Start({"--log", root}, root + "/web.err") || !browser.Start(root)) return false;
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/day/" + day);
  return browser.WaitFor("return document.querySelectorAll('.bar').length === " + std::to_string(hours), 30);
}

// The player's state once it plays: [file, folder, currentTime, src].
QJsonArray WhenPlaying(Browser& browser, const std::string& file) {
  if (!browser.WaitFor("const a = document.getElementById('player'); return a.dataset.file === '" + file +
                           "' && !a.paused && a.currentTime > 0 && !a.seeking",
                       30))
    return {};
  return browser
      .Run(
          "const a = document.getElementById('player'); a.pause();"
          " return [a.dataset.file, a.dataset.folder, a.currentTime, a.src];")
      .toArray();
}

TEST(WebBrowser, TheDayPageShowsTheRecordingsAndPlaysFromATappedOrTypedSecond) {
  TestFolder folder;
  const std::string& root = folder.root;
  ASSERT_TRUE(MakeWebFixture(root + "/audiolog", {{"2024-03-06/23-58-00.mp3", 180},
                                                  {"2024-03-07/10-00-00.mp3", 600},
                                                  {"2024-03-07/10-10-00.mp3", 600},
                                                  {"2024-03-07/10-25-00.mp3", 300},
                                                  {"2024-03-07/13-00-00.mp3", 900},
                                                  {"2024-03-31/03-30-00.mp3", 60},
                                                  {"2024-10-27/01-50-00.mp3", 1200}}));
  WebRun web;
  Browser browser;
  ASSERT_TRUE(OpenDayPage(web, browser, root, "2024-03-07"));

  // Exactly the fixture's recordings, placed by their clock times (left and width in % of an hour),
  // the day before's last one to where it ran past midnight.
  const QJsonArray recorded = browser
                                  .Run(
                                      "return [...document.querySelectorAll('.recorded')].filter(e => "
                                      "e.parentElement.classList.contains('bar'))"
                                      ".map(e => [[...document.querySelectorAll('.bar')].indexOf(e.parentElement),"
                                      " parseFloat(e.style.left), parseFloat(e.style.width)]);")
                                  .toArray();
  const std::vector<std::array<double, 3>> expected = {{0, 0, 60 / 36.0},
                                                       {10, 0, 600 / 36.0},
                                                       {10, 600 / 36.0, 600 / 36.0},
                                                       {10, 1500 / 36.0, 300 / 36.0},
                                                       {13, 0, 900 / 36.0}};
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

  // Over a bar, the minute scale and the clock time under the pointer.
  browser.Move(point[0].toInt(), point[1].toInt());
  ASSERT_TRUE(browser.WaitFor("const r = document.querySelector('.bar .readout'); return r !== null", 10));
  const QJsonArray hover = browser
                               .Run(
                                   "const s = document.querySelector('.scale'); const bars = "
                                   "[...document.querySelectorAll('.bar')]; return [bars.indexOf(s.parentElement),"
                                   " [...s.children].map(e => [e.textContent, parseFloat(e.style.left)]),"
                                   " document.querySelector('.readout').textContent];")
                               .toArray();
  EXPECT_EQ(hover[0].toInt(), 10);
  const QJsonArray labels = hover[1].toArray();
  ASSERT_EQ(labels.size(), 11);  // :05 to :55
  for (qsizetype i = 0; i < labels.size(); ++i) {
    const int minute = 5 * static_cast<int>(i + 1);
    EXPECT_EQ(labels[i].toArray()[0].toString().toStdString(), (minute < 10 ? ":0" : ":") + std::to_string(minute));
    EXPECT_NEAR(labels[i].toArray()[1].toDouble(), minute / 0.6, 0.001);
  }
  const std::string readout = hover[2].toString().toStdString();
  std::smatch at;
  ASSERT_TRUE(std::regex_search(readout, at, std::regex(R"(^10:12:(\d\d) recorded$)"))) << readout;
  EXPECT_NEAR(std::stoi(at[1]), 30, 4) << readout;
  const QJsonArray gap = browser.Run(PointScript(10, 1230)).toArray();  // 10:20:30, between recordings
  browser.Move(gap[0].toInt(), gap[1].toInt());
  EXPECT_TRUE(browser.WaitFor("return document.querySelector('.readout').textContent.endsWith('logger off')", 10));
  std::ofstream(std::string(QUILLOP_TEST_PROGRAM_DIR) + "/web-hover.png", std::ios::binary)
      << browser.Screenshot().toStdString();

  // "Go to": a typed time plays from that second, or says why it can't.
  struct GoTo {
    std::string day, typed;
    std::string file, folder;  // empty where nothing plays
    double into;               // seconds into the file
    std::string message;       // the start of what the page says
  };
  const std::vector<GoTo> cases = {
      {"2024-03-07", "10:12:30", "10-10-00.mp3", "2024-03-07", 150, ""},
      {"2024-03-07", "13:05", "13-00-00.mp3", "2024-03-07", 300, ""},
      {"2024-03-07", "0:00:30", "23-58-00.mp3", "2024-03-06", 150, ""},  // from the day before's folder
      {"2024-03-07", "9:05", "", "", 0, "No audio at 09:05:00: logger off 00:01:00 to 10:00:00. The next audio is at 10:00:00."},
      {"2024-03-07", "10:20:30", "", "", 0, "No audio at 10:20:30: logger off 10:20:00 to 10:25:00."},
      {"2024-03-07", "14:00", "", "", 0, "No audio at 14:00:00: logger off 13:15:00 to midnight."},
      {"2024-03-07", "25:00", "", "", 0, "Type a time of this day as H:MM, HH:MM or HH:MM:SS"},
      {"2024-03-07", "10.30", "", "", 0, "Type a time of this day"},
      {"2024-03-07", "10:5", "", "", 0, "Type a time of this day"},
      {"2024-03-07", "", "", "", 0, "Type a time of this day"},
      {"2024-03-31", "02:30", "", "", 0, "The clock skipped 02:30 on this day."},
      {"2024-03-31", "3:30:10", "03-30-00.mp3", "2024-03-31", 10, ""},
      {"2024-10-27", "02:05", "01-50-00.mp3", "2024-10-27", 900, "The clock passed 02:05 twice this day: playing the first, at UTC+02:00."},
  };
  std::string shownDay = "2024-03-07";
  for (const GoTo& c : cases) {
    SCOPED_TRACE(c.day + " " + c.typed);
    if (c.day != shownDay) {
      browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/day/" + c.day);
      ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('.bar').length === " +
                                      std::string(c.day == "2024-03-31" ? "23" : "25"),
                                  30));
      shownDay = c.day;
    }
    browser.Run(
        "const a = document.getElementById('player'); a.pause(); a.dataset.file = '';"
        " document.getElementById('gotomsg').textContent = 'typing';");
    browser.Type("#gototime", c.typed + "\n");
    ASSERT_TRUE(browser.WaitFor("return document.getElementById('gotomsg').textContent !== 'typing'", 10));
    if (!c.file.empty()) {
      const QJsonArray now = WhenPlaying(browser, c.file);
      ASSERT_FALSE(now.isEmpty()) << browser.Run("return document.getElementById('gotomsg').textContent")
                                         .toString()
                                         .toStdString();
      EXPECT_EQ(now[1].toString().toStdString(), c.folder);
      EXPECT_GE(now[2].toDouble(), c.into - 1);
      EXPECT_LE(now[2].toDouble(), c.into + 4);
    } else {
      EXPECT_TRUE(browser.Run("return document.getElementById('player').dataset.file === ''").toBool());
    }
    const std::string message =
        browser.Run("return document.getElementById('gotomsg').textContent").toString().toStdString();
    EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    EXPECT_EQ(message.empty(), c.message.empty()) << message;
  }

  // A drag from 13:01 to 13:05 fills the clip form with the times and their offset.
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/day/2024-03-07");
  ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('.bar').length === 24", 30));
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

  ExpectNothingLeftInTmp(browser, root);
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

// Whether the screenshot holds the loss colour in every pixel column of a box:
// the columns that do, of those asked.
int RedColumns(const QImage& image, int left, int right, int top, int bottom) {
  int columns = 0;
  for (int x = left; x <= right; ++x) {
    bool red = false;
    for (int y = top; y <= bottom && !red; ++y) {
      const QColor c = image.pixelColor(x, y);
      red = c.red() > 170 && c.green() < 80 && c.blue() < 80;  // #c62828
    }
    if (red) ++columns;
  }
  return columns;
}

// The clock second a "Playing 10:00:45 (...)" or "Paused at ..." text shows, from 10:00:00.
double ShownSecond(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"((\d\d):(\d\d):(\d\d) \()"))) return -1;
  return (std::stoi(match[1]) - 10) * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3]);
}

TEST(WebBrowser, AJournalDayShowsEveryKindPlaysWhatWasAiredAndDownloadsQuillopClipsClip) {
  TestFolder folder;
  const std::string& root = folder.root;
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
  // The day's totals above the bars.
  EXPECT_EQ(browser.Run("return document.getElementById('totals').textContent").toString().toStdString(),
            "1 min 25 s recorded5 s lost in 1 loss1 min paused23 h 58 min logger off");
  // A day without a stream's titles has no strip of them and no search.
  EXPECT_EQ(browser.Run("return document.querySelectorAll('.tstrip, #titlesearch').length").toInt(), 0);

  // The 5 s loss is under 2 px of a wide bar and under 1 px of a narrow one: in the
  // screenshot it is a red stripe of at least 3 px with a red marker above it, at both sizes.
  for (const std::array<int, 2> size : {std::array<int, 2>{1100, 1150}, std::array<int, 2>{420, 2200}}) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    browser.Resize(size[0], size[1]);
    ASSERT_TRUE(browser.WaitFor("return Math.abs(window.innerWidth - " + std::to_string(size[0]) + ") < 30", 10));
    const QJsonArray box = browser
                               .Run(
                                   "window.scrollTo(0, 0); const bar = document.querySelectorAll('.bar')[10];"
                                   " const l = bar.querySelector('.loss').getBoundingClientRect();"
                                   " const b = bar.getBoundingClientRect();"
                                   " return [l.left, l.right, b.top, b.bottom, b.width];")
                               .toArray();
    const QImage image = QImage::fromData(browser.Screenshot(), "PNG");
    ASSERT_FALSE(image.isNull());
    const double lossPixels = box[4].toDouble() * 5 / 3600;
    EXPECT_LT(lossPixels, 2.0);
    const int left = static_cast<int>(box[0].toDouble()), right = static_cast<int>(std::ceil(box[1].toDouble()));
    const int top = static_cast<int>(box[2].toDouble()), bottom = static_cast<int>(box[3].toDouble());
    EXPECT_GE(RedColumns(image, left - 1, right + 1, top + 2, bottom - 2), 3) << "the stripe in the bar";
    EXPECT_GE(RedColumns(image, left - 6, right + 6, top - 6, top - 1), 5) << "the marker above the bar";
  }
  browser.Resize(1100, 1150);

  // The days list: the day's lost, paused and off time beside what was recorded, a loss in red.
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/");
  ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('#days li').length === 1", 30));
  const QJsonArray listed = browser
                                .Run(
                                    "return [...document.querySelectorAll('#days li > *')].map(e =>"
                                    " [e.textContent, e.classList.contains('trouble')]);")
                                .toArray();
  const std::vector<std::pair<std::string, bool>> items = {{"2024-03-07", false},
                                                           {"1 min 25 s recorded", false},
                                                           {"5 s lost in 1 loss", true},
                                                           {"1 min paused", false},
                                                           {"23 h 58 min logger off", false}};
  ASSERT_EQ(listed.size(), static_cast<qsizetype>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(listed[static_cast<qsizetype>(i)].toArray()[0].toString().toStdString(), items[i].first);
    EXPECT_EQ(listed[static_cast<qsizetype>(i)].toArray()[1].toBool(), items[i].second) << items[i].first;
  }
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/day/2024-03-07");
  ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('.bar').length === 24", 30));

  // A tap at 10:00:45, after the loss: the player starts 40 s into the first file, and
  // what the server serves from there is the sweep at 10:00:45; the page shows the
  // clock time heard, not the file's position (5 s behind it after the loss).
  const QJsonArray point = browser.Run(PointScript(10, 45)).toArray();
  browser.Press(point[0].toInt(), point[1].toInt(), point[0].toInt(), point[1].toInt());
  ASSERT_TRUE(
      browser.WaitFor("const a = document.getElementById('player'); return !a.paused && a.currentTime > 1", 30));
  browser.Run("document.getElementById('player').pause();");
  ASSERT_TRUE(browser.WaitFor("return document.getElementById('playing').textContent.startsWith('Paused at')", 10));
  const QJsonArray played = browser
                                .Run(
                                    "const a = document.getElementById('player'); return [a.dataset.file, "
                                    "Number(a.dataset.clicked), a.currentTime, a.src,"
                                    " document.getElementById('playing').textContent];")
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
  const std::string text = played[4].toString().toStdString();
  EXPECT_NEAR(ShownSecond(text), heard, 1.5) << text << ", heard 10:00:" << heard;
  EXPECT_NE(text.find("(2024-03-07/10-00-00.mp3)"), std::string::npos) << text;

  // Played fast from 10:00:20: through the loss and on at the file's end into the
  // next recording, each file loaded once, the clock shown that of the second file.
  browser.Run(
      "const a = document.getElementById('player'); window.loads = [];"
      " a.addEventListener('loadstart', () => window.loads.push(a.dataset.file));"
      " a.defaultPlaybackRate = 8;");
  const QJsonArray early = browser.Run(PointScript(10, 20)).toArray();
  browser.Press(early[0].toInt(), early[1].toInt(), early[0].toInt(), early[1].toInt());
  const QJsonArray second = WhenPlaying(browser, "10-02-00.mp3");
  ASSERT_FALSE(second.isEmpty()) << browser.Run("return window.loads.join(' ')").toString().toStdString();
  ASSERT_TRUE(browser.WaitFor("return document.getElementById('playing').textContent.startsWith('Paused at')", 10));
  EXPECT_EQ(browser.Run("return window.loads.join(' ')").toString().toStdString(), "10-00-00.mp3 10-02-00.mp3");
  const double secondAt = browser.Run("return document.getElementById('player').currentTime").toDouble();
  const std::string secondText =
      browser.Run("return document.getElementById('playing').textContent").toString().toStdString();
  EXPECT_NEAR(ShownSecond(secondText), 120 + secondAt, 1.5) << secondText;
  browser.Run("document.getElementById('player').defaultPlaybackRate = 1;");

  // The clip fields say what they take and how long a clip may be.
  const QJsonArray said = browser
                              .Run(
                                  "return [document.getElementById('from').placeholder,"
                                  " document.getElementById('cliphint').textContent.replace(/\\s+/g, ' ')];")
                              .toArray();
  EXPECT_EQ(said[0].toString(), "2024-03-07 HH:MM:SS");
  const std::string hint = said[1].toString().toStdString();
  for (const char* part : {"yyyy-mm-dd HH:MM:SS", "or HH:MM:SS for a time of this day", "+01:00",
                                  "A clip is at most 4 hours long."})
    EXPECT_NE(hint.find(part), std::string::npos) << part << " in " << hint;

  // A drag over more than four hours is refused on the page at once.
  const QJsonArray fromTen = browser.Run(PointScript(10, 0)).toArray();
  const QJsonArray toFifteen = browser.Run(PointScript(15, 60)).toArray();
  browser.Press(fromTen[0].toInt(), fromTen[1].toInt(), toFifteen[0].toInt(), toFifteen[1].toInt());
  EXPECT_TRUE(
      browser.WaitFor("return document.getElementById('clipmsg').textContent.endsWith('a clip is at most 4 hours long.')",
                      10))
      << browser.Run("return document.getElementById('clipmsg').textContent").toString().toStdString();

  // Typed clip times the server refuses: the page says why and stays.
  struct Refused {
    std::string from, to, says;
  };
  const std::vector<Refused> refused = {
      {"2024-03-07 10:00:00", "2024-03-07 14:30:00", "No clip: A clip is at most"},
      {"2024-03-07 10:00:00", "2024-03-07 25:00:00", "No clip: TO"},
      {"2024-03-07 12:00:00", "2024-03-07 12:05:00", "No clip: No audio between FROM and TO"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.from + " " + r.to);
    browser.Run("document.getElementById('clipmsg').textContent = 'typing';");
    browser.Type("#from", r.from);
    browser.Type("#to", r.to + "\n");
    ASSERT_TRUE(browser.WaitFor("return document.getElementById('clipmsg').textContent.startsWith('No clip')", 10))
        << browser.Run("return document.getElementById('clipmsg').textContent").toString().toStdString();
    EXPECT_EQ(browser.Run("return document.getElementById('clipmsg').textContent").toString().toStdString().substr(
                  0, r.says.size()),
              r.says);
    EXPECT_EQ(browser.Run("return location.pathname").toString(), "/day/2024-03-07");
  }

  // A drag from 10:00:20 to 10:02:20 fills the form; the clip the form downloads is
  // byte for byte the one quillop-clip cuts for the same FROM and TO.
  const QJsonArray a = browser.Run(PointScript(10, 20)).toArray();
  const QJsonArray b = browser.Run(PointScript(10, 140)).toArray();
  browser.Press(a[0].toInt(), a[1].toInt(), b[0].toInt(), b[1].toInt());
  ASSERT_TRUE(browser.WaitFor("return document.getElementById('to').value.startsWith('2024-03-07T10:02')", 10));
  const QJsonArray form = browser
                              .Run(
                                  "const f = document.getElementById('clip');"
                                  "return [f.elements.from.value, f.elements.to.value,"
                                  " f.action + '?' + new URLSearchParams(new FormData(f))];")
                              .toArray();
  browser.Run("document.querySelector('#clip button').click();");
  std::string downloaded;
  for (int i = 0; i < 150 && downloaded.empty(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(root + "/downloads"))
      if (entry.path().extension() == ".mp3") downloaded = entry.path().string();
    if (downloaded.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(downloaded.empty()) << browser.Run("return document.getElementById('clipmsg').textContent")
                                          .toString()
                                          .toStdString();
  EXPECT_EQ(std::filesystem::path(downloaded).filename().string().rfind("Clip_2024-03-07_10-00-2", 0), 0u)
      << downloaded;
  const std::string cut = root + "/cut.mp3";
  ProgramRun quillopClip;
  ASSERT_TRUE(quillopClip.Start(
      QUILLOP_CLIP_BINARY, {"--log", root, form[0].toString().toStdString(), form[1].toString().toStdString(), cut},
      {{"TZ", "Europe/Berlin"}}, root + "/clip.err"));
  ASSERT_EQ(quillopClip.Wait(60), 0) << quillopClip.Output();
  auto bytes = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  const std::string fetched = bytes(downloaded), expectedClip = bytes(cut);
  EXPECT_GT(fetched.size(), 10000u) << form[2].toString().toStdString();
  EXPECT_TRUE(fetched == expectedClip) << fetched.size() << " bytes downloaded, " << expectedClip.size() << " cut";

  // Times without a date are this day's: the page writes the date in before it asks.
  browser.Type("#from", "10:00:20");
  browser.Type("#to", "10:02:20\n");
  EXPECT_TRUE(browser.WaitFor(
      "return document.getElementById('clipmsg').textContent.startsWith("
      "'Downloading Clip_2024-03-07_10-00-20_to_10-02-20.mp3')",
      10))
      << browser.Run("return document.getElementById('clipmsg').textContent").toString().toStdString();
  EXPECT_EQ(browser.Run("return document.getElementById('from').value").toString(), "2024-03-07 10:00:20");

  // The picture in the README: the whole page, playing after the loss, the pointer over it.
  browser.Resize(1100, 1400);
  browser.Run("window.scrollTo(0, 0);");
  const QJsonArray replay = browser.Run(PointScript(10, 43)).toArray();
  browser.Press(replay[0].toInt(), replay[1].toInt(), replay[0].toInt(), replay[1].toInt());
  ASSERT_TRUE(browser.WaitFor(
      "const a = document.getElementById('player'); return !a.paused && a.currentTime > 1 &&"
      " document.getElementById('playing').textContent.startsWith('Playing 10:00:4')",
      30));
  const QJsonArray over = browser.Run(PointScript(10, 32)).toArray();
  browser.Move(over[0].toInt(), over[1].toInt());
  ASSERT_TRUE(browser.WaitFor("return document.querySelector('.readout') !== null", 10));
  std::ofstream(std::string(QUILLOP_TEST_PROGRAM_DIR) + "/web-day.png", std::ios::binary)
      << browser.Screenshot().toStdString();
  ExpectNothingLeftInTmp(browser, root);
}

// The days list says whether each day is sealed and verified, from the server's
// check of the day (made once per state of its seal); a file added to a sealed day
// shows as the fault it is, in red.
TEST(WebBrowser, TheDaysListShowsEachDaysSealAndADayPageDownloadsItsEvidence) {
  TestFolder folder;
  const std::string& root = folder.root;
  const std::string log = root + "/audiolog/";
  ASSERT_TRUE(MakeWebFixture(log, {{"2024-03-06/10-00-00.mp3", 5}, {"2024-03-07/10-00-00.mp3", 5}}));
  ASSERT_EQ(seal::WriteNewKey(root + "/keys"), "");
  std::filesystem::copy_file(root + "/keys/quillop.pub", log + "quillop.pub");
  const auto key = seal::LoadSecretKey(root + "/keys/quillop.key");
  ASSERT_TRUE(key.value) << key.why;
  seal::Sealer sealer(log, *key.value);
  ASSERT_TRUE(sealer.SealDay("2024-03-06").Ok());
  ASSERT_TRUE(sealer.SealDay("2024-03-07").Ok());
  WebRun web;
  Browser browser;
  ASSERT_TRUE(web.Start({"--log", root}, root + "/web.err") && browser.Start(root));
  const std::string badges = "return [...document.querySelectorAll('#days li .seal')].map(e => e.textContent + "
                             "(e.classList.contains('error') ? ' (red)' : '')).join('; ')";
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/");
  ASSERT_TRUE(browser.WaitFor(badges + " === 'sealed, verified; sealed, verified'", 30))
      << browser.Run(badges).toString().toStdString();

  std::ofstream(log + "2024-03-07/10-05-00.mp3") << "ID3 a file added";
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/");
  ASSERT_TRUE(browser.WaitFor(badges + ".startsWith('seal: extra (10-05-00.mp3 is not in the manifest) (red); "
                                       "sealed, verified')",
                              30))
      << browser.Run(badges).toString().toStdString();

  // The day page's "Download evidence" fetches the range of the clip form as one tar.
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/day/2024-03-06");
  ASSERT_TRUE(browser.WaitFor("return !!document.getElementById('evidence')", 30));
  browser.Run("document.getElementById('from').value = '10:00:01'; document.getElementById('to').value = '10:00:03';"
              "document.getElementById('evidence').click();");
  std::string downloaded;
  for (int i = 0; i < 150 && downloaded.empty(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(root + "/downloads"))
      if (entry.path().extension() == ".tar") downloaded = entry.path().string();
    if (downloaded.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(std::filesystem::path(downloaded).filename(), "Evidence_2024-03-06_10-00-01_to_10-00-03.tar");
  const std::string listing = RunAndCapture({"tar", "-tf", downloaded});
  for (const char* file : {"EVIDENCE.txt", "ranges.tsv", "2024-03-06/SHA256SUMS.minisig",
                           "Clip_2024-03-06_10-00-01_to_10-00-03.mp3"})
    EXPECT_NE(listing.find(std::string("Evidence_2024-03-06_10-00-01_to_10-00-03/") + file), std::string::npos)
        << listing;
  ExpectNothingLeftInTmp(browser, root);
}

// The wall of channels: a tile each, the one whose logger stopped in red, and one
// moment typed as people say it ("14:35 yesterday") opened on every channel
// side by side, each player at that second and playing.
TEST(WebBrowser, TheWallShowsEveryChannelAndOpensOneMomentOnAll) {
  TestFolder folder;
  const std::string& root = folder.root;
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const auto dayText = [](std::time_t at, const char* format) {
    std::tm local{};
    localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return std::string(text);
  };
  const std::time_t now = std::time(nullptr);
  const std::string yesterday = dayText(now - 86400, "%Y-%m-%d");
  const std::string writing = dayText(now - 20, "%Y-%m-%d/%H-%M-%S.mp3");
  ASSERT_TRUE(MakeWebFixture(root + "/fm/audiolog", {{yesterday + "/14-30-00.mp3", 600}, {writing, 10}}));
  ASSERT_TRUE(MakeWebFixture(root + "/dab/audiolog", {{yesterday + "/14-33-00.mp3", 300}}));
  // dab's logger said why it stopped.
  std::ofstream(root + "/dab/audiolog/" + yesterday + "/" + journal::kAlertsFileName)
      << journal::kAlertsHeader << "\n"
      << journal::FormatAlertLine({static_cast<double>(now - 86400), "capture-lost", static_cast<double>(now - 86400),
                                   "", "dab", "no audio from the device"})
      << "\n";
  // fm's logger is writing: its newest file keeps growing (as far as its time says).
  std::atomic<bool> done{false};
  std::thread grow([&] {
    while (!done) {
      std::filesystem::last_write_time(root + "/fm/audiolog/" + writing, std::filesystem::file_time_type::clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  WebRun web;
  Browser browser;
  ASSERT_TRUE(web.Start({"--channels", root}, root + "/web.err") && browser.Start(root));
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/");
  ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('.tile').length === 2", 30));
  const QJsonArray tiles = browser
                               .Run("return [...document.querySelectorAll('.tile')].map((t) => [t.dataset.channel,"
                                    " t.classList.contains('stopped'), getComputedStyle(t).borderColor,"
                                    " t.querySelector('.state').textContent, t.querySelector('.alert').textContent]);")
                               .toArray();
  ASSERT_EQ(tiles.size(), 2);
  EXPECT_EQ(tiles[0].toArray()[0].toString(), "dab");
  EXPECT_TRUE(tiles[0].toArray()[1].toBool());
  EXPECT_EQ(tiles[0].toArray()[2].toString(), "rgb(198, 40, 40)") << "a stopped channel is red";
  EXPECT_TRUE(tiles[0].toArray()[3].toString().startsWith("Not writing since " + QString::fromStdString(yesterday) +
                                                          " 14:38:00"))
      << tiles[0].toArray()[3].toString().toStdString();
  EXPECT_TRUE(tiles[0].toArray()[4].toString().startsWith("capture-lost " + QString::fromStdString(yesterday)))
      << tiles[0].toArray()[4].toString().toStdString();
  EXPECT_EQ(tiles[1].toArray()[4].toString(), "No alert");
  EXPECT_EQ(tiles[1].toArray()[0].toString(), "fm");
  EXPECT_FALSE(tiles[1].toArray()[1].toBool());
  EXPECT_TRUE(tiles[1].toArray()[3].toString().startsWith("Writing since")) << tiles[1].toArray()[3].toString().toStdString();

  browser.Type("#momenttime", "14:35 yesterday\n");
  ASSERT_TRUE(browser.WaitFor("return [...document.querySelectorAll('#side audio')].filter((a) => a.src).length === 2", 30))
      << browser.Run("return document.getElementById('side').textContent").toString().toStdString();
  const QJsonArray side = browser
                              .Run("return [...document.querySelectorAll('#side section')].map((s) => [s.dataset.channel,"
                                   " s.querySelector('audio').dataset.file, Number(s.querySelector('audio').dataset.at)]);")
                              .toArray();
  ASSERT_EQ(side.size(), 2);
  EXPECT_EQ(side[0].toArray()[0].toString(), "dab");
  EXPECT_EQ(side[0].toArray()[1].toString(), "14-33-00.mp3");
  EXPECT_NEAR(side[0].toArray()[2].toDouble(), 120, 0.01);
  EXPECT_EQ(side[1].toArray()[1].toString(), "14-30-00.mp3");
  EXPECT_NEAR(side[1].toArray()[2].toDouble(), 300, 0.01);
  // Each plays from its second.
  browser.Run("document.querySelectorAll('#side audio').forEach((a) => a.play());");
  EXPECT_TRUE(browser.WaitFor("return [...document.querySelectorAll('#side audio')].every((a) => !a.paused &&"
                              " a.currentTime > Number(a.dataset.at) && a.currentTime < Number(a.dataset.at) + 20)",
                              30))
      << browser.Run("return [...document.querySelectorAll('#side audio')].map((a) => a.currentTime)").toVariant()
             .toString().toStdString();
  std::ofstream(std::string(QUILLOP_TEST_PROGRAM_DIR) + "/web-wall.png", std::ios::binary)
      << browser.Screenshot().toStdString();
  done = true;
  grow.join();
  ExpectNothingLeftInTmp(browser, root);
}

// Steps of a constant level, as the logger would store a steady tone: momentary
// from 0.4 s on, short-term from 3 s on, peaks 3 dB above.
std::vector<loudness::Step> SteadySteps(double start, double seconds, double lufs) {
  std::vector<loudness::Step> steps;
  for (int i = 0; i < static_cast<int>(std::lround(seconds * 10)); ++i) {
    loudness::Step s;
    s.time = start + i * 0.1;
    s.channels = 1;
    s.continues = i > 0;
    s.energy = loudness::EnergyOf(lufs);
    if (i >= 4) s.maxMomentary = lufs;
    if (i >= 30) s.maxShortTerm = lufs;
    s.samplePeak[0] = lufs + 2.7;
    s.truePeak[0] = lufs + 3;
    steps.push_back(s);
  }
  return steps;
}

TEST(WebBrowser, TheDayPageDrawsTheLevelInTheBarsAndALoudnessViewThatZoomsToAMinute) {
  TestFolder folder;
  const std::string& root = folder.root;
  ASSERT_TRUE(MakeWebFixture(root + "/audiolog", {{"2024-03-07/10-00-00.mp3", 300}}));
  // 10:00 to 10:02 at -23 LUFS, 10:02 to 10:04 at -33; nothing until 10:10, then a minute at -18.
  const double ten = *journal::ParseTime("2024-03-07T10:00:00.000+01:00");
  {
    loudness::FiguresWriter writer(root + "/audiolog/");
    for (const auto& [start, seconds, lufs] : {std::tuple{ten, 120.0, -23.0}, {ten + 120, 120.0, -33.0}}) {
      std::vector<loudness::Step> steps = SteadySteps(start, seconds, lufs);
      if (start > ten) {  // the -33 follows the -23 without a break
        for (loudness::Step& s : steps) s.continues = true;
        for (std::size_t i = 0; i < steps.size(); ++i) {
          steps[i].maxMomentary = i < 4 ? -23.0 : -33.0;
          steps[i].maxShortTerm = i < 30 ? -23.0 : -33.0;
        }
      }
      for (const loudness::Step& s : steps) writer.Add(s, 11025);
    }
    writer.Flush();
    for (const loudness::Step& s : SteadySteps(ten + 600, 60, -18)) writer.Add(s, 11025);
    writer.Stop();
  }
  WebRun web;
  Browser browser;
  ASSERT_TRUE(OpenDayPage(web, browser, root, "2024-03-07"));
  ASSERT_TRUE(browser.WaitFor("const c = document.querySelectorAll('.bar')[10].querySelector('canvas.level');"
                              " return c !== null && Number(c.dataset.points) > 0",
                              30));

  // In the 10:00 bar, the level where each tone was and none elsewhere; no level in the other bars.
  const auto levelInBar = [&](int hour, int second, double lufs) {
    return browser
        .Run("const c = document.querySelectorAll('.bar')[" + std::to_string(hour) +
             "].querySelector('canvas.level'); const g = c.getContext('2d');"
             " const x = Math.floor(c.width * " + std::to_string(second) + " / 3600);"
             " const y = Math.round(c.height * (1 - (" + std::to_string(lufs) + " + 60) / 60));"
             " let most = 0; for (let dy = -1; dy <= 1; ++dy)"
             " most = Math.max(most, g.getImageData(x, Math.min(c.height - 1, Math.max(0, y + dy)), 1, 1).data[3]);"
             " return most;")
        .toInt();
  };
  EXPECT_GT(levelInBar(10, 60, -23), 0);
  EXPECT_EQ(levelInBar(10, 60, -40), 0);
  EXPECT_GT(levelInBar(10, 180, -33), 0);
  EXPECT_EQ(levelInBar(10, 180, -23), 0);
  EXPECT_GT(levelInBar(10, 630, -18), 0);
  EXPECT_EQ(levelInBar(10, 420, -23) + levelInBar(10, 420, -33), 0);  // no audio at 10:07
  EXPECT_EQ(browser.Run("return Number(document.querySelectorAll('.bar')[9].querySelector('canvas.level').dataset.points)")
                .toInt(),
            0);

  // The view of the whole day says what /api/loudness says of it.
  const std::string day =
      Get(web.Port(), "/api/loudness?from=2024-03-07T00:00:00&to=2024-03-08T00:00:00&step=3600").body;
  std::smatch integrated;
  ASSERT_TRUE(std::regex_search(day, integrated, std::regex("\"integrated_lufs\":(-?[0-9.]+)"))) << day;
  char expected[64];
  std::snprintf(expected, sizeof expected, "Integrated %.1f LUFS", std::stod(integrated[1]));
  const std::string summary = "return document.getElementById('lsummary').textContent";
  ASSERT_TRUE(browser.WaitFor(summary + ".startsWith('" + expected + "')", 20))
      << browser.Run(summary).toString().toStdString() << " / " << expected;
  EXPECT_NE(browser.Run(summary).toString().toStdString().find("without audio, not counted as silence"),
            std::string::npos);

  // A click on the hour's time shows that hour; the pointer over it says the time and the figures.
  const std::string range = "return document.getElementById('lrange').textContent";
  const QJsonArray label = browser.Run("const r = document.querySelectorAll('.hour .label')[10].getBoundingClientRect();"
                                       " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
                               .toArray();
  browser.Press(label[0].toInt(), label[1].toInt(), label[0].toInt(), label[1].toInt());
  ASSERT_TRUE(browser.WaitFor(range + " === '10:00:00 to 11:00:00 (1 h)' && quillopLoudness.view.data &&"
                              " quillopLoudness.view.data.fromMs === quillopLoudness.view.from",
                              20))
      << browser.Run(range).toString().toStdString();
  // The viewport point of a moment in the view, by the view's own layout.
  const auto viewPoint = [&](double ms) {
    const QJsonArray at = browser
                              .Run("const c = document.getElementById('lcanvas'); const r = c.getBoundingClientRect();"
                                   " const v = quillopLoudness.view; window.scrollTo(0, window.scrollY + r.top - 200);"
                                   " const s = c.getBoundingClientRect();"
                                   " return [Math.round(s.left + 36 + (" + std::to_string(ms) +
                                   " - v.from) / (v.to - v.from) * (s.width - 44)), Math.round(s.top + s.height / 2)];")
                              .toArray();
    return std::pair{at[0].toInt(), at[1].toInt()};
  };
  const std::string readout = "return document.getElementById('lreadout').textContent";
  const auto [x1, y1] = viewPoint(ten * 1000 + 65000);
  browser.Move(x1, y1);
  ASSERT_TRUE(browser.WaitFor(readout + ".startsWith('10:01:0')", 10)) << browser.Run(readout).toString().toStdString();
  EXPECT_NE(browser.Run(readout).toString().toStdString().find(
                "momentary up to -23.0 LUFS (from -23.0 LUFS), short-term up to -23.0 LUFS, true peak -20.0 dBTP"),
            std::string::npos)
      << browser.Run(readout).toString().toStdString();
  // The picture in the README: the hour's view, the pointer over it.
  std::ofstream(std::string(QUILLOP_TEST_PROGRAM_DIR) + "/web-loudness.png", std::ios::binary)
      << browser.Screenshot().toStdString();
  const auto [x7, y7] = viewPoint(ten * 1000 + 425000);
  browser.Move(x7, y7);
  ASSERT_TRUE(browser.WaitFor(readout + ".startsWith('10:07:0')", 10)) << browser.Run(readout).toString().toStdString();
  EXPECT_NE(browser.Run(readout).toString().toStdString().find("no audio measured (not silence)"), std::string::npos);

  // A drag zooms into what it crossed; "Zoom in" goes down to a minute, at a tenth of a second a point.
  const auto [from, y] = viewPoint(ten * 1000 + 30000);
  const auto [to, unused] = viewPoint(ten * 1000 + 210000);
  browser.Press(from, y, to, y);
  ASSERT_TRUE(browser.WaitFor("const v = quillopLoudness.view; return Math.abs(v.to - v.from - 180000) < 8000 &&"
                              " Math.abs(v.from - " + std::to_string(ten * 1000 + 30000) + ") < 8000",
                              20))
      << browser.Run(range).toString().toStdString();
  for (int i = 0; i < 3; ++i) browser.Run("document.getElementById('lzoomin').click();");
  ASSERT_TRUE(browser.WaitFor("const v = quillopLoudness.view; return Math.abs(v.to - v.from - 60000) < 1 && v.data &&"
                              " v.data.stepMs === 100 && v.data.points.length === 600",
                              20))
      << browser.Run(range).toString().toStdString();
  EXPECT_NE(browser.Run(range).toString().toStdString().find("(60 s)"), std::string::npos);
  const auto [xm, ym] = viewPoint(ten * 1000 + 119000);
  browser.Move(xm, ym);
  ASSERT_TRUE(browser.WaitFor(readout + ".startsWith('10:01:5')", 10)) << browser.Run(readout).toString().toStdString();
  EXPECT_NE(browser.Run(readout).toString().toStdString().find(": momentary -23.0 LUFS, short-term -23.0 LUFS"),
            std::string::npos)
      << browser.Run(readout).toString().toStdString();
  browser.Run("document.getElementById('lday').click();");
  ASSERT_TRUE(browser.WaitFor(range + ".endsWith('(24 h)')", 20)) << browser.Run(range).toString().toStdString();
  ExpectNothingLeftInTmp(browser, root);
}

// "Find a spot": the spot chosen from the station's folder, the airing found in the
// fingerprints, listed, marked on its hour's bar where it aired, played on the page
// from the clip route, and its download link that very clip.
TEST(WebBrowser, FindASpotMarksTheAiringOnTheBarsAndPlaysIt) {
  TestFolder folder;
  const std::string& root = folder.root;
  ASSERT_TRUE(MakeWebFixture(root + "/audiolog", {{"2024-03-07/10-00-00.mp3", 60}}));
  const int rate = 11025;
  const double ten = *journal::ParseTime("2024-03-07T10:00:00.000+01:00");
  const std::vector<float> spot = spots::Sound(11, 15, rate);
  std::vector<float> programme = spots::Sound(99, 60, rate);
  spots::Mix(programme, spot, static_cast<std::size_t>(30.25 * rate), 0);
  {
    fingerprint::Printing printing;
    printing.SetLogFolder(root + "/audiolog/");
    const AudioFormat format{static_cast<std::uint32_t>(rate), 1, 2};
    printing.Begin(format);
    const std::vector<std::int16_t> pcm = spots::Pcm(programme, 1);
    for (std::size_t frame = 0; frame + 1102 <= pcm.size(); frame += 1102) {
      AudioBlock b;
      b.format = format;
      b.firstFrame = static_cast<std::int64_t>(frame);
      b.capturedAt = CaptureTime::FromSeconds(ten + static_cast<double>(frame) / rate);
      b.samples = std::span<const std::int16_t>(pcm.data() + frame, 1102);
      printing.Take(b);
    }
    printing.Close();
  }
  std::filesystem::create_directories(root + "/spots");
  ASSERT_TRUE(spots::WriteWav(root + "/spots/jingle.wav", spots::Pcm(spot, 1), rate, 1));

  WebRun web;
  Browser browser;
  ASSERT_TRUE(web.Start({"--log", root, "--spots", root + "/spots"}, root + "/web.err") && browser.Start(root));
  browser.Open("http://127.0.0.1:" + std::to_string(web.Port()) + "/day/2024-03-07");
  ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('#findspot option').length === 1", 30));
  browser.Run("document.querySelector('#findform button').click();");
  ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('#findlist li').length === 1", 30))
      << browser.Run("return document.getElementById('findmsg').textContent").toString().toStdString();
  const std::string item = browser.Run("return document.querySelector('#findlist li').textContent").toString().toStdString();
  EXPECT_NE(item.find("2024-03-07 10:00:30."), std::string::npos) << item;
  EXPECT_NE(item.find("(2024-03-07/10-00-00.mp3)"), std::string::npos) << item;
  // The mark sits in the 10:00 bar, from 30 s into the hour for 15 s.
  const QJsonArray marked = browser
                                .Run("const m = [...document.querySelectorAll('.bar')[10].querySelectorAll('.findmark')];"
                                     " return m.map((e) => [parseFloat(e.style.left), parseFloat(e.style.width)]);")
                                .toArray();
  ASSERT_EQ(marked.size(), 1);
  EXPECT_NEAR(marked[0].toArray()[0].toDouble(), 30.25 / 36, 0.5 / 36);
  EXPECT_NEAR(marked[0].toArray()[1].toDouble(), 15.0 / 36, 0.1 / 36);
  EXPECT_EQ(browser.Run("return document.querySelectorAll('.findmark').length").toInt(), 1);

  browser.Run("document.querySelector('#findlist li button').click();");
  ASSERT_TRUE(browser.WaitFor("const a = document.getElementById('findplayer'); return !a.paused && a.currentTime > 0", 20));
  const std::string href = browser.Run("return document.querySelector('#findlist li a').getAttribute('href')").toString().toStdString();
  EXPECT_EQ(href, browser.Run("return document.getElementById('findplayer').getAttribute('src')").toString().toStdString());
  const RawResponse clip = Get(web.Port(), href);
  EXPECT_EQ(clip.status, 200) << href;
  EXPECT_EQ(clip.Header("Content-Type"), "audio/mpeg") << clip.head;
  ExpectNothingLeftInTmp(browser, root);
}

}  // namespace

// A day of a stream's titles: a strip under the hour bar with each title at its
// times (not over a loss), its words as text however hostile, readable on a
// phone's width; a tap plays from the title's start and says the whole title; the
// search finds a title, plays it from its start and says plainly when nothing is found.
TEST(WebBrowser, TheTitlesShowOnTheTimelinePlayWhenTappedAndAreFoundBySearch) {
  TestFolder folder;
  const std::string& root = folder.root;
  ASSERT_TRUE(titles::MakeTitleFixture(root + "/audiolog/2024-03-07"));
  WebRun web;
  Browser browser;
  ASSERT_TRUE(OpenDayPage(web, browser, root, "2024-03-07"));
  ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('.tband').length === 7", 20));

  // The bands of the 10:00 strip: [left s, width s, words].
  const QJsonArray bands = browser
                               .Run("const strip = document.querySelectorAll('.bar')[10].parentElement"
                                    ".nextElementSibling.querySelector('.tstrip');"
                                    " return [...strip.children].map(e => [parseFloat(e.style.left) * 36,"
                                    " parseFloat(e.style.width) * 36, e.textContent]);")
                               .toArray();
  const std::string notUtf8 = "Caf\uFFFD \uFFFD\uFFFD end";
  const std::string longTitle = "Tab here <img src=x onerror=\"window.hacked=2\">" + std::string(3000, 'x');
  const std::vector<std::tuple<double, double, std::string>> expected = {
      {0, 20, "Morning Show"},        {20, 20, "Motörhead - Ace of Spades"}, {45, 5, "Motörhead - Ace of Spades"},
      {50, 10, titles::kQuotes},      {60, 10, titles::kQuotes},             {70, 10, notUtf8},
      {80, 10, longTitle}};
  ASSERT_EQ(bands.size(), static_cast<qsizetype>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const QJsonArray band = bands[static_cast<qsizetype>(i)].toArray();
    EXPECT_NEAR(band[0].toDouble(), std::get<0>(expected[i]), 0.05) << i;
    EXPECT_NEAR(band[1].toDouble(), std::get<1>(expected[i]), 0.05) << i;
    EXPECT_EQ(band[2].toString().toStdString(), std::get<2>(expected[i])) << i;
  }
  const std::string untouched =
      "return window.hacked === undefined && document.querySelectorAll('.tstrip *:not(.tband), #tslist img,"
      " #tslist script').length === 0";
  EXPECT_TRUE(browser.Run(untouched).toBool());

  // A tap on a title plays it from its start, 10:00:20, and says it whole.
  const QJsonArray point = browser
                               .Run("const b = document.querySelectorAll('.tband')[1]; b.scrollIntoView({block: 'center'});"
                                    " const r = b.getBoundingClientRect();"
                                    " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
                               .toArray();
  browser.Press(point[0].toInt(), point[1].toInt(), point[0].toInt(), point[1].toInt());
  const QJsonArray playing = WhenPlaying(browser, "10-00-00.mp3");
  ASSERT_EQ(playing.size(), 4);
  EXPECT_NEAR(playing[2].toDouble(), 20, 1.5);
  EXPECT_NE(browser.Run("return document.getElementById('titlenow').textContent").toString().toStdString().find(
                "Motörhead - Ace of Spades"),
            std::string::npos);
  // ... right under the strip tapped, where a reader on a phone looks.
  EXPECT_EQ(browser
                .Run("const said = document.querySelectorAll('.bar')[10].parentElement.nextElementSibling"
                     ".nextElementSibling; return said.className + ': ' + said.textContent;")
                .toString()
                .toStdString(),
            "tsaid: 10:00:20 to 10:00:50 (30 s): Motörhead - Ace of Spades");

  // On a phone's width the words stay readable: a strip of a text line, letters of 12 px or more.
  browser.Resize(390, 844);
  ASSERT_TRUE(browser.WaitFor("return Math.abs(window.innerWidth - 390) < 30", 10));
  const QJsonArray size = browser
                              .Run("const b = document.querySelector('.tband'); return [b.getBoundingClientRect().height,"
                                   " parseFloat(getComputedStyle(b).fontSize), b.parentElement.getBoundingClientRect().width];")
                              .toArray();
  EXPECT_GE(size[0].toDouble(), 18) << "strip height";
  EXPECT_GE(size[1].toDouble(), 12) << "font size";
  EXPECT_GE(size[2].toDouble(), 250) << "strip width";

  // The search: a title found, played from its start in the recording; nothing found, said so.
  browser.Run("document.getElementById('titlesearch').scrollIntoView();");
  browser.Type("#tsq", "ACE spades\n");
  ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('#tslist li').length === 1", 20))
      << browser.Run("return document.getElementById('tsmsg').textContent").toString().toStdString();
  const std::string item = browser.Run("return document.querySelector('#tslist li').textContent").toString().toStdString();
  EXPECT_NE(item.find("2024-03-07 10:00:20 to 10:00:50 (30 s, 5 s of it lost) Motörhead - Ace of Spades"),
            std::string::npos)
      << item;
  browser.Run("document.querySelector('#tslist li button').click();");
  ASSERT_TRUE(browser.WaitFor(
      "const a = document.getElementById('tsplayer'); return !a.paused && a.currentTime > 0 && !a.seeking", 20));
  const QJsonArray heard =
      browser.Run("const a = document.getElementById('tsplayer'); a.pause(); return [a.currentTime, a.src];").toArray();
  EXPECT_NEAR(heard[0].toDouble(), 20, 1.5);
  EXPECT_NE(heard[1].toString().toStdString().find("/audio/2024-03-07/10-00-00.mp3"), std::string::npos);
  const std::string href =
      browser.Run("return document.querySelector('#tslist li a').getAttribute('href')").toString().toStdString();
  const RawResponse clip = Get(web.Port(), href);
  EXPECT_EQ(clip.status, 200) << href;
  EXPECT_EQ(clip.Header("Content-Type"), "audio/mpeg") << clip.head;

  browser.Type("#tsq", "<script>\n");
  ASSERT_TRUE(browser.WaitFor("return document.querySelectorAll('#tslist li .ttitle').length === 1", 20));
  EXPECT_EQ(browser.Run("return document.querySelector('#tslist li .ttitle').textContent").toString().toStdString(),
            titles::kQuotes);
  EXPECT_TRUE(browser.Run(untouched).toBool());
  browser.Type("#tsq", "nothing-like-this\n");
  ASSERT_TRUE(browser.WaitFor("return document.getElementById('tsmsg').textContent.startsWith("
                              "'No title holding \"nothing-like-this\"')",
                              20))
      << browser.Run("return document.getElementById('tsmsg').textContent").toString().toStdString();
  EXPECT_EQ(browser.Run("return document.querySelectorAll('#tslist li').length").toInt(), 0);
  EXPECT_EQ(browser.Run("return document.getElementById('tsfrom').value + ' to ' + document.getElementById('tsto').value")
                .toString()
                .toStdString(),
            "2024-02-07 00:00:00 to 2024-03-08 00:00:00");  // the 30 days up to the day's end
  browser.Run("document.querySelectorAll('.bar')[9].scrollIntoView();");
  std::ofstream(std::string(QUILLOP_TEST_PROGRAM_DIR) + "/web-titles.png", std::ios::binary)
      << browser.Screenshot().toStdString();
  ExpectNothingLeftInTmp(browser, root);
}
