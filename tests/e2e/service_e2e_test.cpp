// The real logger as a systemd service sees it: READY, STATUS and WATCHDOG on a
// notify socket the test binds itself; nothing without NOTIFY_SOCKET; log lines
// without the logger's own timestamp when standard error is the journal; and
// the unit files accepted by systemd-analyze where it is installed.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FaultsEndToEnd.h"
#include "HoldThread.h"
#include "TempFolder.h"
#include "TmpfsMount.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

// A notify socket as systemd binds it; a thread of its own takes every datagram
// as it comes, with the time it came (so a test may hold up the logger meanwhile).
class NotifySocket {
 public:
  struct Message {
    SteadyClock::time_point at;
    std::string text;
  };

  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval wait{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (bound_) listener_ = std::thread([this] { Listen(); });
  }
  ~NotifySocket() {
    quit_ = true;
    if (listener_.joinable()) listener_.join();
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return bound_; }
  // Waits `seconds`, then gives every datagram received so far.
  std::vector<std::string> Receive(double seconds) const {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::vector<std::string> texts;
    for (const Message& m : Messages()) texts.push_back(m.text);
    return texts;
  }
  std::vector<Message> Messages() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // The keep-alives that came within [from, to).
  int Watchdogs(SteadyClock::time_point from, SteadyClock::time_point to) const {
    int n = 0;
    for (const Message& m : Messages()) n += m.text == "WATCHDOG=1" && m.at >= from && m.at < to ? 1 : 0;
    return n;
  }

 private:
  void Listen() {
    char buffer[4096];
    while (!quit_) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      const std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back({SteadyClock::now(), std::string(buffer, static_cast<std::size_t>(n))});
    }
  }

  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> quit_{false};
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
  std::thread listener_;
};

int CountStarting(const std::vector<std::string>& messages, const std::string& start) {
  int n = 0;
  for (const auto& m : messages) n += m.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

using Service = RecordingEndToEnd;

TEST_F(Service, NotifySocketReceivesReadyStatusAndWatchdog) {
  const NotifySocket notify((folder_.parent_path() / "notify").string());
  ASSERT_TRUE(notify.Bound());
  ASSERT_TRUE(pulse_.PlayTone(1000, 8, 0.5).Ok());
  ProgramRun program;
  auto env = ShiftedClockEnv("2024-03-07 13:01:00");
  env["NOTIFY_SOCKET"] = (folder_.parent_path() / "notify").string();
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, AutoRecordingSwitches(folder_), env, StderrPath()));
  const std::vector<std::string> messages = notify.Receive(5);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  EXPECT_EQ(CountStarting(messages, "READY=1"), 1);
  EXPECT_GE(CountStarting(messages, "WATCHDOG=1"), 3) << "about one a second";
  bool writingStatus = false;
  for (const auto& m : messages) {
    if (m.rfind("STATUS=", 0) != 0) continue;
    writingStatus =
        writingStatus || (m.find("Capture On, Write On, Auto On") != std::string::npos &&
                          m.find("13-01-0") != std::string::npos && m.find("1 file(s) today") != std::string::npos);
  }
  EXPECT_TRUE(writingStatus) << (messages.empty() ? "" : messages.back());
}

// The sound server gone while recording, then a split: the recording ends at the
// boundary, the next one waits for audio, and the status line names no file rather
// than the one that ended.
TEST_F(Service, WhileARecordingWaitsForAudioTheStatusNamesNoFile) {
  const NotifySocket notify((folder_.parent_path() / "notify").string());
  ASSERT_TRUE(notify.Bound());
  ASSERT_TRUE(pulse_.PlayTone(1000, 30, 0.5).Ok());
  ProgramRun program;
  auto env = ShiftedClockEnv("2024-03-07 13:04:53");
  env["NOTIFY_SOCKET"] = (folder_.parent_path() / "notify").string();
  ASSERT_TRUE(program.Start(QUILLOP_BINARY, AutoRecordingSwitches(folder_), env, StderrPath()));
  std::vector<std::string> before = notify.Receive(4);
  pulse_.Stop();
  const std::size_t seen = notify.Messages().size();
  const std::vector<std::string> messages = notify.Receive(12);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  std::string recording, lastStatus;
  for (const auto& m : before)
    if (m.rfind("STATUS=Capture On, Write On", 0) == 0 && m.find("; file ") != std::string::npos) recording = m;
  ASSERT_FALSE(recording.empty()) << (before.empty() ? "" : before.back());
  for (std::size_t i = seen; i < messages.size(); ++i)
    if (messages[i].rfind("STATUS=", 0) == 0) lastStatus = messages[i];
  EXPECT_NE(lastStatus.find("Capture Lost"), std::string::npos) << lastStatus;
  EXPECT_NE(lastStatus.find("; no file;"), std::string::npos) << lastStatus;
}

