// The request and response as the routes see them, whatever HTTP library
// carries them: a request's method, decoded path segments, query values and
// headers; a response's status, headers and a body that is text in memory, a
// stretch of an open file (sent by the kernel), or bytes read on demand from a
// source (a clip, a multipart reply) through a bounded buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/LogFolder.h"

namespace web::http {

// Header names compare without regard to case.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct Request {
  std::string method;                  // "GET", "HEAD", ...
  std::string target;                  // the path as sent, still escaped, without the query
  std::vector<std::string> segments;   // the decoded path split at '/', without the leading one
  std::map<std::string, std::string> query;  // decoded names and values ('+' is a space)
  std::map<std::string, std::string, NoCase> headers;
  std::string client;                  // the peer's address, IPv6 in brackets
  std::string user;                    // who was let in (empty without a users file)
  bool metricsToken = false;           // let in by the metrics token, for /metrics alone
  std::string Header(const std::string& name) const;
  std::string Query(const std::string& name) const;
};

// Bytes read on demand: at most `size` bytes at `offset` into `buffer`; the
// count read, or -1 on a failure (the reply is then cut short). A source of
// no known length (kEndless: a live stream, sent chunked) may also answer
// kNotYet, and is asked again after kPoll without a thread waiting, or kEnd.
class Source {
 public:
  static constexpr std::int64_t kEndless = -1;
  static constexpr long kNotYet = 0;
  static constexpr long kEnd = -2;
  static constexpr int kPollMs = 200;
  virtual ~Source() = default;
  virtual std::int64_t Length() const = 0;
  virtual long Read(std::int64_t offset, char* buffer, std::size_t size) = 0;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // when neither a file nor a source gives it
  Descriptor file;                  // a stretch of an open file: sent with sendfile
  std::int64_t fileOffset = 0;
  std::int64_t fileLength = 0;
  std::shared_ptr<Source> source;   // or bytes read from this
  bool close = false;               // the connection ends after this reply

  void Set(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
  std::optional<std::string> Get(const std::string& name) const;
};

// A short plain-text answer, e.g. Text(404, "No such recording").
Response Text(int status, const std::string& text);
// Text, with the type given.
Response Content(std::string body, const std::string& type);

// Percent-decoding of a path segment or query part; nothing for a malformed escape.
std::optional<std::string> Unescape(const std::string& text, bool plusIsSpace);

}  // namespace web::http
