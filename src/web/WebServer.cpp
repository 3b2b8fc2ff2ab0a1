// Routing, limits and credentials of quillop-web on cpp-httplib.
#include "web/WebServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <regex>
#include <thread>
#include <utility>

#include "clip/ClipTime.h"
#include "web/LogArchive.h"
#include "web/Pages.h"

namespace web {
namespace {

// Linux I/O priorities (linux/ioprio.h): clip cutting yields the disk to the logger.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;
void SetThreadIoPriority(int ioClass, int level) {
  syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, (ioClass << kIoprioClassShift) | level);
}

// Set on a thread that handles a connection there was no room for: it is answered 503 at once.
thread_local bool overloaded = false;

// A fixed number of workers with a bounded wait; connections past it go to one
// refusing thread (itself bounded: past that, the accepting thread refuses).
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(int workers, int waiting) : waiting_(static_cast<std::size_t>(waiting)) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(jobs_, false); });
    threads_.emplace_back([this] { Work(refusals_, true); });
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (jobs_.size() < waiting_) {
        jobs_.push_back(std::move(fn));
        wake_.notify_all();
        return;
      }
      if (refusals_.size() < waiting_) {
        refusals_.push_back(std::move(fn));
        wake_.notify_all();
        return;
      }
    }
    overloaded = true;
    fn();
    overloaded = false;
  }
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work(std::deque<std::function<void()>>& queue, bool refusing) {
    overloaded = refusing;
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue.empty(); });
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }
  std::size_t waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::deque<std::function<void()>> refusals_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// A connection's socket with the library's per-read and per-write time limits,
