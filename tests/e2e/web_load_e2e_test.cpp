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
