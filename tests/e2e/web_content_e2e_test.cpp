// What the real quillop-web serves from a fixture encoded by the real lame:
// byte ranges and caching headers of recordings and clips, the days and a
// clock-change day's timeline, /metrics, and clips the same bytes as quillop-clip's.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <fstream>
#include <sstream>

#include "FileText.h"
#include "TempFolder.h"
#include "WebRun.h"
#include "clip/ClipTime.h"
#include "clip/Mp3Frames.h"

namespace {

// Unix milliseconds of a time as a user writes it (in the fixture's zone, which the test sets).
std::int64_t Ms(const std::string& text) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const clip::UserTime time = clip::ParseUserTime(text, std::nullopt);
  return time.ok ? std::llround(time.time * 1000) : -1;
}

// What players decode: the frames less the delay and padding of the Info frame.
double AudioSeconds(const clip::Mp3Index& index) {
  return static_cast<double>(index.DecodedSamples()) / index.format.sampleRate;
}

class WebContent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTempFolder("quillop-web-content");
    ASSERT_TRUE(MakeWebFixture(root_ + "/audiolog", {{"2024-03-07/10-00-00.mp3", 20},
                                                     {"2024-03-07/10-00-30.mp3", 20},
                                                     {"2024-03-31/01-59-50.mp3", 20},
                                                     {"2024-03-31/03-30-00.mp3", 10}}));
    web_ = new WebRun;
    ASSERT_TRUE(web_->Start({"--log", root_}, root_ + "/web.err"));
  }
  static void TearDownTestSuite() {
    delete web_;
    std::filesystem::remove_all(root_);
  }
  static std::string root_;
  static WebRun* web_;
};
std::string WebContent::root_;
WebRun* WebContent::web_ = nullptr;

TEST_F(WebContent, RecordingsAreServedInRangesWithTheirHeaders) {
  const std::string file = FileText(root_ + "/audiolog/2024-03-07/10-00-00.mp3");
  const auto size = static_cast<std::int64_t>(file.size());
  struct Case {
    std::string range;
    int status;
    std::int64_t first, last;
  };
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
    if (c.status == 206) {
      EXPECT_EQ(r.Header("Content-Range"),
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(size));
    }
    // A completed recording never changes: it may be kept.
    EXPECT_NE(r.Header("Cache-Control").find("max-age"), std::string::npos);
    EXPECT_FALSE(r.Header("ETag").empty());
    EXPECT_FALSE(r.Header("Last-Modified").empty());
  }
  EXPECT_EQ(RawRequest(web_->Port(), "HEAD /audio/2024-03-07/10-00-00.mp3 HTTP/1.1\r\nConnection: close\r\n\r\n")
                .Header("Content-Length"),
            std::to_string(size));
}

TEST_F(WebContent, AClipIsQuillopClipsCutAcrossFilesAndSeeks) {
  const std::string from = "2024-03-07T10:00:05", to = "2024-03-07T10:00:40";
  const RawResponse clip = Get(web_->Port(), "/clip?from=" + from + "&to=" + to);
  ASSERT_EQ(clip.status, 200) << clip.body;
  EXPECT_EQ(clip.Header("Content-Type"), "audio/mpeg");
  EXPECT_NE(clip.Header("Content-Disposition").find("Clip_2024-03-07_10-00-05_to_10-00-40.mp3"), std::string::npos);
  EXPECT_NE(clip.Header("X-Clip-Notes").find("filled 10 s with silence"), std::string::npos)
      << clip.Header("X-Clip-Notes");
  // 15 s of the first file, 10 s of silence where nothing was recorded, 10 s of the second:
  // the clock kept, each end within a frame (72 ms at 8 kHz).
  const std::string path = root_ + "/clip.mp3";
  std::ofstream(path, std::ios::binary) << clip.body;
  const clip::Mp3Index index = clip::ScanMp3(path);
  ASSERT_TRUE(index.ok) << index.error;
  EXPECT_NEAR(AudioSeconds(index), 35, 0.15);
  EXPECT_EQ(index.frames.back().offset + index.frames.back().size, clip.body.size());

  // Byte for byte what quillop-clip writes for the same range.
  const std::string cut = root_ + "/cut.mp3";
  ProgramRun quillopClip;
  ASSERT_TRUE(quillopClip.Start(QUILLOP_CLIP_BINARY, {"--log", root_, from, to, cut}, {{"TZ", "Europe/Berlin"}},
                                root_ + "/clip.err"));
  ASSERT_EQ(quillopClip.Wait(60), 0) << quillopClip.Output();
  EXPECT_TRUE(FileText(cut) == clip.body) << FileText(cut).size() << " bytes against " << clip.body.size();

  // Its bytes come in ranges too, across the made and the copied parts.
  for (const std::string range : {"0-99", "100-199", "4000-9999"}) {
    const RawResponse part = Get(web_->Port(), "/clip?from=" + from + "&to=" + to, "Range: bytes=" + range + "\r\n");
    EXPECT_EQ(part.status, 206) << range;
    const std::size_t first = std::stoul(range), last = std::stoul(range.substr(range.find('-') + 1));
    EXPECT_TRUE(part.body == clip.body.substr(first, last - first + 1)) << range;
  }
}

