// A short load on the real quillop-web over a small fixture: ten clients at once
// seek in recordings, cut clips and read the JSON pages while a recording grows
// in the newest day folder. Every request is answered, the server stays up and
// small, and what it says of the grown file is what a whole scan of it says.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "TempFolder.h"
#include "WebRun.h"
#include "clip/Mp3Frames.h"

namespace {

TEST(WebLoad, TenClientsForFiveSecondsAreAllAnsweredWhileAFileGrows) {
  const std::string root = MakeTempFolder("quillop-web-load");
  const std::string log = root + "/audiolog";
  ASSERT_TRUE(MakeWebFixture(
      log, {{"2024-03-07/10-00-00.mp3", 60}, {"2024-03-07/10-01-00.mp3", 60}, {"2024-03-08/11-00-00.mp3", 30}}));
  // The file that grows during the load, written out in pieces that end mid-frame.
  std::stringstream whole;
  whole << std::ifstream(log + "/2024-03-08/11-00-00.mp3", std::ios::binary).rdbuf();
  const std::string bytes = whole.str();
  const std::string growing = log + "/2024-03-08/12-00-00.mp3";
  std::ofstream(growing, std::ios::binary).close();

  WebRun web;
  ASSERT_TRUE(web.Start({"--log", root}, root + "/web.err"));
  const int port = web.Port();
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    std::ofstream out(growing, std::ios::binary | std::ios::app);
    for (std::size_t at = 0; at < bytes.size() && !stop; at += 1777) {
      out.write(bytes.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(1777, bytes.size() - at)));
      out.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  const std::vector<std::pair<std::string, std::string>> requests = {
      {"/audio/2024-03-07/10-00-00.mp3", "Range: bytes=1000-60999\r\n"},
      {"/audio/2024-03-07/10-01-00.mp3", "Range: bytes=-4096\r\n"},
      {"/audio/2024-03-08/12-00-00.mp3", ""},
      {"/api/now", ""},
      {"/api/days", ""},
      {"/api/day/2024-03-08", ""},
      {"/clip?from=2024-03-07T10:00:40&to=2024-03-07T10:01:20", ""},
      {"/metrics", ""},
  };
  std::atomic<int> answered = 0;
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int id = 0; id < 10; ++id)
    clients.emplace_back([&, id] {
      for (std::size_t n = static_cast<std::size_t>(id); std::chrono::steady_clock::now() < deadline; ++n) {
        const auto& [target, headers] = requests[n % requests.size()];
        const int status = Get(port, target, headers).status;
        if (status == 200 || status == 206) {
          ++answered;
        } else {
          std::lock_guard lock(failuresMutex);
          failures.push_back(target + " " + std::to_string(status));
        }
      }
    });
  for (std::thread& client : clients) client.join();
  stop = true;
  writer.join();

  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
  EXPECT_GT(answered, 100);
  EXPECT_TRUE(web.Program().Running());
  // A generous bound: the server needs some 15 MB here.
  EXPECT_LT(ResidentKb(web.Program().Pid()), 64 * 1024);

  // The day's length the server gives for the grown file, from its scans on the way, against a whole scan.
  const clip::Mp3Index index = clip::ScanMp3(growing);
  ASSERT_TRUE(index.ok);
  const double full = static_cast<double>(index.DecodedSamples()) / index.format.sampleRate;
  const RawResponse days = Get(port, "/api/days");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(days.body, match, std::regex(R"("day":"2024-03-08","seconds":([0-9.e+-]+))")))
      << days.body;
  const double whole30 =
      static_cast<double>(clip::ScanMp3(log + "/2024-03-08/11-00-00.mp3").DecodedSamples()) / index.format.sampleRate;
  EXPECT_NEAR(std::stod(match[1]), full + whole30, 0.001) << days.body;
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::string Basic(const std::string& pair) { return BasicAuthorization(pair); }

