// quillop-web's connections on libmicrohttpd: a request's way from its headers
// through the limits, the credentials and the routes to its reply.
#include "web/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace web {

struct HttpServer::Connection {
  MHD_Connection* mhd = nullptr;
  int fd = -1;
  std::string client;
  std::optional<Timers::Clock::time_point> deadline;  // for the next request's line and headers
};

struct HttpServer::Exchange {
  MHD_Connection* mhd = nullptr;
  Connection* connection = nullptr;
  http::Request request;
  std::size_t headerBytes = 0;
  std::optional<http::Response> response;  // set before the connection is resumed
  bool begun = false;
  bool suspended = false;  // guarded by the server's mutex
};

// ---- pools and timers ----

WorkPool::WorkPool(int threads, int waiting) : waiting_(static_cast<std::size_t>(waiting)) {
  for (int i = 0; i < threads; ++i)
    threads_.emplace_back([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
          if (stopping_) return;
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    });
}

WorkPool::~WorkPool() { Stop(); }

bool WorkPool::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || jobs_.size() >= waiting_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

Timers::Timers(std::function<void()> sweep) : sweep_(std::move(sweep)) {
  thread_ = std::thread([this] {
    Clock::time_point nextSweep = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const Clock::time_point now = Clock::now();
      if (now >= nextSweep) {
        lock.unlock();
        sweep_();
        lock.lock();
        nextSweep = now + std::chrono::milliseconds(250);
        continue;
      }
      if (!jobs_.empty() && jobs_.begin()->first <= now) {
        std::function<void()> job = std::move(jobs_.begin()->second);
        jobs_.erase(jobs_.begin());
        lock.unlock();
        job();
        lock.lock();
        continue;
      }
      const Clock::time_point until = jobs_.empty() ? nextSweep : std::min(nextSweep, jobs_.begin()->first);
      wake_.wait_until(lock, until);
    }
  });
}

Timers::~Timers() { Stop(); }

void Timers::At(Clock::time_point when, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.emplace(when, std::move(job));
  }
  wake_.notify_one();
}

void Timers::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// ---- the library's callbacks ----

namespace {

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address == nullptr) return "?";
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
  }
  return text;
}

http::Response Closing(http::Response response) {
  response.close = true;
  return response;
}

http::Response Busy(const std::string& why) {
  http::Response response = http::Text(503, "Busy: " + why);
  response.Set("Retry-After", "5");
  return Closing(std::move(response));
}

http::Response Refusal() {
  http::Response response = http::Text(401, "Credentials needed");
  response.Set("WWW-Authenticate", "Basic realm=\"quillop\", charset=\"UTF-8\"");
  return response;
}

}  // namespace

// A reply's source as the library's reader sees it, with what an endless one
// needs to wait: its connection is suspended and resumed by a timer.
struct HttpServer::Reading {
  std::shared_ptr<http::Source> source;
  HttpServer* server = nullptr;
  Exchange* exchange = nullptr;

  static ssize_t Read(void* cls, std::uint64_t pos, char* buffer, std::size_t max) {
    auto& reading = *static_cast<Reading*>(cls);
    const long got = reading.source->Read(static_cast<std::int64_t>(pos), buffer, max);
    if (got > 0) return static_cast<ssize_t>(got);
    if (reading.source->Length() != http::Source::kEndless || reading.exchange == nullptr)
      return MHD_CONTENT_READER_END_WITH_ERROR;
    if (got == http::Source::kEnd) return MHD_CONTENT_READER_END_OF_STREAM;
    if (got != http::Source::kNotYet) return MHD_CONTENT_READER_END_WITH_ERROR;
    // A server that stops ends the stream: no connection may stay suspended then.
    if (!reading.server->Wait(*reading.exchange, std::chrono::milliseconds(http::Source::kPollMs)))
      return MHD_CONTENT_READER_END_OF_STREAM;
    return 0;
  }
  static void Free(void* cls) { delete static_cast<Reading*>(cls); }
};

