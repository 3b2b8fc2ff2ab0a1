// The table of quillop-web's routes and the server's life.
#include "web/WebServer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace web {
namespace {

// A route: the path's segments ("*" for any one), whether it is answered on the
// event loop (nothing read from disk), and the function that answers it.
struct Route {
  std::vector<std::string_view> pattern;
  bool quick;
  http::Response (*answer)(const routes::Context&, const http::Request&);
};

const std::vector<Route>& Table() {
  static const std::vector<Route> table = {
      {{""}, true, routes::DaysPage},
      {{"app.css"}, true, routes::Style},
      {{"app.js"}, true, routes::Script},
      {{"loudness.js"}, true, routes::LoudnessScript},
      {{"day", "*"}, false, routes::DayPage},
      {{"api", "days"}, false, routes::DaysJson},
      {{"api", "day", "*"}, false, routes::DayJson},
      {{"api", "now"}, false, routes::NowJson},
      {{"api", "loudness"}, false, routes::LoudnessData},
      {{"audio", "*", "*"}, false, routes::Audio},
      {{"clip"}, false, routes::Clip},
      {{"metrics"}, false, routes::Metrics},
  };
  return table;
}

const Route* Find(const http::Request& request) {
  for (const Route& route : Table()) {
    if (route.pattern.size() != request.segments.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < route.pattern.size() && match; ++i)
      match = route.pattern[i] == "*" ? !request.segments[i].empty() : route.pattern[i] == request.segments[i];
    if (match) return &route;
  }
  return nullptr;
}

http::Response Marked(http::Response response) {
  response.Set("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace

WebServer::WebServer(const LogFolder& folder, Catalog& catalog, Users* users, WebOptions options)
    : folder_(folder),
      catalog_(catalog),
      context_{folder_, catalog_, clips_, options.maxClipSeconds},
      options_(options),
      server_(*this, users, options_.limits) {}

WebServer::~WebServer() {
  server_.Stop();
  if (socket_ >= 0) close(socket_);
}

platform::Result WebServer::Bind() { return OpenListening(options_.address, &socket_, &bound_); }

std::optional<http::Response> WebServer::Quick(const http::Request& request) {
  const Route* route = Find(request);
  if (route == nullptr) return Marked(http::Text(404, "Not found"));
  if (!route->quick) return std::nullopt;
  return Marked(route->answer(context_, request));
}

http::Response WebServer::Serve(const http::Request& request) {
  const Route* route = Find(request);
  if (route == nullptr) return Marked(http::Text(404, "Not found"));
  return Marked(route->answer(context_, request));
}

platform::Result WebServer::Run() {
  // Linux I/O priority best-effort 7 (linux/ioprio.h) for every thread started from here on.
  syscall(SYS_ioprio_set, 1, 0, (2 << 13) | 7);
  const int sock = socket_;
  socket_ = -1;  // the server owns it now
  if (platform::Result started = server_.Start(sock); !started.Ok()) return started;
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stop_; });
  lock.unlock();
  server_.Stop();
  return platform::Result::Success();
}

void WebServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
}

}  // namespace web