// and beside them one overall limit on the time from a request's first byte to
// the end of its headers, so a client that trickles a byte now and then cannot
// hold a worker for longer than that.
class DeadlineStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;
  DeadlineStream(int sock, int readMs, int writeMs) : sock_(sock), readMs_(readMs), writeMs_(writeMs) {}
  void Arm(Clock::duration limit) { deadline_ = Clock::now() + limit; }
  void HeadersIn() { deadline_.reset(); }
  bool Expired() const { return deadline_ && Clock::now() >= *deadline_; }

  bool is_readable() const override { return used_ < filled_ || Wait(POLLIN, ReadWaitMs()); }
  bool is_writable() const override { return Wait(POLLOUT, writeMs_); }
  ssize_t read(char* ptr, std::size_t size) override {
    if (used_ == filled_) {
      if (!Wait(POLLIN, ReadWaitMs())) return -1;
      const ssize_t got = ::recv(sock_, buffer_, sizeof buffer_, 0);
      if (got <= 0) return got;
      used_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min(size, filled_ - used_);
    std::memcpy(ptr, buffer_ + used_, count);
    used_ += count;
    return static_cast<ssize_t>(count);
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // The read limit, cut short by the headers' deadline while it runs.
  int ReadWaitMs() const {
    if (!deadline_) return readMs_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, readMs_));
  }
  bool Wait(short events, int ms) const {
    pollfd one{sock_, events, 0};
    int ready = 0;
    do {
      ready = ::poll(&one, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (one.revents & (events | POLLHUP)) != 0;
  }
  void Address(bool remote, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if ((remote ? ::getpeername(sock_, any, &length) : ::getsockname(sock_, any, &length)) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }
  int sock_;
  int readMs_, writeMs_;
  std::optional<Clock::time_point> deadline_;
  char buffer_[4096];
  std::size_t used_ = 0, filled_ = 0;
};

// The stream of the connection this worker serves; the routing marks its headers in.
thread_local DeadlineStream* currentStream = nullptr;

// cpp-httplib's server with each connection served through a DeadlineStream: the
// library's own keep-alive loop, rebuilt on its request processing, which is open
// to a derived server (the library offers no limit for a whole request's headers).
class DeadlineServer : public httplib::Server {
 public:
  explicit DeadlineServer(int headerSeconds) : headerLimit_(std::chrono::seconds(headerSeconds)) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    DeadlineStream stream(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                          static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
    currentStream = &stream;
    const int keepAliveMs = static_cast<int>(keep_alive_timeout_sec_ * 1000);
    bool ok = false;
    for (std::size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
      // An idle connection waits for its next request; the stop of the server ends the wait.
      bool ready = false;
      for (int waited = 0; waited < keepAliveMs && !ready && svr_sock_ != INVALID_SOCKET; waited += 100) {
        pollfd one{sock, POLLIN, 0};
        ready = ::poll(&one, 1, 100) > 0;
      }
      if (!ready) break;
      stream.Arm(headerLimit_);
      bool closed = false;
      ok = process_request(stream, count == 1, closed, nullptr);
      if (!ok || closed || stream.Expired()) break;
    }
    currentStream = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
  std::chrono::steady_clock::duration headerLimit_;
};

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* KindName(StretchKind kind) {
  switch (kind) {
    case StretchKind::Recorded:
      return "recorded";
    case StretchKind::Pause:
      return "pause";
    case StretchKind::Loss:
      return "loss";
    case StretchKind::Off:
      return "off";
  }
  return "off";
}

std::string NowJson(const LiveStatus& now) {
  return "{\"writing\":" + std::string(now.writing ? "true" : "false") + ",\"day\":" + JsonText(now.day) +
         ",\"file\":" + JsonText(now.file) + ",\"lastEndMs\":" + std::to_string(now.lastCompletedEndMs) +
         ",\"nowMs\":" + std::to_string(NowMs()) + "}";
}

std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 1;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    parts.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return parts;
}

// Escapes a label value of the Prometheus text format.
std::string LabelText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string HttpDate(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

void Fail(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Whether a Range header (if any) asks only for bytes of a body of this length.
// The library answers a range past the end with a short body under a
// Content-Length it never sends, so a range's end is cut back here to the last byte.
bool RangeSatisfiable(const httplib::Request& req, std::int64_t length) {
  if (!req.has_header("Range")) return true;
  static const std::regex kSpec(R"(^ *(\d{0,18})-(\d{0,18}) *$)");
  const std::string header = req.get_header_value("Range");
  if (header.rfind("bytes=", 0) != 0) return false;
  std::size_t at = 6;
  while (at <= header.size()) {
    std::size_t comma = header.find(',', at);
    if (comma == std::string::npos) comma = header.size();
    const std::string one = header.substr(at, comma - at);
    std::smatch match;
    if (!std::regex_match(one, match, kSpec) || (match[1].length() == 0 && match[2].length() == 0)) return false;
    if (match[1].length() > 0) {
      const std::int64_t first = std::stoll(match[1]);
      if (first >= length || (match[2].length() > 0 && std::stoll(match[2]) < first)) return false;
    } else if (std::stoll(match[2]) == 0) {
      return false;
    }
    at = comma + 1;
  }
  // The request object is the library's own and not const; only its parsed ranges are trimmed.
  for (auto& range : const_cast<httplib::Request&>(req).ranges)
    if (range.second >= length) range.second = static_cast<ssize_t>(length - 1);
  return true;
}

void Unsatisfiable(httplib::Response& res, std::int64_t length) {
  res.set_header("Content-Range", "bytes */" + std::to_string(length));
  Fail(res, 416, "Range not satisfiable");
}

}  // namespace

WebServer::WebServer(const LogFolder& folder, ArchiveView& archive, Users* users, WebOptions options)
    : folder_(folder),
      archive_(archive),
      users_(users),
      options_(std::move(options)),
      server_(std::make_unique<DeadlineServer>(options_.headerSeconds)) {}

WebServer::~WebServer() = default;

platform::Result WebServer::Bind() {
  server_->new_task_queue = [this] { return new BoundedPool(options_.workers, options_.waiting); };
  server_->set_read_timeout(options_.readTimeoutSeconds, 0);
  server_->set_write_timeout(static_cast<std::time_t>(options_.readTimeoutSeconds) * 2, 0);
  server_->set_keep_alive_timeout(options_.readTimeoutSeconds);
  server_->set_keep_alive_max_count(100);
  server_->set_payload_max_length(4096);
  Routes();
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
    if (port_ < 0) port_ = 0;
  } else if (server_->bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  }
  if (port_ <= 0)
    return platform::Result::Failure(1, "Can't listen on " + options_.host + ":" + std::to_string(options_.port));
  return platform::Result::Success();
}

void WebServer::Run() {
  SetThreadIoPriority(kIoprioClassBestEffort, 7);
  server_->listen_after_bind();
}

void WebServer::Stop() { server_->stop(); }

void WebServer::Routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (currentStream != nullptr) currentStream->HeadersIn();
    if (overloaded) {
      res.set_header("Retry-After", "5");
      Fail(res, 503, "Busy: too many connections");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (users_ != nullptr && !users_->Allows(req.get_header_value("Authorization"))) {
      // The wait makes guessing slow; the worker it holds is one of a bounded few.
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.refusalDelayMs));
      res.set_header("WWW-Authenticate", "Basic realm=\"quillop\", charset=\"UTF-8\"");
      Fail(res, 401, "Credentials needed");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      Fail(res, 405, "Read-only");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only plain names are ever looked up; an escaped separator or a NUL never names anything here.
    std::string lower = req.target;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (req.target.empty() || req.target[0] != '/' || lower.find("%2f") != std::string::npos ||
        lower.find("%5c") != std::string::npos || lower.find("%00") != std::string::npos ||
        req.path.find('\\') != std::string::npos || req.path.find('\0') != std::string::npos) {
      Fail(res, 400, "Bad path");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
  });

  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const std::vector<std::string> parts = Segments(req.path);
    res.set_header("X-Content-Type-Options", "nosniff");
    if (parts.size() == 1 && parts[0].empty()) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(pages::kDaysHtml, "text/html; charset=utf-8");
    } else if (parts.size() == 1 && parts[0] == "app.css") {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(pages::kStyle, "text/css; charset=utf-8");
    } else if (parts.size() == 1 && parts[0] == "app.js") {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(pages::kScript, "text/javascript; charset=utf-8");
    } else if (parts.size() == 2 && parts[0] == "day") {
      if (!names::ParseDayFolderName(parts[1])) return Fail(res, 400, "Not a day: yyyy-mm-dd");
      if (!archive_.Timeline(parts[1])) return Fail(res, 404, "No recordings that day");
      res.set_header("Cache-Control", "no-cache");
      res.set_content(pages::kDayHtml, "text/html; charset=utf-8");
    } else if (parts.size() == 2 && parts[0] == "api" && parts[1] == "days") {
      std::string json = "{\"days\":[";
      for (const DaySummary& day : archive_.Days())
        json += (json.back() == '[' ? "" : ",") + std::string("{\"day\":") + JsonText(day.day) +
                ",\"seconds\":" + std::to_string(day.secondsRecorded) +
                ",\"secondsLost\":" + std::to_string(day.secondsLost) +
                ",\"secondsPaused\":" + std::to_string(day.secondsPaused) +
                ",\"secondsOff\":" + std::to_string(day.secondsOff) + ",\"losses\":" + std::to_string(day.losses) +
                "}";
      json += "],\"now\":" + NowJson(archive_.Now()) + "}";
      res.set_header("Cache-Control", "no-store");
      res.set_content(json, "application/json");
    } else if (parts.size() == 3 && parts[0] == "api" && parts[1] == "day") {
      if (!names::ParseDayFolderName(parts[2])) return Fail(res, 400, "Not a day: yyyy-mm-dd");
      const std::optional<DayTimeline> timeline = archive_.Timeline(parts[2]);
      if (!timeline) return Fail(res, 404, "No recordings that day");
      std::string json = "{\"day\":" + JsonText(timeline->day) + ",\"startMs\":" + std::to_string(timeline->startMs) +
                         ",\"endMs\":" + std::to_string(timeline->endMs) +
                         ",\"secondsRecorded\":" + std::to_string(timeline->secondsRecorded) +
                         ",\"secondsLost\":" + std::to_string(timeline->secondsLost) +
                         ",\"secondsPaused\":" + std::to_string(timeline->secondsPaused) +
                         ",\"secondsOff\":" + std::to_string(timeline->secondsOff) +
                         ",\"losses\":" + std::to_string(timeline->losses) + ",\"offsets\":[";
      for (const OffsetChange& change : timeline->offsets)
        json += (json.back() == '[' ? "" : ",") + std::string("{\"atMs\":") + std::to_string(change.atMs) +
                ",\"minutes\":" + std::to_string(change.offsetMinutes) + "}";
      json += "],\"stretches\":[";
      for (const Stretch& stretch : timeline->stretches)
        json += (json.back() == '[' ? "" : ",") + std::string("{\"kind\":\"") + KindName(stretch.kind) +
                "\",\"startMs\":" + std::to_string(stretch.startMs) + ",\"endMs\":" + std::to_string(stretch.endMs) +
                ",\"file\":" + JsonText(stretch.file) + ",\"folder\":" + JsonText(stretch.folder) +
                ",\"offsetMs\":" + std::to_string(stretch.fileOffsetMs) + "}";
      json += "],\"now\":" + NowJson(archive_.Now()) + "}";
      res.set_header("Cache-Control", "no-store");
      res.set_content(json, "application/json");
    } else if (parts.size() == 2 && parts[0] == "api" && parts[1] == "now") {
      res.set_header("Cache-Control", "no-store");
      res.set_content(NowJson(archive_.Now()), "application/json");
    } else if (parts.size() == 3 && parts[0] == "audio") {
      struct stat status {};
      auto fd = std::make_shared<Descriptor>(folder_.OpenRecording(parts[1], parts[2], &status));
      if (!fd->Valid()) return Fail(res, 404, "No such recording");
      const LiveStatus now = archive_.Now();
      if (now.writing && now.day == parts[1] && now.file == parts[2]) {
        res.set_header("Cache-Control", "no-store");
      } else {
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_header("Last-Modified", HttpDate(status.st_mtim.tv_sec));
        res.set_header("ETag", "\"" + std::to_string(status.st_size) + "-" + std::to_string(status.st_mtim.tv_sec) +
                                   "." + std::to_string(status.st_mtim.tv_nsec) + "\"");
      }
      res.set_header("Accept-Ranges", "bytes");
      if (!RangeSatisfiable(req, status.st_size)) return Unsatisfiable(res, status.st_size);
      res.set_content_provider(static_cast<std::size_t>(status.st_size), "audio/mpeg",
                               [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 char buffer[65536];
                                 const ssize_t got = pread(fd->Get(), buffer, std::min(length, sizeof buffer),
                                                           static_cast<off_t>(offset));
                                 if (got <= 0) return false;
                                 return sink.write(buffer, static_cast<std::size_t>(got));
                               });
    } else if (parts.size() == 1 && parts[0] == "clip") {
      // Times as quillop-clip reads them; a date is needed here, and an offset in the repeated hour.
      const clip::UserTime from = clip::ParseUserTime(req.get_param_value("from"), std::nullopt);
      const clip::UserTime to = clip::ParseUserTime(req.get_param_value("to"), std::nullopt);
      if (!from.ok) return Fail(res, 400, "FROM " + from.error);
      if (!to.ok) return Fail(res, 400, "TO " + to.error);
      const auto fromMs = static_cast<std::int64_t>(std::llround(from.time * 1000));
      const auto toMs = static_cast<std::int64_t>(std::llround(to.time * 1000));
      if (toMs <= fromMs) return Fail(res, 400, "TO is not after FROM");
      if (toMs - fromMs > options_.maxClipSeconds * 1000)
        return Fail(res, 413, "A clip is at most " + std::to_string(options_.maxClipSeconds / 60) + " minutes long");
      SetThreadIoPriority(kIoprioClassIdle, 0);
      auto plan = std::make_shared<ClipPlan>(archive_.Clip(fromMs, toMs));
      SetThreadIoPriority(kIoprioClassBestEffort, 7);
      if (!plan->result.Ok()) return Fail(res, 404, plan->result.text);
      res.set_header("Content-Disposition",
                     "attachment; filename=\"" + clip::DefaultClipName(from.time, to.time) + "\"");
      res.set_header("Accept-Ranges", "bytes");
      res.set_header("Cache-Control", "private, max-age=3600");
      if (!plan->notes.empty()) {
        std::string notes;
        for (const std::string& note : plan->notes) notes += (notes.empty() ? "" : "; ") + note;
        res.set_header("X-Clip-Notes", notes);
      }
      if (!RangeSatisfiable(req, plan->Bytes())) return Unsatisfiable(res, plan->Bytes());
      // The recording last read stays open between the library's calls for more.
      struct Stream {
        std::shared_ptr<const ClipPlan> plan;
        const clip::Recording* open = nullptr;
        Descriptor fd;
      };
      auto stream = std::make_shared<Stream>(Stream{plan, nullptr, Descriptor()});
      const LogFolder& folder = folder_;
      res.set_content_provider(
          static_cast<std::size_t>(plan->Bytes()), "audio/mpeg",
          [stream, &folder](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            SetThreadIoPriority(kIoprioClassIdle, 0);
            std::uint64_t at = 0;
            for (const clip::Chunk& chunk : stream->plan->chunks) {
              const std::uint64_t chunkEnd = at + chunk.Size();
              if (offset < chunkEnd) {
                const std::uint64_t within = offset - at;
                const std::size_t count = std::min<std::size_t>({length, chunkEnd - offset, 65536});
                std::string buffer(count, '\0');
                if (chunk.source == nullptr) {
                  for (std::size_t i = 0; i < count; ++i)
                    buffer[i] = static_cast<char>(chunk.bytes[(within + i) % chunk.bytes.size()]);
                  return sink.write(buffer.data(), count);
                }
                // Opened by its names under the log folder's descriptor, never by a path.
                if (stream->open != chunk.source) {
                  stream->fd = folder.OpenRecording(chunk.source->dayFolder, chunk.source->file);
                  stream->open = chunk.source;
                }
                const ssize_t got = stream->fd.Valid() ? pread(stream->fd.Get(), buffer.data(), count,
                                                               static_cast<off_t>(chunk.begin + within))
                                                       : -1;
                if (got <= 0) return false;
                return sink.write(buffer.data(), static_cast<std::size_t>(got));
              }
              at = chunkEnd;
            }
            return false;
          },
          [](bool) { SetThreadIoPriority(kIoprioClassBestEffort, 7); });
    } else if (parts.size() == 1 && parts[0] == "metrics") {
      const std::string folder = "{folder=\"" + LabelText(folder_.Path()) + "\"}";
      const LiveStatus now = archive_.Now();
      const std::string today = clip::DayText(clip::LocalDay(static_cast<double>(NowMs()) / 1000.0));
      const std::optional<DayTimeline> timeline = archive_.Timeline(today);
      const std::size_t dayFolders = folder_.Days().size();  // names only: no journal is read
      std::string text;
      auto metric = [&](const char* name, const char* help, const std::string& value) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + folder + " " +
                value + "\n";
      };
      metric("quillop_writing", "1 while a logger is writing a recording into the folder.", now.writing ? "1" : "0");
      metric("quillop_recorded_today_seconds", "Seconds of audio recorded since local midnight.",
             std::to_string(timeline ? timeline->secondsRecorded : 0.0));
      metric("quillop_lost_today_seconds", "Seconds of audio lost since local midnight.",
             std::to_string(timeline ? timeline->secondsLost : 0.0));
      metric("quillop_last_recording_end_timestamp_seconds", "End of the last completed recording (Unix time).",
             std::to_string(static_cast<double>(now.lastCompletedEndMs) / 1000.0));
      metric("quillop_day_folders", "Day folders held.", std::to_string(dayFolders));
      metric("quillop_free_bytes", "Free space of the log folder's volume.", std::to_string(folder_.FreeBytes()));
      res.set_header("Cache-Control", "no-store");
      res.set_content(text, "text/plain; version=0.0.4; charset=utf-8");
    } else {
      Fail(res, 404, "Not found");
    }
  });
}

}  // namespace web