namespace {

MHD_Result Queue(MHD_Connection* connection, http::Response& response, HttpServer::Reading reading) {
  MHD_Response* reply = nullptr;
  if (response.file.Valid()) {
    reply = MHD_create_response_from_fd_at_offset64(static_cast<std::uint64_t>(response.fileLength),
                                                    response.file.Release(),
                                                    static_cast<std::uint64_t>(response.fileOffset));
  } else if (response.source != nullptr) {
    constexpr std::size_t kBlock = std::size_t{32} * 1024;  // what a read of a clip or multipart body holds at most
    const std::int64_t length = response.source->Length();
    reading.source = response.source;
    reply = MHD_create_response_from_callback(
        length == http::Source::kEndless ? MHD_SIZE_UNKNOWN : static_cast<std::uint64_t>(length), kBlock,
        &HttpServer::Reading::Read, new HttpServer::Reading(std::move(reading)), &HttpServer::Reading::Free);
  } else {
    reply = MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  if (reply == nullptr) return MHD_NO;
  for (const auto& [name, value] : response.headers) MHD_add_response_header(reply, name.c_str(), value.c_str());
  if (response.close) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
  MHD_destroy_response(reply);
  return queued;
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& headers = static_cast<http::Request*>(cls)->headers;
  std::string& held = headers[key];
  // Repeated fields join as one list (RFC 9110, section 5.3).
  held = held.empty() ? std::string(value != nullptr ? value : "") : held + ", " + (value != nullptr ? value : "");
  return MHD_YES;
}

struct QueryParts {
  http::Request* request;
  bool malformed = false;
};

MHD_Result CollectQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& parts = *static_cast<QueryParts*>(cls);
  const std::optional<std::string> name = http::Unescape(key, true);
  const std::optional<std::string> text = http::Unescape(value != nullptr ? value : "", true);
  if (!name || !text) {
    parts.malformed = true;
    return MHD_NO;
  }
  parts.request->query.emplace(*name, *text);
  return MHD_YES;
}

// The path and query are decoded by the routes' layer, which sees the escapes as sent.
std::size_t KeepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

}  // namespace

struct Callbacks {
  static HttpServer::Connection* ConnectionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<HttpServer::Connection*>(info->socket_context) : nullptr;
  }

  static void Notify(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* own = new HttpServer::Connection;
      own->mhd = connection;
      if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
        own->fd = info->connect_fd;
      if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
        own->client = AddressText(info->client_addr);
      own->deadline = Timers::Clock::now() + std::chrono::seconds(server.limits_.headerSeconds);
      std::lock_guard lock(server.mutex_);
      server.connections_.insert(own);
      *context = own;
    } else if (*context != nullptr) {
      auto* own = static_cast<HttpServer::Connection*>(*context);
      {
        // Before the library closes the socket: the sweep never touches it after this.
        std::lock_guard lock(server.mutex_);
        server.connections_.erase(own);
      }
      delete own;
      *context = nullptr;
    }
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char*, std::size_t* uploadSize, void** requestContext) {
    auto& server = *static_cast<HttpServer*>(cls);
    auto* exchange = static_cast<HttpServer::Exchange*>(*requestContext);
    if (exchange == nullptr) {
      // The line and headers are in.
      exchange = new HttpServer::Exchange;
      *requestContext = exchange;
      exchange->mhd = connection;
      exchange->connection = ConnectionOf(connection);
      if (exchange->connection != nullptr) {
        std::lock_guard lock(server.mutex_);
        exchange->connection->deadline.reset();
        exchange->request.client = exchange->connection->client;
      }
      exchange->request.method = method;
      exchange->request.target = url;
      MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &exchange->request);
      QueryParts query{&exchange->request};
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectQuery, &query);
      if (query.malformed) exchange->response = Closing(http::Text(400, "Bad query"));
      if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE))
        exchange->headerBytes = info->header_size;
      // A request with a body (none is taken here) is refused at once, and its connection closed.
      if (!exchange->response && exchange->request.method != "GET" && exchange->request.method != "HEAD") {
        http::Response refused = Closing(http::Text(405, "Read-only"));
        refused.Set("Allow", "GET, HEAD");
        return Queue(connection, refused, {});
      }
      // The library keeps a connection open only for a reply queued, or a suspension
      // begun, after this first call: the request is taken up on the next.
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      *uploadSize = 0;
      return MHD_YES;
    }
    if (!exchange->begun) {
      exchange->begun = true;
      if (!exchange->response) server.Begin(*exchange);
    }
    if (!exchange->response) return MHD_YES;  // suspended until its reply is made
    return Queue(connection, *exchange->response, {nullptr, &server, exchange});
  }

  static void Completed(void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode) {
    auto& server = *static_cast<HttpServer*>(cls);
    delete static_cast<HttpServer::Exchange*>(*requestContext);
    *requestContext = nullptr;
    // The next request on this connection has its own time for its headers.
    if (HttpServer::Connection* own = ConnectionOf(connection)) {
      std::lock_guard lock(server.mutex_);
      own->deadline = Timers::Clock::now() + std::chrono::seconds(server.limits_.headerSeconds);
    }
  }
};

