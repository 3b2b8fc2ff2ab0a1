// The stream input's pure parts: the retry delays of its reconnect loop, the ICY
// title of a metadata block, where a new connection's burst continues the bytes
// already read, URLs without their credentials, and the capture timeline told of
// a stream's break. The input itself runs against real servers in
// e2e/stream_e2e_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/CaptureTimeline.h"
#include "platform/StreamInput.h"
#include "platform/StreamReader.h"

namespace {

using platform::stream::ContinuationOf;
using platform::stream::IcyTitle;
using platform::stream::RetryDelay;

TEST(StreamReader, RetriesAtOnceThenEveryHalfSecondForAMinuteThenBackOffToTenSeconds) {
  const struct {
    int failures;
    int lateTries;
    double delay;
  } cases[] = {{1, 0, 0}, {2, 0, 0.5}, {119, 0, 0.5}, {121, 1, 1}, {122, 2, 2}, {123, 3, 4},
               {124, 4, 8}, {125, 5, 10}, {400, 280, 10}};
  for (const auto& c : cases) EXPECT_EQ(RetryDelay(c.failures, c.lateTries), c.delay) << c.failures;
}

TEST(StreamReader, TheIcyTitleOfABlock) {
  const struct {
    std::string block;
    std::string title;
  } cases[] = {
      {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
      {"StreamTitle='It''s it';", "It''s it"},
      {"StreamTitle='';", ""},  // a fresh connection's first block
      {"StreamUrl='x';", ""},
      {"StreamTitle='  padded  ';", "padded"},
      {"StreamTitle='Caf\xE9 M\xFCller';", "Caf\xC3\xA9 M\xC3\xBCller"},  // Latin-1 read as such
      {"StreamTitle='Caf\xC3\xA9';", "Caf\xC3\xA9"},                      // UTF-8 kept
      {"StreamTitle='no end", "no end"},
  };
  for (const auto& c : cases) EXPECT_EQ(IcyTitle(c.block), c.title) << c.block;
}

TEST(StreamReader, ABurstContinuesTheOldBytesAfterTheirLastBytes) {
  // Compressed audio is bytes without a pattern.
  std::string old;
  std::uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    old += static_cast<char>(state >> 24);
  }
  const std::string after = "the bytes after what was read";
  // A burst that begins 6000 bytes before the old end, one that begins at it, a
  // stream that restarted (no overlap), and one too short to tell.
  EXPECT_EQ(ContinuationOf(old, old.substr(old.size() - 6000) + after), 6000);
  EXPECT_EQ(ContinuationOf(old, "headers first" + old.substr(old.size() - 4096) + after), 13 + 4096);
  EXPECT_EQ(ContinuationOf(old, after + after), -1);
  EXPECT_EQ(ContinuationOf(old.substr(0, 40), old.substr(0, 40) + after), -1);
}

TEST(StreamInput, UrlsAreShownWithoutTheirCredentials) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"http://user:secret@host:8000/live.mp3", "http://host:8000/live.mp3"},
      {"https://user@host/live", "https://host/live"},
      {"http://host/live?a=b@c", "http://host/live?a=b@c"},
      {"Failed to open 'http://u:p@host/x' and https://v:q@other/y", "Failed to open 'http://host/x' and https://other/y"},
      {"no url here", "no url here"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::WithoutCredentials(c.text), c.shown) << c.text;
  EXPECT_TRUE(platform::IsStreamUrl("HTTPS://host/live"));
  EXPECT_FALSE(platform::IsStreamUrl("hw:1"));
  EXPECT_FALSE(platform::IsStreamUrl("file:///etc/passwd"));
  EXPECT_FALSE(platform::IsStreamUrl("http://"));
}

// A break the input tells of is a loss of the stream's at once, as long as the
// stamps say; without the mark the same lateness waits five seconds to be believed.
TEST(StreamTimeline, ABreakTheInputTellsOfIsAStreamLossAtOnce) {
  for (const bool marked : {true, false}) {
    CaptureTimeline timeline;
    std::vector<std::int16_t> samples(4410);
    std::int64_t lost = 0;
    bool stream = false;
    int lostAt = -1;
    for (int k = 0; k < 120; ++k) {
      AudioBlock block;
      block.format = {44100, 1, 2};
      block.samples = samples;
      block.firstFrame = k * 4410;
      // 7 s without audio before block 40.
      const double end = 1e9 + (k + 1) * 0.1 + (k >= 40 ? 7 : 0);
      timeline.Date(block, CaptureTime::FromSeconds(end), end + 0.5, 100 + end, false, marked && k == 40);
      if (block.lossBefore.frames > 0 && lostAt < 0) {
        lostAt = k;
        lost = block.lossBefore.frames;
        stream = block.lossBefore.stream;
      }
    }
    SCOPED_TRACE(marked);
    if (marked) {
      EXPECT_EQ(lostAt, 40);
    } else {
      EXPECT_GT(lostAt, 80);
    }
    EXPECT_NEAR(static_cast<double>(lost) / 44100, 7, 0.01);
    EXPECT_EQ(stream, marked);
  }
}

}  // namespace
