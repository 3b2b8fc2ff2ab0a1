// What a route hands back for a recording or a clip: bytes with a type, a
// length and validators. Answer() turns it into the reply a request earns:
// 304 when the client's copy is current (If-None-Match, If-Modified-Since),
// 206 with one range or a multipart/byteranges body, 416, or 200 with the
// whole (also when If-Range names another version).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "web/Http.h"
#include "web/LogFolder.h"

namespace web {

struct Entity {
  std::string type;
  std::int64_t length = 0;
  std::string etag;            // a strong validator with its quotes; empty for none
  std::int64_t modified = -1;  // Last-Modified in Unix seconds; -1 for none
  std::shared_ptr<http::Source> source;
  int file = -1;  // when the bytes are those of this open file from offset 0 (sent by the kernel)
};

// An open file's bytes, read by pread (its length as given, so a growing file
// is served as it was when opened).
class FileSource : public http::Source {
 public:
  FileSource(Descriptor fd, std::int64_t length) : fd_(std::move(fd)), length_(length) {}
  std::int64_t Length() const override { return length_; }
  long Read(std::int64_t offset, char* buffer, std::size_t size) override;
  int Fd() const { return fd_.Get(); }

 private:
  Descriptor fd_;
  std::int64_t length_;
};

http::Response Answer(const http::Request& request, const Entity& entity);

// "Sun, 06 Nov 1994 08:49:37 GMT", and back from it or the two older forms HTTP allows.
std::string HttpDate(std::time_t time);
std::optional<std::time_t> ParseHttpDate(const std::string& text);

}  // namespace web