// ---- the server ----

HttpServer::HttpServer(Service& service, Users* users, ServerLimits limits)
    : service_(service),
      users_(users),
      limits_(limits),
      throttle_(std::chrono::milliseconds(limits.refusalDelayMs)),
      workers_(limits.workers, limits.waiting),
      hashing_(1, limits.hashWaiting),
      timers_([this] { Sweep(); }) {}

HttpServer::~HttpServer() { Stop(); }

platform::Result HttpServer::Start(int listeningSocket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(listeningSocket, reinterpret_cast<sockaddr*>(&address), &length);
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
  // A connection stays on the loop that accepted it: one loop a core keeps kept-alive
  // downloads from sharing a thread while cores are idle.
  const unsigned loops = limits_.loops > 0 ? static_cast<unsigned>(limits_.loops)
                                           : std::clamp(std::thread::hardware_concurrency(), 2U, 16U);
  // Each connection's memory: its request line and headers, and its reply's head.
  constexpr std::size_t kConnectionMemory = std::size_t{16} * 1024;
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Callbacks::Access, this, MHD_OPTION_LISTEN_SOCKET, listeningSocket,
      MHD_OPTION_THREAD_POOL_SIZE, loops, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(limits_.total + 64), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned>(limits_.perClient), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(limits_.idleSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::Notify, this, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::Completed,
      this, MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes, nullptr, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    close(listeningSocket);
    return platform::Result::Failure(1, "The HTTP server could not start");
  }
  return platform::Result::Success();
}

void HttpServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  timers_.Stop();
  hashing_.Stop();
  workers_.Stop();
  // The library must not be stopped with a connection suspended: answer them all.
  std::vector<Exchange*> left;
  {
    std::lock_guard lock(mutex_);
    left.assign(suspended_.begin(), suspended_.end());
  }
  for (Exchange* exchange : left) Finish(*exchange, Busy("stopping"));
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

void HttpServer::Suspend(Exchange& exchange) {
  {
    std::lock_guard lock(mutex_);
    if (exchange.suspended) return;
    exchange.suspended = true;
    suspended_.insert(&exchange);
  }
  MHD_suspend_connection(exchange.mhd);
}

bool HttpServer::Wait(Exchange& exchange, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    exchange.suspended = true;
    suspended_.insert(&exchange);
  }
  MHD_suspend_connection(exchange.mhd);
  timers_.At(Timers::Clock::now() + delay, [this, &exchange] {
    Resume(exchange);
  });
  return true;
}

void HttpServer::Finish(Exchange& exchange, http::Response response) {
  exchange.response = std::move(response);
  Resume(exchange);
}

void HttpServer::Resume(Exchange& exchange) {
  bool resume = false;
  {
    std::lock_guard lock(mutex_);
    resume = exchange.suspended;
    exchange.suspended = false;
    suspended_.erase(&exchange);
  }
  if (resume) MHD_resume_connection(exchange.mhd);
}

