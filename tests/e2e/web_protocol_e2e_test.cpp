// HTTP as the real quillop-web speaks it over raw sockets: pipelined and
// kept-alive requests, byte ranges and conditional requests (RFC 9110), and
// refusals that close the connection at once.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "FileText.h"
#include "TempFolder.h"
#include "WebRun.h"

namespace {

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class WebProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTempFolder("quillop-web-protocol");
    ASSERT_TRUE(MakeWebFixture(root_ + "/audiolog", {{"2024-03-07/10-00-00.mp3", 20}, {"2024-03-07/10-00-30.mp3", 20}}));
    file_ = FileText(root_ + "/audiolog/2024-03-07/10-00-00.mp3");
    web_ = new WebRun;
    ASSERT_TRUE(web_->Start({"--log", root_}, root_ + "/web.err"));
  }
  static void TearDownTestSuite() {
    delete web_;
    std::filesystem::remove_all(root_);
  }
  static RawResponse Recording(const std::string& headers) {
    return Get(web_->Port(), "/audio/2024-03-07/10-00-00.mp3", headers);
  }
  static std::string root_, file_;
  static WebRun* web_;
};
std::string WebProtocol::root_, WebProtocol::file_;
WebRun* WebProtocol::web_ = nullptr;

TEST_F(WebProtocol, PipelinedAndKeptAliveRequestsAreAllAnswered) {
  const int fd = ConnectTo(web_->Port());
  ASSERT_GE(fd, 0);
  // Three requests in one write, of the three kinds the server answers: from memory, from the disk, a file.
  const std::string three = "GET /app.css HTTP/1.1\r\nHost: x\r\n\r\nGET /api/day/2024-03-07 HTTP/1.1\r\nHost: x\r\n\r\n"
                            "GET /audio/2024-03-07/10-00-00.mp3 HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n";
  send(fd, three.data(), three.size(), MSG_NOSIGNAL);
  std::string pending;
  EXPECT_EQ(ReadResponse(fd, pending).status, 200);
  const RawResponse day = ReadResponse(fd, pending);
  EXPECT_EQ(day.status, 200);
  EXPECT_NE(day.body.find("\"stretches\""), std::string::npos);
  const RawResponse part = ReadResponse(fd, pending);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, file_.substr(0, 10));
  // And the same connection serves on, one request after another.
  for (int i = 0; i < 20; ++i) {
    const std::string one = "GET /api/now HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, one.data(), one.size(), MSG_NOSIGNAL);
    ASSERT_EQ(ReadResponse(fd, pending).status, 200) << i;
  }
  close(fd);
}

TEST_F(WebProtocol, RangesAsRfc9110ReadsThem) {
  const auto size = static_cast<std::int64_t>(file_.size());
  const std::string whole = "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size);

  // A suffix longer than the file is the whole file.
  RawResponse r = Recording("Range: bytes=-99999999\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.Header("Content-Range"), whole);
  EXPECT_TRUE(r.body == file_);

  // Open-ended and overlapping ranges are merged; 800 copies of the whole send it once.
  r = Recording("Range: bytes=0-,0-\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.Header("Content-Range"), whole);
  EXPECT_TRUE(r.body == file_);
  std::string many = "Range: bytes=";
  for (int i = 0; i < 800; ++i) many += (i ? ",0-" : "0-") + std::to_string(size - 1);
  r = Recording(many + "\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body.size(), file_.size());

  // Two ranges: a multipart body whose parts carry the file's length, the whole reply its Content-Length.
  r = Recording("Range: bytes=0-9,-10\r\n");
  ASSERT_EQ(r.status, 206);
  EXPECT_EQ(r.Header("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_NE(r.body.find("Content-Range: bytes 0-9/" + std::to_string(size) + "\r\n\r\n" + file_.substr(0, 10)),
            std::string::npos);
  EXPECT_NE(r.body.find("Content-Range: bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" +
                        std::to_string(size) + "\r\n\r\n" + file_.substr(file_.size() - 10)),
            std::string::npos);

  // One Content-Range on a 416; another unit or an empty set is no range at all.
  r = Recording("Range: bytes=" + std::to_string(size) + "-\r\n");
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(Count(r.head, "Content-Range"), 1) << r.head;
  EXPECT_EQ(r.Header("Content-Range"), "bytes */" + std::to_string(size));
  for (const std::string ignored : {"items=0-1", "bytes="}) {
    r = Recording("Range: " + ignored + "\r\n");
    EXPECT_EQ(r.status, 200) << ignored;
    EXPECT_EQ(r.body.size(), file_.size()) << ignored;
  }
}

TEST_F(WebProtocol, ConditionalRequestsGet304AndAStaleIfRangeTheWhole) {
  const RawResponse first = Recording("");
  const std::string etag = first.Header("ETag"), modified = first.Header("Last-Modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());
  struct Case {
    std::string headers;
    int status;
    std::size_t bodyBytes;
  };
  const std::vector<Case> cases = {
      {"If-None-Match: " + etag + "\r\n", 304, 0},
      {"If-None-Match: \"other\", " + etag + "\r\n", 304, 0},
      {"If-None-Match: \"other\"\r\n", 200, file_.size()},
      {"If-Modified-Since: " + modified + "\r\n", 304, 0},
      {"If-Modified-Since: Thu, 01 Jan 2004 00:00:00 GMT\r\n", 200, file_.size()},
      {"Range: bytes=0-99\r\nIf-Range: " + etag + "\r\n", 206, 100},
      {"Range: bytes=0-99\r\nIf-Range: \"stale\"\r\n", 200, file_.size()},
      {"Range: bytes=0-99\r\nIf-Range: Thu, 01 Jan 2004 00:00:00 GMT\r\n", 200, file_.size()},
  };
  for (const Case& c : cases) {
    const RawResponse r = Recording(c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers;
    EXPECT_EQ(r.body.size(), c.bodyBytes) << c.headers;
    if (c.status == 304) {
      EXPECT_EQ(r.Header("ETag"), etag) << c.headers;
    }
  }
}

TEST_F(WebProtocol, RefusedRequestsCloseTheConnectionAtOnce) {
  // A kept-alive request that is refused: the answer, then the end of the connection
  // (the socket's own bound here is 3 s, below the server's 5 s for a silent client).
  const std::vector<std::pair<std::string, int>> cases = {
      {"GET /audio/%2e%2e%2f HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& [request, status] : cases) {
    const int fd = ConnectTo(web_->Port());
    ASSERT_GE(fd, 0);
    timeval limit{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(got, 0) << status << ": the connection was held open";
    EXPECT_EQ(all.rfind("HTTP/1.1 " + std::to_string(status), 0), 0u) << all.substr(0, 60);
    close(fd);
  }
  // Headers up to 8 KB are fine.
  EXPECT_EQ(Get(web_->Port(), "/", "X-Big: " + std::string(7000, 'a') + "\r\n").status, 200);
}

TEST_F(WebProtocol, AClipShorterThanAFrameIsAFrame) {
  const RawResponse clip = Get(web_->Port(), "/clip?from=2024-03-07T10:00:05.000&to=2024-03-07T10:00:05.001");
  EXPECT_EQ(clip.status, 200) << clip.body;
  EXPECT_GT(clip.body.size(), 100u);
}

}  // namespace
