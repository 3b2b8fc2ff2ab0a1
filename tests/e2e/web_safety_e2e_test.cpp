// Bad requests against the real quillop-web: every escape from the log folder
// (traversal in its encodings, symbolic links out, absolute forms), malformed
// dates and ranges, oversized requests, a silent client and credentials. Each
// gets its 4xx, no file outside the folder is opened (inotify watches the
// canaries) and the server stays up.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "TempFolder.h"
#include "WebRun.h"

namespace {

class WebSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder("quillop-web-safety");
    log_ = root_ + "/audiolog";
    outside_ = root_ + "/outside";
    ASSERT_TRUE(MakeWebFixture(log_, {{"2024-03-07/10-00-00.mp3", 20}, {"2024-03-07/10-00-30.mp3", 20}}));
    // Canaries: named like recordings, reachable only by leaving the log folder.
    std::filesystem::create_directories(outside_ + "/day");
    std::filesystem::copy_file(log_ + "/2024-03-07/10-00-00.mp3", outside_ + "/canary.mp3");
    std::filesystem::copy_file(log_ + "/2024-03-07/10-00-00.mp3", outside_ + "/day/09-00-00.mp3");
    std::ofstream(outside_ + "/canary.txt") << "secret\n";
    std::filesystem::create_symlink(outside_ + "/canary.mp3", log_ + "/2024-03-07/11-00-00.mp3");
    std::filesystem::create_symlink(outside_ + "/day", log_ + "/2024-03-08");
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch_, outside_.c_str(), IN_OPEN | IN_ACCESS);
    inotify_add_watch(watch_, (outside_ + "/day").c_str(), IN_OPEN | IN_ACCESS);
  }
  void TearDown() override {
    close(watch_);
    std::filesystem::remove_all(root_);
  }
  // Names of what was opened outside the log folder since the last call.
  std::vector<std::string> OpenedOutside() {
    std::vector<std::string> opened;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(watch_, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        opened.emplace_back(event->len > 0 ? event->name : "(folder)");
        at += sizeof(inotify_event) + event->len;
      }
    return opened;
  }

  std::string root_, log_, outside_;
  int watch_ = -1;
};