TEST_F(WebContent, DaysNewestFirstWithTheirTotalsAndAClockChangeDayOf23Hours) {
  const RawResponse days = Get(web_->Port(), "/api/days");
  EXPECT_EQ(days.status, 200);
  EXPECT_LT(days.body.find("2024-03-31"), days.body.find("2024-03-07"));
  // Each day's recorded, lost, paused and off time: the day's hours between them.
  const QJsonArray listed = QJsonDocument::fromJson(QByteArray::fromStdString(days.body))["days"].toArray();
  ASSERT_EQ(listed.size(), 2) << days.body;
  const std::vector<std::pair<std::string, double>> expected = {{"2024-03-31", 23 * 3600}, {"2024-03-07", 24 * 3600}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const QJsonObject d = listed[static_cast<qsizetype>(i)].toObject();
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(d["day"].toString().toStdString(), expected[i].first);
    EXPECT_NEAR(d["seconds"].toDouble(), i == 0 ? 30 : 40, 0.2);  // the fixture's files, lame's last frame and all
    EXPECT_EQ(d["secondsLost"].toDouble(-1), 0);
    EXPECT_EQ(d["losses"].toInt(-1), 0);
    EXPECT_EQ(d["secondsPaused"].toDouble(-1), 0);  // no journal: every gap is the logger off
    EXPECT_NEAR(d["seconds"].toDouble() + d["secondsLost"].toDouble() + d["secondsPaused"].toDouble() +
                    d["secondsOff"].toDouble(),
                expected[i].second, 0.01);
  }
  const RawResponse day = Get(web_->Port(), "/api/day/2024-03-31");
  ASSERT_EQ(day.status, 200);
  auto number = [&](const std::string& key) {
    const std::size_t at = day.body.find("\"" + key + "\":");
    return std::stoll(day.body.substr(at + key.size() + 3));
  };
  EXPECT_EQ(number("endMs") - number("startMs"), 23LL * 3600 * 1000);
  EXPECT_NE(day.body.find("\"minutes\":60"), std::string::npos);
  EXPECT_NE(day.body.find("\"minutes\":120"), std::string::npos);
  // 01:59:50 +01:00 runs 20 s into summer time; 03:30 is the next recording.
  EXPECT_NE(day.body.find("\"kind\":\"recorded\",\"startMs\":" + std::to_string(Ms("2024-03-31T01:59:50+01:00"))),
            std::string::npos);
  const std::string summerSecond = std::to_string(Ms("2024-03-31T03:00:10+02:00") / 1000);
  EXPECT_NE(day.body.find("\"kind\":\"off\",\"startMs\":" + summerSecond), std::string::npos);
}

TEST_F(WebContent, MetricsInThePrometheusTextFormat) {
  const RawResponse metrics = Get(web_->Port(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.Header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
  // --log FOLDER alone is one channel, named after FOLDER (here quillop-web-content-XXXXXX).
  const std::string name = std::filesystem::path(root_).filename().string();
  const std::string label = "{channel=\"" + name + "\",folder=\"" + root_ + "/audiolog\"} ";
  for (const std::string& line : {"quillop_writing" + label + "0", "quillop_day_folders" + label + "2",
                                  "quillop_recorded_today_seconds" + label + "0", "quillop_lost_today_seconds" + label})
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << "\n" << metrics.body;
  EXPECT_NE(metrics.body.find("quillop_last_recording_end_timestamp_seconds" + label +
                              std::to_string(Ms("2024-03-31T03:30:10+02:00") / 1000)),
            std::string::npos)
      << metrics.body;
  EXPECT_NE(metrics.body.find("# TYPE quillop_free_bytes gauge"), std::string::npos);
}

// The clip's FROM and TO are read as quillop-clip reads them: without a date, today's.
TEST_F(WebContent, ClipTimesAsUsersWriteThem) {
  struct Case {
    std::string from, to;
    int status;
  };
  const std::vector<Case> cases = {
      {"2024-03-07T10:00:05", "2024-03-07T10:00:15", 200},
      {"2024-03-07%2010:00:05", "2024-03-07%2010:00:15.5", 200},
      {"2024-03-07T09:00:05Z", "2024-03-07T09:00:15Z", 200},
      {"2024-03-07T10:00:05%2B01:00", "2024-03-07T04:00:15-05:00", 200},
      {"10:00:05", "10:00:15", 404},                                        // today: nothing recorded
      {"2024-10-27T02:30:00", "2024-10-27T02:40:00", 400},                  // the repeated hour, no offset
      {"2024-10-27T02:30:00%2B01:00", "2024-10-27T02:40:00%2B01:00", 404},  // the second of the two: no audio
      {"2024-03-31T02:30:00", "2024-03-31T02:40:00", 400},                  // skipped by the clock
      {"2024-02-30T10:00:00", "2024-02-30T10:01:00", 400},
      {"2024-03-07T10:00:05%20", "2024-03-07T10:00:15", 400},
      {"", "2024-03-07T10:00:15", 400},
  };
  for (const Case& c : cases) {
    const RawResponse response = Get(web_->Port(), "/clip?from=" + c.from + "&to=" + c.to);
    EXPECT_EQ(response.status, c.status) << c.from << " " << c.to << ": " << response.body;
  }
}

}  // namespace
