// Conditional and range requests on an Entity (RFC 9110, sections 13 and 14).
#include "web/Entity.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "web/Range.h"

namespace web {
namespace {

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether an If-None-Match list names this entity (weak comparison).
bool ListNames(const std::string& list, const std::string& etag) {
  if (etag.empty()) return false;
  auto opaque = [](const std::string& tag) { return tag.rfind("W/", 0) == 0 ? tag.substr(2) : tag; };
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string one = Trim(list.substr(at, comma - at));
    if (one == "*" || (!one.empty() && opaque(one) == opaque(etag))) return true;
    at = comma + 1;
  }
  return false;
}

bool NotModified(const http::Request& request, const Entity& entity) {
  const std::string noneMatch = request.Header("If-None-Match");
  if (!noneMatch.empty()) return ListNames(noneMatch, entity.etag);
  const std::string since = request.Header("If-Modified-Since");
  if (since.empty() || entity.modified < 0) return false;
  const std::optional<std::time_t> date = ParseHttpDate(Trim(since));
  return date && entity.modified <= *date;
}

// Whether a Range may be used: no If-Range, or one naming this very version.
bool RangeStillFor(const http::Request& request, const Entity& entity) {
  const std::string ifRange = Trim(request.Header("If-Range"));
  if (ifRange.empty()) return true;
  if (ifRange.front() == '"' || ifRange.rfind("W/", 0) == 0) return !entity.etag.empty() && ifRange == entity.etag;
  const std::optional<std::time_t> date = ParseHttpDate(ifRange);
  return date && entity.modified >= 0 && *date == entity.modified;
}

std::string RangeText(const range::Span& span, std::int64_t length) {
  return "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" + std::to_string(length);
}

// A multipart/byteranges body: each part's head, then its bytes from the entity.
class MultipartSource : public http::Source {
 public:
  MultipartSource(std::shared_ptr<http::Source> entity, const std::vector<range::Span>& spans,
                  const std::string& type, std::int64_t length, const std::string& boundary)
      : entity_(std::move(entity)) {
    for (const range::Span& span : spans) {
      std::string head = "\r\n--" + boundary;
      head += "\r\nContent-Type: " + type;
      head += "\r\nContent-Range: " + RangeText(span, length);
      head += "\r\n\r\n";
      Add(std::move(head));
      pieces_.push_back({total_, span.first, span.Length(), {}});
      total_ += span.Length();
    }
    Add("\r\n--" + boundary + "--\r\n");
  }
  std::int64_t Length() const override { return total_; }
  long Read(std::int64_t offset, char* buffer, std::size_t size) override {
    // The piece holding the offset: the last one starting at or before it.
    const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                        [](std::int64_t at, const Piece& piece) { return at < piece.at; });
    if (after == pieces_.begin()) return -1;
    const Piece& piece = *(after - 1);
    const std::int64_t within = offset - piece.at;
    if (within >= piece.length) return -1;
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(piece.length - within, static_cast<std::int64_t>(size)));
    if (!piece.text.empty()) {
      std::memcpy(buffer, piece.text.data() + within, count);
      return static_cast<long>(count);
    }
    return entity_->Read(piece.from + within, buffer, count);
  }

 private:
  struct Piece {
    std::int64_t at;      // where in this body
    std::int64_t from;    // where in the entity, for bytes of it
    std::int64_t length;
    std::string text;     // or these bytes
  };
  void Add(std::string text) {
    const auto length = static_cast<std::int64_t>(text.size());
    pieces_.push_back({total_, 0, length, std::move(text)});
    total_ += length;
  }
  std::shared_ptr<http::Source> entity_;
  std::vector<Piece> pieces_;
  std::int64_t total_ = 0;
};

// Bytes from..from+length of another source.
class SliceSource : public http::Source {
 public:
  SliceSource(std::shared_ptr<http::Source> entity, std::int64_t from, std::int64_t length)
      : entity_(std::move(entity)), from_(from), length_(length) {}
  std::int64_t Length() const override { return length_; }
  long Read(std::int64_t offset, char* buffer, std::size_t size) override {
    if (offset >= length_) return -1;
    return entity_->Read(from_ + offset, buffer,
                         static_cast<std::size_t>(std::min<std::int64_t>(length_ - offset, static_cast<std::int64_t>(size))));
  }

 private:
  std::shared_ptr<http::Source> entity_;
  std::int64_t from_, length_;
};

// The body from..from+length of the entity: by the kernel for a file, else read on demand.
void Body(http::Response& response, const Entity& entity, std::int64_t from, std::int64_t length) {
  if (entity.file >= 0) {
    response.file = Descriptor(::dup(entity.file));
    response.fileOffset = from;
    response.fileLength = length;
    if (response.file.Valid()) return;
  }
  response.source = from == 0 && length == entity.length ? entity.source
                                                         : std::make_shared<SliceSource>(entity.source, from, length);
}

}  // namespace

long FileSource::Read(std::int64_t offset, char* buffer, std::size_t size) {
  if (offset >= length_) return -1;
  const auto count = static_cast<std::size_t>(std::min<std::int64_t>(length_ - offset, static_cast<std::int64_t>(size)));
  const ssize_t got = ::pread(fd_.Get(), buffer, count, static_cast<off_t>(offset));
  return got > 0 ? static_cast<long>(got) : -1;
}

http::Response Answer(const http::Request& request, const Entity& entity) {
  http::Response response;
  if (!entity.etag.empty()) response.Set("ETag", entity.etag);
  if (entity.modified >= 0) response.Set("Last-Modified", HttpDate(entity.modified));
  response.Set("Accept-Ranges", "bytes");
  if (NotModified(request, entity)) {
    response.status = 304;
    return response;
  }
  const std::string header = request.Header("Range");
  range::Ranges ranges;
  if (!header.empty() && RangeStillFor(request, entity)) ranges = range::Parse(header, entity.length);
  switch (ranges.answer) {
    case range::Answer::Unsatisfiable: {
      http::Response refused = http::Text(416, "Range not satisfiable");
      refused.Set("Content-Range", "bytes */" + std::to_string(entity.length));
      return refused;
    }
    case range::Answer::Whole:
      response.Set("Content-Type", entity.type);
      Body(response, entity, 0, entity.length);
      return response;
    case range::Answer::Partial:
      break;
  }
  response.status = 206;
  if (ranges.spans.size() == 1) {
    const range::Span span = ranges.spans.front();
    response.Set("Content-Type", entity.type);
    response.Set("Content-Range", RangeText(span, entity.length));
    Body(response, entity, span.first, span.Length());
    return response;
  }
  const std::string boundary = "quillop-" + std::to_string(entity.length) + "-" + std::to_string(ranges.spans.size());
  response.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  response.source = std::make_shared<MultipartSource>(entity.source, ranges.spans, entity.type, entity.length, boundary);
  return response;
}

std::string HttpDate(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

std::optional<std::time_t> ParseHttpDate(const std::string& text) {
  // IMF-fixdate, then the obsolete RFC 850 and asctime forms.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm utc{};
    const char* end = strptime(text.c_str(), format, &utc);
    if (end != nullptr && *end == '\0') return timegm(&utc);
  }
  return std::nullopt;
}

}  // namespace web