TEST_F(WebSafety, EveryBadRequestGetsItsRefusalAndNothingOutsideIsOpened) {
  WebRun web;
  ASSERT_TRUE(web.Start({"--log", log_}, root_ + "/web.err"));
  const std::string huge(20000, 'a');
  struct Case {
    std::string what;
    std::string request;  // a target, or a whole request when it starts with a method
    int status;
  };
  const std::vector<Case> cases = {
      {"dot-dot", "/../outside/canary.txt", 404},
      {"dot-dot under audio", "/audio/2024-03-07/../../outside/canary.mp3", 404},
      {"escaped dots", "/audio/%2e%2e/%2e%2e/outside/canary.mp3", 404},
      {"escaped slash", "/audio/2024-03-07/..%2F..%2Foutside%2Fcanary.mp3", 400},
      {"escaped slash, lower case", "/audio/%2e%2e%2f%2e%2e%2foutside/day/09-00-00.mp3", 400},
      {"double escape", "/audio/2024-03-07/..%252F..%252Foutside%252Fcanary.mp3", 404},
      {"backslashes", "/audio/2024-03-07/..\\..\\outside\\canary.mp3", 400},
      {"escaped backslash", "/audio/2024-03-07/..%5C..%5Coutside%5Ccanary.mp3", 400},
      {"overlong UTF-8 dots", "/audio/%c0%ae%c0%ae/%c0%ae%c0%ae/outside/canary.mp3", 404},
      {"NUL", "/audio/2024-03-07/10-00-00.mp3%00.txt", 400},
      {"absolute path", "/audio/" + outside_ + "/canary.mp3", 404},
      {"double slash", "/audio//2024-03-07/10-00-00.mp3", 404},
      {"absolute-form target",
       "GET http://localhost/../outside/canary.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
      {"link to a file out", "/audio/2024-03-07/11-00-00.mp3", 404},
      {"linked day folder", "/audio/2024-03-08/09-00-00.mp3", 404},
      {"linked day folder page", "/api/day/2024-03-08", 404},
      {"not a recording name", "/audio/2024-03-07/journal.tsv", 404},
      {"day that does not exist", "/day/2024-02-30", 400},
      {"month 13", "/api/day/2024-13-01", 400},
      {"short date", "/day/2024-3-7", 400},
      {"day not held", "/day/2024-03-09", 404},
      {"clip with no times", "/clip", 400},
      {"clip hour 25", "/clip?from=2024-03-07T25:00:00&to=2024-03-07T26:00:00", 400},
      {"clip TO before FROM", "/clip?from=2024-03-07T10:00:10&to=2024-03-07T10:00:05", 400},
      {"clip too long", "/clip?from=2024-03-07T00:00:00&to=2024-03-08T00:00:00", 413},
      {"clip of nothing", "/clip?from=2024-03-07T12:00:00&to=2024-03-07T12:01:00", 404},
      {"clip in the skipped hour", "/clip?from=2024-03-31T02:10:00&to=2024-03-31T02:20:00", 400},
      {"range past the end",
       "GET /audio/2024-03-07/10-00-00.mp3 HTTP/1.1\r\nRange: bytes=99999999-\r\nConnection: close\r\n\r\n", 416},
      {"range backwards",
       "GET /audio/2024-03-07/10-00-00.mp3 HTTP/1.1\r\nRange: bytes=500-100\r\nConnection: close\r\n\r\n", 416},
      {"range not bytes (ignored)",
       "GET /audio/2024-03-07/10-00-00.mp3 HTTP/1.1\r\nRange: lines=1-2\r\nConnection: close\r\n\r\n", 200},
      {"range garbage", "GET /audio/2024-03-07/10-00-00.mp3 HTTP/1.1\r\nRange: bytes=a-b\r\nConnection: close\r\n\r\n",
       416},
      {"huge target", "/" + huge, 414},
      {"huge header", "GET / HTTP/1.1\r\nX-Big: " + huge + "\r\nConnection: close\r\n\r\n", 431},
      {"a body", "POST /clip HTTP/1.1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", 405},
      {"not HTTP", "HELLO\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    const bool whole = c.request.find(' ') != std::string::npos && c.request[0] != '/';
    const RawResponse response = whole ? RawRequest(web.Port(), c.request) : Get(web.Port(), c.request);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.head.substr(0, 80);
    EXPECT_EQ(response.body.find("secret"), std::string::npos) << c.what;
    EXPECT_TRUE(web.Program().Running()) << c.what;
    EXPECT_EQ(OpenedOutside(), std::vector<std::string>{}) << c.what;
  }
  // And the folder's own recordings are still served.
  EXPECT_EQ(Get(web.Port(), "/audio/2024-03-07/10-00-00.mp3").status, 200);
}

TEST_F(WebSafety, SilentAndTricklingClientsAreCutOffWhileOthersAreServed) {
  WebRun web;
  ASSERT_TRUE(web.Start({"--log", log_}, root_ + "/web.err"));
  // The server cuts a client off after 5 s of silence, and any request whose line
  // and headers take over 10 s; the socket's own bound here is 20 s.
  const struct {
    const char* name;
    int everyMs;  // one more byte of headers this often; 0: none after the first line
  } cases[] = {{"silent client", 0}, {"trickling client", 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int slow = ConnectTo(web.Port());
    ASSERT_GE(slow, 0);
    const auto start = std::chrono::steady_clock::now();
    send(slow, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    std::atomic<bool> done = false;
    std::thread trickle([&] {
      while (c.everyMs > 0 && !done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.everyMs));
        if (done || send(slow, "X", 1, MSG_NOSIGNAL) != 1) break;
      }
    });
    EXPECT_EQ(Get(web.Port(), "/api/days").status, 200);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = recv(slow, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(got));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    trickle.join();
    close(slow);
    // Cut off: closed, with a 4xx answer or none.
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << answer;
    EXPECT_LT(waited, 19.0);
    EXPECT_EQ(Get(web.Port(), "/").status, 200);
  }
}

TEST_F(WebSafety, CredentialsAreNeededWhenUsersAreGiven) {
  const std::string password = "correct horse battery";
  ProgramRun hasher;
  const std::string hashFile = root_ + "/hash";
  ASSERT_EQ(std::system(("echo '" + password + "' | " + kWebBinary + " --hash-password > " + hashFile).c_str()), 0);
  std::string hash;
  std::getline(std::ifstream(hashFile), hash);
  ASSERT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  std::ofstream(root_ + "/users") << "# who may listen\nsales:" << hash << "\n";

  WebRun web;
  ASSERT_TRUE(web.Start({"--log", log_, "--users", root_ + "/users"}, root_ + "/web.err"));
  const auto basic = BasicAuthorization;
  struct Case {
    std::string what;
    std::string header;
    int status;
  };
  const std::vector<Case> cases = {
      {"missing", "", 401},
      {"wrong password", basic("sales:correct horse"), 401},
      {"unknown user", basic("news:" + password), 401},
      {"not base64", "Authorization: Basic !!!!\r\n", 401},
      {"another scheme", "Authorization: Bearer abc\r\n", 401},
      {"right", basic("sales:" + password), 200},
      {"right again (remembered)", basic("sales:" + password), 200},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const RawResponse response = Get(web.Port(), "/api/days", c.header);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(response.status, c.status) << c.what;
    if (c.status == 401) {
      EXPECT_NE(response.Header("WWW-Authenticate").find("Basic"), std::string::npos) << c.what;
      EXPECT_GE(took, 0.5) << c.what << ": a refusal comes after a delay";
    }
  }
  EXPECT_EQ(Get(web.Port(), "/audio/2024-03-07/10-00-00.mp3", basic("sales:" + password)).status, 200);
  EXPECT_TRUE(web.Program().Running());
  EXPECT_EQ(web.Program().Output().find("horse"), std::string::npos);
}

TEST_F(WebSafety, StartUpRefusesWhatItCannotServeSafely) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  std::ofstream(root_ + "/bad-users") << "sales\n";
  const std::vector<Case> cases = {
      {{"--listen", "0.0.0.0:0", "--log", log_}, "needs --users"},
      {{"--listen", "localhost", "--log", log_}, "HOST:PORT"},
      {{"--log", log_, "--users", root_ + "/bad-users"}, "not name:hash"},
      {{"--log", log_, "--users", root_ + "/none"}, "Can't read"},
      {{"--log", root_ + "/no-such-folder", "--listen", "127.0.0.1:0"}, "Can't open log folder"},
      {{"--bogus"}, "unknown argument"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    ASSERT_TRUE(run.Start(kWebBinary, c.arguments, {}, root_ + "/start.err"));
    EXPECT_GT(run.Wait(10), 0) << c.message;
    EXPECT_NE(run.Output().find(c.message), std::string::npos) << run.Output();
  }
}

}  // namespace

namespace {

// What the listen address resolves to decides, not how it is written; a port
// in use is refused; --help and an empty folder speak up.
TEST_F(WebSafety, StartUpJudgesTheAddressAndThePort) {
  struct Accepted {
    std::vector<std::string> arguments;
    std::string said;
  };
  std::filesystem::create_directories(root_ + "/empty/audiolog");
  const std::vector<Accepted> accepted = {
      {{"--listen", "0x7f000001:0", "--log", log_}, "on http://127.0.0.1:"},  // loopback, however written
      {{"--listen", "[::1]:0", "--log", log_}, "on http://[::1]:"},
      {{"--listen", "127.0.0.1:0", "--log", root_ + "/empty"}, "holds no day folders"},
  };
  for (const Accepted& c : accepted) {
    ProgramRun run;
    ASSERT_TRUE(run.Start(kWebBinary, c.arguments, {}, root_ + "/accepted.err"));
    EXPECT_TRUE(run.WaitForOutput(c.said, 10)) << run.Output();
    EXPECT_TRUE(run.Running()) << run.Output();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(10), 0) << run.Output();
  }

  // A name that only looks like loopback is resolved (or fails to), and refused.
  ProgramRun lookalike;
  ASSERT_TRUE(lookalike.Start(kWebBinary, {"--listen", "127.1.2.3.nip.io:0", "--log", log_}, {}, root_ + "/lookalike.err"));
  EXPECT_EQ(lookalike.Wait(30), 2) << lookalike.Output();
  EXPECT_EQ(lookalike.Output().find("serving"), std::string::npos) << lookalike.Output();

  // A second server on a port the first listens on is refused, and the first keeps it.
  WebRun first;
  ASSERT_TRUE(first.Start({"--log", log_}, root_ + "/first.err"));
  ProgramRun second;
  ASSERT_TRUE(second.Start(kWebBinary, {"--listen", "127.0.0.1:" + std::to_string(first.Port()), "--log", log_}, {},
                           root_ + "/second.err"));
  EXPECT_EQ(second.Wait(10), 1) << second.Output();
  EXPECT_NE(second.Output().find("already in use"), std::string::npos) << second.Output();
  EXPECT_EQ(Get(first.Port(), "/api/now").status, 200);

  ProgramRun help;
  ASSERT_TRUE(help.Start(kWebBinary, {"--help"}, {}, root_ + "/help.err"));
  EXPECT_EQ(help.Wait(10), 0);
}

}  // namespace