void HttpServer::Begin(Exchange& exchange) {
  http::Request& request = exchange.request;
  std::size_t connections = 0;
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    connections = connections_.size();
    stopping = stopping_;
  }
  if (stopping) return Finish(exchange, Busy("stopping"));
  if (connections > static_cast<std::size_t>(limits_.total)) return Finish(exchange, Busy("too many connections"));
  if (request.target.size() > limits_.headerBytes) return Finish(exchange, Closing(http::Text(414, "URI too long")));
  if (exchange.headerBytes > limits_.headerBytes)
    return Finish(exchange, Closing(http::Text(431, "Request headers too large")));
  // Only plain names are ever looked up; an escaped separator or a NUL never names anything here.
  std::string lower = request.target;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool bad = request.target.empty() || request.target[0] != '/' || lower.find("%2f") != std::string::npos ||
             lower.find("%5c") != std::string::npos || lower.find("%00") != std::string::npos;
  for (std::size_t at = 1; !bad && at <= request.target.size();) {
    const std::size_t slash = std::min(request.target.find('/', at), request.target.size());
    const std::optional<std::string> segment = http::Unescape(request.target.substr(at, slash - at), false);
    bad = !segment || segment->find('\\') != std::string::npos || segment->find('\0') != std::string::npos;
    if (segment) request.segments.push_back(*segment);
    at = slash + 1;
  }
  if (bad) return Finish(exchange, Closing(http::Text(400, "Bad path")));

  if (users_ == nullptr) return Route(exchange);
  const std::string authorization = request.Header("Authorization");
  switch (users_->Precheck(authorization, &request.user)) {
    case Users::Check::Known:
      return Route(exchange);
    case Users::Check::MetricsToken:
      request.metricsToken = true;
      return Route(exchange);
    case Users::Check::Unusable:
      Suspend(exchange);
      return timers_.At(Timers::Clock::now() + std::chrono::milliseconds(limits_.refusalDelayMs),
                        [this, &exchange] { Finish(exchange, Refusal()); });
    case Users::Check::NeedsHash:
      Suspend(exchange);
      return throttle_.Enter(request.client, [this, &exchange](Timers::Clock::time_point at) {
        timers_.At(at, [this, &exchange] {
          if (hashing_.Post([this, &exchange] { Login(exchange); })) return;
          throttle_.Leave(exchange.request.client);
          Finish(exchange, Busy("too many logins at once"));
        });
      });
  }
}

void HttpServer::Login(Exchange& exchange) {
  std::string user;
  const std::string client = exchange.request.client;
  if (users_->Verify(exchange.request.Header("Authorization"), &user)) {
    exchange.request.user = user;
    throttle_.Succeeded(client);
    throttle_.Leave(client);
    return Route(exchange);
  }
  const Timers::Clock::time_point answer = throttle_.Failed(client, user);
  timers_.At(answer, [this, &exchange] { Finish(exchange, Refusal()); });
  throttle_.Leave(client);
}

void HttpServer::Route(Exchange& exchange) {
  if (std::optional<http::Response> quick = service_.Quick(exchange.request)) return Finish(exchange, std::move(*quick));
  Suspend(exchange);
  if (!workers_.Post([this, &exchange] { Work(exchange); })) Finish(exchange, Busy("too many requests at once"));
}

void HttpServer::Work(Exchange& exchange) { Finish(exchange, service_.Serve(exchange.request)); }

void HttpServer::Sweep() {
  const Timers::Clock::time_point now = Timers::Clock::now();
  std::lock_guard lock(mutex_);
  for (Connection* connection : connections_)
    if (connection->deadline && now >= *connection->deadline) {
      // Its headers took too long: the library sees the end of the stream and closes it.
      ::shutdown(connection->fd, SHUT_RDWR);
      connection->deadline.reset();
    }
}

}  // namespace web