// The unit names its configuration file; a logger started without it (or with
// a file that sets no ARGS) says so in its log and its STATUS, and records all
// the same; with the file it says nothing of the kind.
TEST_F(Service, AMissingConfigurationIsSaidInTheLogAndTheStatus) {
  const std::string good = (folder_.parent_path() / "good.conf").string();
  std::ofstream(good) << "ARGS=/br 64\n";
  const std::string missing = (folder_.parent_path() / "studio9.conf").string();
  for (const std::string& config : {missing, good}) {
    SCOPED_TRACE(config);
    const std::string socket = (folder_.parent_path() / "notify").string();
    const NotifySocket notify(socket);
    ASSERT_TRUE(notify.Bound());
    ProgramRun program;
    auto env = ShiftedClockEnv("2024-03-07 13:01:00");
    env["NOTIFY_SOCKET"] = socket;
    env["QUILLOP_SERVICE_CONFIG"] = config;
    const std::string stderrPath = StderrPath() + "." + fs::path(config).stem().string();
    ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/auto", "/log", folder_.string()}, env, stderrPath));
    const std::vector<std::string> messages = notify.Receive(3);
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(20), 0) << program.Output();

    const bool isMissing = config == missing;
    const std::string note = "No configuration (" + config + " does not exist); Capture On";
    int noted = 0, statuses = 0;
    for (const auto& m : messages) {
      if (m.rfind("STATUS=", 0) != 0) continue;
      ++statuses;
      noted += m.rfind("STATUS=" + note, 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(statuses, 0);
    EXPECT_EQ(noted, isMissing ? statuses : 0) << (messages.empty() ? "" : messages.back());
    const std::size_t said = program.Output().find("The service's configuration " + config +
                                                   " does not exist: recording with the unit's own switches");
    EXPECT_EQ(said != std::string::npos, isMissing) << program.Output();
  }
}

class Watchdog : public Service {
 protected:
  std::string SocketPath() const { return (folder_.parent_path() / "notify").string(); }
  bool StartNotifying(ProgramRun& program) const {
    auto env = ShiftedClockEnv("2024-03-07 13:01:00");
    env["NOTIFY_SOCKET"] = SocketPath();
    return program.Start(QUILLOP_BINARY, AutoRecordingSwitches(folder_), env, StderrPath());
  }
};

// The window thread held up for four seconds (the capture thread runs on): no
// keep-alive meanwhile, and it comes again once the thread runs.
TEST_F(Watchdog, StopsWhileTheWindowThreadIsHeldUpAndResumes) {
  const NotifySocket notify(SocketPath());
  ASSERT_TRUE(notify.Bound());
  ASSERT_TRUE(pulse_.PlayTone(1000, 14, 0.5).Ok());
  ProgramRun program;
  ASSERT_TRUE(StartNotifying(program));
  ASSERT_TRUE(FirstRecordingUnderWay(Day())) << program.Output();
  const auto heldFrom = SteadyClock::now();
  const ::testing::AssertionResult held = HoldThread(program.Pid(), 4000ms);
  const auto heldTo = SteadyClock::now();
  if (!held) GTEST_SKIP() << "cannot hold one thread of the logger here: " << held.message();
  std::this_thread::sleep_for(3s);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  EXPECT_GE(notify.Watchdogs(heldFrom - 3s, heldFrom), 2) << program.Output();
  // One sent just as the hold began may still be on its way, and the first after
  // it may come before the test reads the clock again.
  EXPECT_EQ(notify.Watchdogs(heldFrom + 300ms, heldFrom + 3800ms), 0);
  EXPECT_GE(notify.Watchdogs(heldTo, heldTo + 3s), 2) << program.Output();
}

// The sound server stopped: the capture layer reopens its device every second
// and the keep-alive goes on for the ten seconds that count as lost capture;
// after that it stops (systemd would restart the logger WatchdogSec later), and
// it comes again with the audio.
TEST_F(Watchdog, StopsAfterTenSecondsWithoutAudioAndComesBackWithIt) {
  const NotifySocket notify(SocketPath());
  ASSERT_TRUE(notify.Bound());
  ASSERT_TRUE(pulse_.PlayTone(1000, 8, 0.5).Ok());
  ProgramRun program;
  ASSERT_TRUE(StartNotifying(program));
  ASSERT_TRUE(FirstRecordingUnderWay(Day())) << program.Output();
  const auto stoppedAt = SteadyClock::now();
  pulse_.Stop();
  std::this_thread::sleep_for(20s);
  const auto restartedAt = SteadyClock::now();
  const platform::Result restarted = pulse_.Start();
  ASSERT_TRUE(restarted.Ok()) << restarted.text;
  ASSERT_TRUE(pulse_.PlayTone(1000, 10, 0.5).Ok());
  // Said when the device opens again; its audio follows within a period or two, a
  // few seconds on a busy machine while the new server's stream starts.
  ASSERT_TRUE(program.WaitForOutput("is back after about", 10)) << program.Output();
  const auto backAt = SteadyClock::now();
  std::this_thread::sleep_for(6s);
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();

  EXPECT_GE(notify.Watchdogs(stoppedAt, stoppedAt + 7s), 4) << program.Output();
  EXPECT_EQ(notify.Watchdogs(stoppedAt + 11s, restartedAt), 0) << program.Output();
  EXPECT_GE(notify.Watchdogs(backAt, backAt + 6s), 3) << program.Output();
}

// With standard error on the journal the lines carry no second timestamp; on
// anything else they keep the logger's own.
TEST_F(Service, JournalLinesCarryNoSecondTimestamp) {
  for (const bool journal : {true, false}) {
    const std::string stderrPath = StderrPath() + (journal ? ".journal" : ".plain");
    ProgramRun program;
    auto env = ShiftedClockEnv("2024-03-07 13:01:00");
    env["JOURNAL_STREAM"] = "";
    if (journal) {
      // The file that ProgramRun makes standard error of: its device and inode.
      std::ofstream(stderrPath).close();
      struct stat info {};
      ASSERT_EQ(stat(stderrPath.c_str(), &info), 0);
      env["JOURNAL_STREAM"] = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    ASSERT_TRUE(program.Start(QUILLOP_BINARY, {"/log", folder_.string()}, env, stderrPath));
    ASSERT_TRUE(program.WaitForOutput("recording under ", 5)) << program.Output();
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(20), 0);
    const std::string output = program.Output();
    const bool stamped = output.find("2024-03-07 13:01:0") != std::string::npos;
    EXPECT_EQ(stamped, !journal) << output;
  }
}

// The install a station does, staged: everything lands under the prefix given
// to `cmake --install`, the unit starts the program there and reads
// /etc/quillop/INSTANCE.conf, and systemd-analyze accepts the unit.
TEST(ServiceUnits, InstallGoesUnderThePrefixAndSystemdAnalyzeAcceptsTheUnit) {
  const std::string folder = MakeTempFolder("quillop-install");
  const fs::path stage = fs::path(folder) / "stage";
  const std::string prefix = "/opt/quillop-test";
  const std::string build = fs::path(QUILLOP_BINARY).parent_path().string();
  const std::string install = "DESTDIR='" + stage.string() + "' cmake --install '" + build + "' --prefix " + prefix +
                              " > " + folder + "/install.txt 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;

  std::vector<std::string> outside;
  for (const auto& entry : fs::recursive_directory_iterator(stage)) {
    const std::string path = "/" + fs::relative(entry.path(), stage).string();
    if (entry.is_regular_file() && path.rfind(prefix + "/", 0) != 0) outside.push_back(path);
  }
  EXPECT_TRUE(outside.empty()) << outside.front();
  const fs::path root = stage / prefix.substr(1);
  for (const char* file : {"bin/quillop", "bin/quillop-clip", "bin/quillop-web", "lib/systemd/system/quillop@.service",
                           "share/doc/quillop/examples/example.conf", "share/man/man1/quillop.1",
                           "share/man/man1/quillop-clip.1", "share/man/man1/quillop-web.1", "bin/quillop-seal",
                           "bin/quillop-verify", "lib/systemd/system/quillop-seal@.service",
                           "lib/systemd/system/quillop-seal@.timer", "share/man/man1/quillop-seal.1",
                           "share/man/man1/quillop-verify.1", "bin/quillop-fingerprint",
                           "share/man/man1/quillop-fingerprint.1"})
    EXPECT_TRUE(fs::exists(root / file)) << file;

  const fs::path unit = root / "lib/systemd/system/quillop@.service";
  std::ifstream unitText(unit);
  const std::string text((std::istreambuf_iterator<char>(unitText)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nExecStart=" + prefix + "/bin/quillop /auto /log /var/lib/quillop/%i /ch %i $ARGS\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nEnvironmentFile=-/etc/quillop/%i.conf\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nEnvironment=QUILLOP_SERVICE_CONFIG=/etc/quillop/%i.conf\n"), std::string::npos) << text;

  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
  // An instance of the template; the program is where the unit expects it only
  // once installed for real.
  fs::copy_file(unit, fs::path(folder) / "quillop@test.service");
  // The seal's nightly run of the same instance: its service and timer.
  fs::copy_file(root / "lib/systemd/system/quillop-seal@.service", fs::path(folder) / "quillop-seal@test.service");
  fs::copy_file(root / "lib/systemd/system/quillop-seal@.timer", fs::path(folder) / "quillop-seal@test.timer");
  const std::string command = "systemd-analyze verify --man=no --generators=no " + folder + "/quillop@test.service " +
                              folder + "/quillop-seal@test.timer " + folder + "/quillop-seal@test.service > " +
                              folder + "/verify.txt 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(folder + "/verify.txt");
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the program's own absence (not installed on this machine) is allowed.
  std::string other;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);)
    if (line.find("/bin/quillop") == std::string::npos && !line.empty()) other += line + "\n";
  EXPECT_TRUE(other.empty()) << said << " (status " << status << ")";
  fs::remove_all(folder);
}

// The day folder read-only (a volume mounted so): no lame is started only to
// fail, the log says once what fails and why, the status line says the writer
// is failing, and after 30 s of a recording wanted and not written the
// keep-alive stops (systemd would restart the logger WatchdogSec later).
TEST_F(Watchdog, AWriterThatCannotWriteStopsTheKeepAliveAfterThirtySeconds) {
  const fs::path day = Day();
  TmpfsMount volume(day, "size=1m");
  if (!volume.Mounted()) GTEST_SKIP() << "cannot mount a volume here: " << volume.Error();
  ASSERT_EQ(mount(nullptr, day.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  const NotifySocket notify(SocketPath());
  ASSERT_TRUE(notify.Bound());
  ASSERT_TRUE(pulse_.PlayTone(1000, 40, 0.5).Ok());
  ProgramRun program;
  const auto startedAt = SteadyClock::now();
  ASSERT_TRUE(StartNotifying(program));
  const std::string said = "Can't write in folder " + day.string() + ": Read-only file system";
  ASSERT_TRUE(program.WaitForOutput(said, 5)) << program.Output();
  int lames = 0;
  for (int look = 0; look < 40; ++look) {
    lames += static_cast<int>(LameChildren(program.Pid()).size());
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(lames, 0);
  std::this_thread::sleep_for(startedAt + 36s - SteadyClock::now());
  ASSERT_TRUE(program.Running()) << program.Output();
  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(20), 0) << program.Output();
  const std::string output = program.Output();

  // Said once, its repeats counted; the loudness figures and the fingerprints, which
  // cannot be written there either, say so once each, which may come between two of
  // those lines.
  const int otherNotes = (output.find("The loudness figures cannot be written") != std::string::npos ? 1 : 0) +
                         (output.find("The fingerprints cannot be written") != std::string::npos ? 1 : 0);
  EXPECT_GE(LogLines(output, said), 1) << output;
  EXPECT_LE(LogLines(output, said), 1 + otherNotes) << output;
  EXPECT_EQ(output.find("Can't find lame"), std::string::npos) << output;
  EXPECT_GE(notify.Watchdogs(startedAt + 2s, startedAt + 25s), 15) << output;
  EXPECT_EQ(notify.Watchdogs(startedAt + 32s, startedAt + 36s), 0) << output;
  bool failingStatus = false;
  for (const auto& m : notify.Messages())
    failingStatus = failingStatus || m.text.find("STATUS=Capture On, Write Failing, Auto On") == 0;
  EXPECT_TRUE(failingStatus);
}

}  // namespace