// Connections that each send `start` and then nothing (or a byte now and then), held open by the test.
struct HeldConnections {
  std::vector<int> fds;
  ~HeldConnections() {
    for (const int fd : fds) close(fd);
  }
  void Open(int port, const char* from, int count, const std::string& start) {
    for (int i = 0; i < count; ++i) {
      const int fd = ConnectTo(port, from);
      if (fd < 0) continue;
      // A small receive buffer: a client that reads nothing fills it soon.
      const int small = 4096;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      if (!start.empty()) send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
    }
  }
};

}  // namespace

// Idle clients, clients that trickle their headers (slowloris) and clients that
// ask for recordings and never read them, each group from an address of its
// own, alongside header floods: others are still answered, and the server stays
// small while it lasts and after.
TEST(WebLoad, IdleTricklingAndNonReadingClientsLeaveOthersServed) {
  const std::string root = MakeTempFolder("quillop-web-slow");
  const std::string log = root + "/audiolog";
  ASSERT_TRUE(MakeWebFixture(log, {{"2024-03-07/10-00-00.mp3", 600}}));
  WebRun web;
  ASSERT_TRUE(web.Start({"--log", root}, root + "/web.err"));
  const int port = web.Port();
  const long before = ResidentKb(web.Program().Pid());

  HeldConnections held;
  held.Open(port, "127.0.0.11", 200, "");                            // idle: nothing sent
  held.Open(port, "127.0.0.12", 60, "GET / HTTP/1.1\r\nHost: x\r\n");  // headers that never end
  held.Open(port, "127.0.0.13", 40,                                  // a recording, never read
            "GET /audio/2024-03-07/10-00-00.mp3 HTTP/1.1\r\nHost: x\r\n\r\n");
  std::atomic<bool> stop = false;
  std::thread trickle([&] {
    while (!stop) {
      for (std::size_t i = 200; i < 260 && i < held.fds.size(); ++i) send(held.fds[i], "X", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // 16 blocks of 8 MB of headers at once, from yet another address.
  std::vector<std::thread> floods;
  std::atomic<int> refused = 0;
  for (int i = 0; i < 16; ++i)
    floods.emplace_back([&] {
      const int fd = ConnectTo(port, "127.0.0.14");
      if (fd < 0) return;
      std::string block = "GET / HTTP/1.1\r\nHost: x\r\n";
      for (int line = 0; line < 8 * 1024; ++line) block += "X-Filler: " + std::string(1010, 'a') + "\r\n";
      send(fd, block.data(), block.size(), MSG_NOSIGNAL);  // the server may close before it is all sent
      char answer[64] = {};
      if (recv(fd, answer, sizeof answer - 1, 0) > 0 && std::string(answer).rfind("HTTP/1.1 431", 0) == 0) ++refused;
      close(fd);
    });
  for (std::thread& flood : floods) flood.join();

  // Meanwhile a client elsewhere is answered, request after request.
  int answered = 0;
  for (int i = 0; i < 30; ++i) {
    const char* target = i % 3 == 0 ? "/api/days" : i % 3 == 1 ? "/" : "/audio/2024-03-07/10-00-00.mp3";
    const RawResponse response = Get(port, target, i % 3 == 2 ? "Range: bytes=0-65535\r\n" : "", "127.0.0.2");
    answered += response.status == 200 || response.status == 206;
  }
  EXPECT_EQ(answered, 30);
  EXPECT_EQ(refused, 16);
  const long during = ResidentKb(web.Program().Pid());
  stop = true;
  trickle.join();
  EXPECT_LT(during, 100 * 1024) << "kB while held";
  EXPECT_LT(during - before, 32 * 1024) << "kB grown while held";
  EXPECT_TRUE(web.Program().Running());
  std::filesystem::remove_all(root);
}

// Wrong passwords in parallel from one address wait for their refusals without
// holding what others need: a user elsewhere is let in before any of them is
// answered. Each failure is one log line with the address and the name.
TEST(WebLoad, WrongLoginsHoldNothingOthersNeed) {
  const std::string root = MakeTempFolder("quillop-web-logins");
  ASSERT_TRUE(MakeWebFixture(root + "/audiolog", {{"2024-03-07/10-00-00.mp3", 10}}));
  ASSERT_EQ(std::system(("echo right | " + kWebBinary + " --hash-password > " + root + "/hash").c_str()), 0);
  std::string hash;
  std::getline(std::ifstream(root + "/hash"), hash);
  std::ofstream(root + "/users") << "sales:" << hash << "\n";
  WebRun web;
  ASSERT_TRUE(web.Start({"--log", root, "--users", root + "/users"}, root + "/web.err"));
  const int port = web.Port();

  std::atomic<int> wrongAnswered = 0;
  std::atomic<int> answeredBeforeTheRightOne = -1;
  std::vector<std::thread> guessers;
  for (int i = 0; i < 4; ++i)
    guessers.emplace_back([&, i] {
      const std::string name = i % 2 == 0 ? "sales" : "nobody\r\nquillop-web: login failed from 10.9.9.9 for user \"x";
      EXPECT_EQ(Get(port, "/api/days", Basic(name + ":guess" + std::to_string(i)), "127.0.0.21").status, 401);
      ++wrongAnswered;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the guesses are in
  const RawResponse right = Get(port, "/api/days", "Authorization: bAsIc " + Basic("sales:right").substr(21), "127.0.0.2");
  answeredBeforeTheRightOne = wrongAnswered.load();
  EXPECT_EQ(right.status, 200) << right.head;
  for (std::thread& guesser : guessers) guesser.join();
  EXPECT_EQ(answeredBeforeTheRightOne, 0);
  // The scheme in any case, the name exactly.
  EXPECT_EQ(Get(port, "/api/days", Basic("SALES:right").replace(0, 21, "Authorization: basic "), "127.0.0.2").status,
            401);

  const std::string output = web.Program().Output();
  EXPECT_EQ(Count(output, "quillop-web: login failed from 127.0.0.21 for user \"sales\"\n"), 2) << output;
  EXPECT_EQ(Count(output, "quillop-web: login failed from 127.0.0.21 for user \"nobody\\x0d\\x0aquillop-web"), 2)
      << output;
  EXPECT_EQ(Count(output, "\nquillop-web: login failed from 10.9.9.9"), 0) << output;
  EXPECT_EQ(Count(output, "login failed from 127.0.0.2 for user \"SALES\""), 1) << output;
  EXPECT_EQ(output.find("guess"), std::string::npos);
  std::filesystem::remove_all(root);
}

// Twenty different four-hour clips at once, each read to its end: every one is
// streamed through a bounded buffer, so the server's memory stays small.
TEST(WebLoad, FourHourClipsStreamThroughABoundedBuffer) {
  const std::string root = MakeTempFolder("quillop-web-clips");
  const std::string day = root + "/audiolog/2024-03-07";
  ASSERT_TRUE(MakeWebFixture(root + "/audiolog", {{"2024-03-07/00-00-00.mp3", 300}}));
  // Four hours and a bit of five-minute recordings, copies of the first.
  for (int minute = 5; minute < 250; minute += 5) {
    char name[32];
    std::snprintf(name, sizeof name, "/%02d-%02d-00.mp3", minute / 60, minute % 60);
    std::filesystem::copy_file(day + "/00-00-00.mp3", day + name);
  }
  ASSERT_EQ(std::system(("touch -d '1 hour ago' " + day + "/*.mp3").c_str()), 0);
  WebRun web;
  ASSERT_TRUE(web.Start({"--log", root}, root + "/web.err"));
  const int port = web.Port();
  std::atomic<int> whole = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i)
    clients.emplace_back([&, i] {
      char target[96];
      std::snprintf(target, sizeof target, "/clip?from=2024-03-07T00:00:%02d&to=2024-03-07T04:00:%02d", i, i);
      const RawResponse clip = Get(port, target);
      if (clip.status == 200 && clip.Header("Content-Length") == std::to_string(clip.body.size()) &&
          clip.body.size() > 20u << 20)
        ++whole;
    });
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(whole, 20);
  EXPECT_LT(PeakResidentKb(web.Program().Pid()), 100 * 1024);
  std::filesystem::remove_all(root);
}
