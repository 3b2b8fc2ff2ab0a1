// quillop-web's request/response pieces without a server: Range sets as RFC
// 9110 reads them (with merging and the cap), conditional requests, and the
// JSON writer.
#include <gtest/gtest.h>

#include "web/Entity.h"
#include "state/Json.h"
#include "web/Range.h"

namespace {

using web::range::Answer;
using web::range::Span;

TEST(WebRange, SetsAreReadMergedAndCapped) {
  // The last byte there is to ask for is therefore 999, where open or overlong ranges end.
  constexpr std::int64_t kLength = 1000;
  struct Case {
    std::string header;
    Answer answer;
    // Inclusive at both ends, in ascending order and without overlap, whatever order the header
    // had.
    std::vector<Span> spans;
  };
  // 800 ranges that all merge into one. They are answered as a single span, so the cap applies to
  // what is left after merging, not to the number of ranges written.
  std::string many = "bytes=";
  for (int i = 0; i < 800; ++i) many += (i ? "," : "") + std::string("0-999");
  // 40 ranges of 6 bytes, 0-5, 20-25 and so on to 780-785. The gaps between them keep them from
  // merging, so all 40 count against the cap.
  std::string scattered = "bytes=";
  for (int i = 0; i < 40; ++i) scattered += (i ? "," : "") + std::to_string(i * 20) + "-" + std::to_string(i * 20 + 5);
  // Whole means that the header is ignored, as for another unit or an empty list. Unsatisfiable
  // means that ranges were listed but none can be used, be they past the end, reversed or
  // malformed; one usable range among them is enough for Partial. Merging example: 0-99 and 50-550
  // give 0-550, which with 500-600 becomes 0-600. A number too large for 64 bits still works as an
  // end and is cut back to 999.
  const std::vector<Case> cases = {
      {"bytes=0-99", Answer::Partial, {{0, 99}}},
      {"bytes=900-", Answer::Partial, {{900, 999}}},
      {"bytes=-100", Answer::Partial, {{900, 999}}},
      {"bytes=-99999999", Answer::Partial, {{0, 999}}},  // a suffix longer than the whole: the whole
      {"bytes=100-99999999999999999999999", Answer::Partial, {{100, 999}}},
      {"BYTES = 0-1 , 5-6", Answer::Partial, {{0, 1}, {5, 6}}},
      {"bytes=0-,0-", Answer::Partial, {{0, 999}}},         // open-ended, merged
      {"bytes=500-600,0-99,50-550", Answer::Partial, {{0, 600}}},
      {"bytes=0-9,10-19", Answer::Partial, {{0, 19}}},      // touching
      {"bytes=0-9,,20-29,", Answer::Partial, {{0, 9}, {20, 29}}},
      {"bytes=0-9,5000-6000", Answer::Partial, {{0, 9}}},   // the satisfiable one
      {many, Answer::Partial, {{0, 999}}},                  // 800 of the whole: once
      {scattered, Answer::Whole, {}},                       // past the cap: the whole
      {"items=0-1", Answer::Whole, {}},
      {"bytes=", Answer::Whole, {}},
      {"bytes= , ", Answer::Whole, {}},
      {"bytes=1000-", Answer::Unsatisfiable, {}},
      {"bytes=-0", Answer::Unsatisfiable, {}},
      {"bytes=500-100", Answer::Unsatisfiable, {}},
      {"bytes=a-b", Answer::Unsatisfiable, {}},
      {"bytes=5", Answer::Unsatisfiable, {}},
      {"bytes=1-2-3", Answer::Unsatisfiable, {}},
      {"bytes=--5", Answer::Unsatisfiable, {}},
  };
  for (const Case& c : cases) {
    const web::range::Ranges ranges = web::range::Parse(c.header, kLength);
    // The header is shortened in the message, as the one with 800 ranges is thousands of
    // characters long.
    EXPECT_EQ(ranges.answer, c.answer) << c.header.substr(0, 60);
    EXPECT_EQ(ranges.spans, c.spans) << c.header.substr(0, 60);
  }
  // An entity without bytes has no position 0, so even a range that asks for everything cannot be
  // met.
  EXPECT_EQ(web::range::Parse("bytes=0-", 0).answer, Answer::Unsatisfiable);
  EXPECT_EQ(web::range::Parse("bytes=-5", 0).answer, Answer::Unsatisfiable);
}

// An entity of 100 bytes "0123456789..." in memory.
class Digits : public web::http::Source {
 public:
  std::int64_t Length() const override { return 100; }
  // Each byte depends on its offset alone, so pieces read in any size or order fit together, and a
  // wrong offset shows in the digits. Every call fills the buffer completely; the caller keeps
  // within Length().
  long Read(std::int64_t offset, char* buffer, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<char>('0' + (offset + static_cast<std::int64_t>(i)) % 10);
    return static_cast<long>(size);
  }
};

// The body as a client would receive it: the stored text if there is no source, otherwise all that
// the source delivers.
std::string Body(const web::http::Response& response) {
  if (response.source == nullptr) return response.body;
  std::string out(static_cast<std::size_t>(response.source->Length()), '\0');
  // Read in small pieces, as the server does with its bounded buffer.
  for (std::size_t at = 0; at < out.size();) {
    // Seven bytes at a time do not line up with the ten digits or the heads of multipart parts, so
    // reads also start and end in the middle of them. The minimum keeps the last read within the
    // length.
    const long got = response.source->Read(static_cast<std::int64_t>(at), out.data() + at, std::min<std::size_t>(7, out.size() - at));
    // Length() has promised more bytes, so a read of 0 is a failure just like a negative one. The
    // text returned then fails the caller's comparison.
    if (got <= 0) return "read failed at " + std::to_string(at);
    at += static_cast<std::size_t>(got);
  }
  return out;
}

TEST(WebEntity, ConditionalAndRangeRequests) {
  web::Entity entity;
  entity.type = "audio/mpeg";
  entity.length = 100;
  // The quotes are part of the tag, as they are in the headers it is compared with.
  entity.etag = "\"v1\"";
  entity.modified = 1700000000;
  entity.source = std::make_shared<Digits>();
  const std::string date = web::HttpDate(entity.modified);
  const std::string earlier = web::HttpDate(entity.modified - 60);
  struct Case {
    std::string what;
    std::map<std::string, std::string> headers;
    int status;
    std::string contentRange;  // of the reply; "" for none
  };
  // If-None-Match takes a list, compares weakly and overrules the date. A stale If-Range does not
  // refuse the request but drops the Range: the client gets the whole new entity with 200 and does
  // not join a new part to old bytes. If-Range works with the tag or with the date.
  const std::vector<Case> cases = {
      {"plain", {}, 200, ""},
      {"range", {{"Range", "bytes=10-19"}}, 206, "bytes 10-19/100"},
      {"unsatisfiable", {{"Range", "bytes=100-"}}, 416, "bytes */100"},
      {"etag current", {{"If-None-Match", "\"v0\", \"v1\""}}, 304, ""},
      {"weak etag current", {{"If-None-Match", "W/\"v1\""}}, 304, ""},
      {"any", {{"If-None-Match", "*"}}, 304, ""},
      {"etag stale", {{"If-None-Match", "\"v0\""}}, 200, ""},
      {"not modified since", {{"If-Modified-Since", date}}, 304, ""},
      {"modified since", {{"If-Modified-Since", earlier}}, 200, ""},
      {"If-None-Match wins over the date", {{"If-None-Match", "\"v0\""}, {"If-Modified-Since", date}}, 200, ""},
      {"If-Range current", {{"Range", "bytes=10-19"}, {"If-Range", "\"v1\""}}, 206, "bytes 10-19/100"},
      {"If-Range stale", {{"Range", "bytes=10-19"}, {"If-Range", "\"v0\""}}, 200, ""},
      {"If-Range date current", {{"Range", "bytes=10-19"}, {"If-Range", date}}, 206, "bytes 10-19/100"},
      {"If-Range date stale", {{"Range", "bytes=10-19"}, {"If-Range", earlier}}, 200, ""},
  };
  for (const Case& c : cases) {
    web::http::Request request;
    request.method = "GET";
    for (const auto& [name, value] : c.headers) request.headers[name] = value;
    const web::http::Response response = web::Answer(request, entity);
    EXPECT_EQ(response.status, c.status) << c.what;
    // Counts every Content-Range header, since looking one up by name would not reveal a second.
    int ranges = 0;
    for (const auto& header : response.headers) ranges += header.first == "Content-Range";
    EXPECT_EQ(ranges, c.contentRange.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(response.Get("Content-Range").value_or(""), c.contentRange) << c.what;
    if (c.status == 206) {
      // Each row answered with 206 asks for bytes 10-19, which are one full run of the digits.
      EXPECT_EQ(Body(response), "0123456789") << c.what;
    }
    if (c.status == 200) {
      EXPECT_EQ(Body(response).size(), 100u) << c.what;
    }
    if (c.status == 304) {
      // A 304 names the current tag even when the date alone decided it, so the client knows which
      // version it may keep.
      EXPECT_EQ(response.Get("ETag").value_or(""), "\"v1\"") << c.what;
    }
  }
}

TEST(WebEntity, MultipartPartsCarryTheirRangesAndTheWholeLength) {
  web::Entity entity;
  entity.type = "audio/mpeg";
  entity.length = 100;
  entity.source = std::make_shared<Digits>();
  web::http::Request request;
  // Four ranges but only two parts: 95-96 and the last three bytes, 97-99, lie within 50-99 and
  // are merged into it.
  request.headers["Range"] = "bytes=0-2,50-,95-96,-3";
  const web::http::Response response = web::Answer(request, entity);
  ASSERT_EQ(response.status, 206);
  const std::string type = response.Get("Content-Type").value_or("");
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
  // The boundary is taken from the reply because its value is not fixed. The prefix checked above
  // makes sure that the first '=' is the one before it.
  const std::string boundary = type.substr(type.find('=') + 1);
  // Each part starts with a line break and the boundary, the first one included, and the closing
  // boundary has two more dashes. Byte 50 is a '0', so the second part is five full runs of the
  // digits.
  const std::string expected = "\r\n--" + boundary + "\r\nContent-Type: audio/mpeg\r\nContent-Range: bytes 0-2/100\r\n\r\n012" +
                               "\r\n--" + boundary + "\r\nContent-Type: audio/mpeg\r\nContent-Range: bytes 50-99/100\r\n\r\n" +
                               "01234567890123456789012345678901234567890123456789" + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(Body(response), expected);
  // The source's length has to cover the part heads and the closing boundary too, not just the 3 +
  // 50 bytes of the entity.
  EXPECT_EQ(response.source->Length(), static_cast<std::int64_t>(expected.size()));
}

TEST(WebJson, WriterEscapesAndSeparates) {
  json::Writer out;
  out.BeginObject()
      .Field("text", std::string("a\"b\\c\n\x01"))
      .Field("n", std::int64_t{-3})
      .Field("x", 0.25)
      .Field("ok", true)
      .Key("list")
      .BeginArray()
      .Int(1)
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .EndObject();
  EXPECT_EQ(out.Text(), R"({"text":"a\"b\\c\u000a\u0001","n":-3,"x":0.25,"ok":true,"list":[1,{},[]]})");
}

// Text from outside (a stream's title) may hold any bytes: what is UTF-8 is kept,
// each byte that is not becomes U+FFFD, so the reply is always valid JSON.
TEST(WebJson, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // U+FFFD in UTF-8, three bytes long.
  const std::string r = "\xEF\xBF\xBD";
  // The first row keeps sequences of two, three and four bytes, up to the highest code point,
  // U+10FFFF. In the others each bad byte is replaced on its own, so a sequence cut off after two
  // bytes gives two marks. A quote behind such a sequence must not be swallowed as its third byte:
  // it is kept and escaped, or the JSON string would end in the wrong place.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF"},
      {"caf\xE9!", "caf" + r + "!"},                         // Latin-1
      {"\xC0\xAF", r + r},                                 // overlong "/"
      {"\xE0\x80\xAF", r + r + r},                         // overlong in three bytes
      {"\xED\xA0\x80", r + r + r},                         // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                 // past U+10FFFF
      {"\xE2\x82", r + r},                                 // cut off at the end
      {"\xE2\x82\"x", r + r + "\\\"x"},                    // cut off before a quote
      {"\x80\xBF\xFF\xFE", r + r + r + r},                 // lone continuations and bytes never used
  };
  // Quote adds the surrounding quotes itself, so the table holds only what stands between them.
  for (const auto& [in, out] : cases) EXPECT_EQ(json::Quote(in), "\"" + out + "\"") << json::Quote(in);
}

}  // namespace
