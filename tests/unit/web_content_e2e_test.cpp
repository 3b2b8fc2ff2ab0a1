// What the real quillop-web serves from a fixture encoded by the real lame:
// byte ranges and caching headers of recordings and clips, the days and a
// clock-change day's timeline, /metrics, and the MP3 layout it reads.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TempFolder.h"
#include "WebRun.h"
#include "web/LocalTime.h"
#include "web/Mp3Scan.h"

namespace {

// Binary mode keeps the bytes exactly as stored, for comparison with reply bodies. A file that
// cannot be opened gives an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class WebContent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once for the whole suite, so the recordings are encoded and the server started a single
    // time. The tests share both and must leave audiolog/ as it is; the clip test writes its own
    // file beside it.
    root_ = MakeTempFolder("quillop-web-content");
    // The lengths are chosen for the tests below. The first recording ends at 10:00:20, which
    // leaves a gap of 10 s before 10:00:30. The one from 01:59:50 runs across the change to summer
    // time, and the last ends at 03:30:10.
    ASSERT_TRUE(MakeWebFixture(root_ + "/audiolog", {{"2024-03-07/10-00-00.mp3", 20},
                                                     {"2024-03-07/10-00-30.mp3", 20},
                                                     {"2024-03-31/01-59-50.mp3", 20},
                                                     {"2024-03-31/03-30-00.mp3", 10}}));
    web_ = new WebRun;
    ASSERT_TRUE(web_->Start({"--log", root_}, root_ + "/web.err"));
  }
  static void TearDownTestSuite() {
    // The server's object goes before the folder it serves. If the fixture could not be made, the
    // pointer is still null and the delete does nothing.
    delete web_;
    std::filesystem::remove_all(root_);
  }
  static std::string root_;
  static WebRun* web_;
};
std::string WebContent::root_;
WebRun* WebContent::web_ = nullptr;

TEST_F(WebContent, RecordingsAreServedInRangesWithTheirHeaders) {
  const std::string file = FileBytes(root_ + "/audiolog/2024-03-07/10-00-00.mp3");
  const auto size = static_cast<std::int64_t>(file.size());
  struct Case {
    std::string range;
    int status;
    // Both ends are inclusive, as in the headers, so the length is last - first + 1: 0 to 99 is
    // 100 bytes.
    std::int64_t first, last;
  };
  // Without a Range the whole file comes with 200. "-417" means the last 417 bytes, not a start
  // position, and an end past the file is cut back to its last byte.
  const std::vector<Case> cases = {
      {"", 200, 0, size - 1},
      {"bytes=0-99", 206, 0, 99},
      {"bytes=1000-", 206, 1000, size - 1},
      {"bytes=-417", 206, size - 417, size - 1},
      {"bytes=100-99999999", 206, 100, size - 1},
  };
  for (const Case& c : cases) {
    const RawResponse r =
        Get(web_->Port(), "/audio/2024-03-07/10-00-00.mp3", c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.Header("Content-Type"), "audio/mpeg");
    EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.last - c.first + 1)) << c.range;
    EXPECT_EQ(r.body, file.substr(c.first, c.last - c.first + 1)) << c.range;
    // Content-Range is expected of partial replies only; its last number is the size of the whole
    // file, not of the part sent.
    if (c.status == 206)
      EXPECT_EQ(r.Header("Content-Range"),
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(size));
    // A completed recording never changes: it may be kept.
    EXPECT_NE(r.Header("Cache-Control").find("max-age"), std::string::npos);
    EXPECT_FALSE(r.Header("ETag").empty());
    EXPECT_FALSE(r.Header("Last-Modified").empty());
  }
  // HEAD must announce the same length as a GET of the whole file, though no body follows.
  EXPECT_EQ(RawRequest(web_->Port(), "HEAD /audio/2024-03-07/10-00-00.mp3 HTTP/1.1\r\nConnection: close\r\n\r\n")
                .Header("Content-Length"),
            std::to_string(size));
}

TEST_F(WebContent, AClipIsTheFramesOfTheRangeAcrossFilesAndSeeks) {
  // A range of 35 s: 15 s from the first file (10:00:05 to 10:00:20), 10 s in which nothing was
  // recorded, and 10 s from the second file.
  const std::string from = "2024-03-07T10:00:05", to = "2024-03-07T10:00:40";
  const RawResponse clip = Get(web_->Port(), "/clip?from=" + from + "&to=" + to);
  ASSERT_EQ(clip.status, 200) << clip.body;
  EXPECT_EQ(clip.Header("Content-Type"), "audio/mpeg");
  EXPECT_NE(clip.Header("Content-Disposition").find("clip-2024-03-07_10-00-05_to_10-00-40.mp3"), std::string::npos);
  // The missing 10 s are told in a header and not filled with silence, so the clip measured below
  // is about 25 s long, not 35.
  EXPECT_NE(clip.Header("X-Clip-Notes").find("gap"), std::string::npos);
  // The first file from its 5th second on and 10 s of the second, each end to within a frame (72 ms at 8 kHz).
  const int first = open((root_ + "/audiolog/2024-03-07/10-00-00.mp3").c_str(), O_RDONLY);
  // The encoded file's real length is measured, as it may differ a little from the 20 s asked for.
  const double firstSeconds = web::ScanMp3(first, true)->Seconds();
  close(first);
  const std::string path = root_ + "/clip.mp3";
  // The temporary stream is closed at the end of this statement, so the whole clip is in the file
  // before it is opened again for scanning.
  std::ofstream(path, std::ios::binary) << clip.body;
  const int fd = open(path.c_str(), O_RDONLY);
  const std::optional<web::Mp3Layout> layout = web::ScanMp3(fd, true);
  // Closed before the assertion, which would leave the test with the descriptor still open.
  close(fd);
  ASSERT_TRUE(layout);
  // The tolerance is two frames, one for each cut: 2 * 72 ms = 0.144 s.
  EXPECT_NEAR(layout->Seconds(), firstSeconds - 5 + 10, 0.15);
  // The audio must reach to the very last byte: nothing may trail the final frame.
  EXPECT_EQ(layout->audioEnd, static_cast<std::int64_t>(clip.body.size()));
  // Its bytes come in ranges too.
  const RawResponse part = Get(web_->Port(), "/clip?from=" + from + "&to=" + to, "Range: bytes=100-199\r\n");
  // Offsets count within the finished clip, not within the recordings it was cut from.
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, clip.body.substr(100, 100));
}

TEST_F(WebContent, DaysNewestFirstAndAClockChangeDayOf23Hours) {
  const RawResponse days = Get(web_->Port(), "/api/days");
  EXPECT_EQ(days.status, 200);
  EXPECT_LT(days.body.find("2024-03-31"), days.body.find("2024-03-07"));
  const RawResponse day = Get(web_->Port(), "/api/day/2024-03-31");
  ASSERT_EQ(day.status, 200);
  // Reads the number behind the first occurrence of a key. The 3 skips the key's two quotes and
  // the colon, and stoll stops at the first character that is not a digit.
  auto number = [&](const std::string& key) {
    const std::size_t at = day.body.find("\"" + key + "\":");
    return std::stoll(day.body.substr(at + key.size() + 3));
  };
  EXPECT_EQ(number("endMs") - number("startMs"), 23LL * 3600 * 1000);
  // Both offsets from UTC must be given for this day: 60 minutes before the change and 120 after
  // it.
  EXPECT_NE(day.body.find("\"minutes\":60"), std::string::npos);
  EXPECT_NE(day.body.find("\"minutes\":120"), std::string::npos);
  // 01:59:50 +01:00 runs 20 s into summer time; 03:30 is the next recording.
  EXPECT_NE(day.body.find("\"kind\":\"recorded\",\"startMs\":" +
                          std::to_string(*web::ParseClockTime("2024-03-31T01:59:50+01:00"))),
            std::string::npos);
  // 01:59:50+01:00 plus 20 s is 01:00:10Z, which the clock shows as 03:00:10+02:00. Only whole
  // seconds are searched for, as a prefix of the milliseconds, because encoded audio does not end
  // exactly on the second.
  const std::string summerSecond = std::to_string(*web::ParseClockTime("2024-03-31T03:00:10+02:00") / 1000);
  EXPECT_NE(day.body.find("\"kind\":\"off\",\"startMs\":" + summerSecond), std::string::npos);
}

TEST_F(WebContent, MetricsInThePrometheusTextFormat) {
  const RawResponse metrics = Get(web_->Port(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  // Finding the text at position 0 makes this a prefix test, so parameters such as a charset may
  // follow.
  EXPECT_EQ(metrics.Header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
  const std::string label = "{folder=\"" + root_ + "/audiolog\"} ";
  // The fixture's two days are long past, so nothing counts as recorded today. The last entry
  // carries no value: only its presence is checked.
  for (const std::string line : {"quillop_writing" + label + "0", "quillop_day_folders" + label + "2",
                                 "quillop_recorded_today_seconds" + label + "0", "quillop_lost_today_seconds" + label})
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << "\n" << metrics.body;
  // The last recording starts at 03:30:00 and runs 10 s. The search ends after the whole seconds,
  // so a fraction may follow.
  EXPECT_NE(metrics.body.find("quillop_last_recording_end_timestamp_seconds" + label +
                              std::to_string(*web::ParseClockTime("2024-03-31T03:30:10+02:00") / 1000)),
            std::string::npos)
      << metrics.body;
  EXPECT_NE(metrics.body.find("# TYPE quillop_free_bytes gauge"), std::string::npos);
}

TEST(WebClockTime, TextsAsUsersWriteThem) {
  // Texts without an offset are read in this zone. The tests above give ParseClockTime an offset
  // each time and do not depend on it.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;  // Unix time
  };
  // Seconds are required, a fraction is optional, and an offset may be Z or have its colon left
  // out. A date that does not exist is refused and not carried over into March, and a trailing
  // space is refused too.
  const std::vector<Case> cases = {
      {"2024-03-07T10:00:05", 1709802005},
      {"2024-03-07 10:00:05", 1709802005},
      {"2024-03-07T10:00:05.250Z", 1709805605},
      {"2024-03-07T10:00:05+01:00", 1709802005},
      {"2024-03-07T10:00:05-0500", 1709823605},
      {"2024-10-27T02:30:00", 1729989000},        // the repeated hour: the first of the two
      {"2024-10-27T02:30:00+01:00", 1729992600},  // the second, by its offset
      {"2024-03-31T02:30:00", std::nullopt},      // skipped by the clock
      {"2024-02-30T10:00:00", std::nullopt},
      {"2024-03-07T10:00", std::nullopt},
      {"2024-03-07T10:00:05+1", std::nullopt},
      {"2024-03-07T10:00:05 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::int64_t> ms = web::ParseClockTime(c.text);
    // ParseClockTime returns milliseconds. The division drops the fraction, so 10:00:05.250Z
    // compares as 1709805605.
    EXPECT_EQ(ms ? std::optional<std::int64_t>(*ms / 1000) : std::nullopt, c.seconds) << c.text;
  }
  // The way back keeps the milliseconds and writes the local offset.
  EXPECT_EQ(web::IsoLocal(1709802005250), "2024-03-07T10:00:05.250+01:00");
}

}  // namespace
