// Finding a request's route and channel and judging the asker's right to it; the server's life.
#include "web/WebServer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace web {
namespace {

// Whether segments match a pattern; the segment an "@" stands for is the channel's name.
bool Matches(const std::vector<std::string_view>& pattern, const std::vector<std::string>& segments,
             std::string* channel) {
  if (pattern.size() != segments.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == "@") {
      if (segments[i].empty()) return false;
      *channel = segments[i];
    } else if (pattern[i] == "*" ? segments[i].empty() : pattern[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

bool NamesChannel(const routes::Route& route) {
  return std::find(route.pattern.begin(), route.pattern.end(), "@") != route.pattern.end();
}

http::Response Marked(http::Response response) {
  response.Set("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace

WebServer::WebServer(Channels& channels, Users* users, WebOptions options)
    : channels_(channels), users_(users), options_(options), server_(*this, users, options_.limits) {}

WebServer::~WebServer() {
  server_.Stop();
  if (socket_ >= 0) close(socket_);
}

platform::Result WebServer::Bind() { return OpenListening(options_.address, &socket_, &bound_); }

std::optional<http::Response> WebServer::Answer(const http::Request& request, bool quick) {
  const Access access(users_, request.user, request.metricsToken);
  const routes::Site site{channels_, access, options_.maxClipSeconds};
  // A channel's route under /c/NAME/..., or at the root for a server of one channel.
  const std::vector<std::string>& segments = request.segments;
  const bool prefixed = segments.size() >= 2 && segments[0] == "c";
  std::vector<std::string> own;
  for (std::size_t i = 2; prefixed && i < segments.size(); ++i) own.push_back(segments[i]);
  if (prefixed && own.empty()) own.emplace_back();  // /c/NAME is /c/NAME/
  const std::shared_ptr<Channel> only = prefixed ? nullptr : channels_.Only();

  for (const routes::Route& route : routes::Table()) {
    std::string name;
    std::shared_ptr<Channel> channel;
    if (route.channel != nullptr && !NamesChannel(route)) {
      if (prefixed ? !Matches(route.pattern, own, &name) : only == nullptr || !Matches(route.pattern, segments, &name))
        continue;
      if (prefixed) name = segments[1];
    } else if (prefixed || !Matches(route.pattern, segments, &name)) {
      continue;
    }
    if (route.site != nullptr) {
      if (route.everyChannel ? !access.MayEvery() : access.MetricsOnly()) break;
      if (quick && !route.quick) return std::nullopt;
      return route.site(site, request);
    }
    // A channel's route: a channel not served and one the asker may not use look the same.
    if (!access.May(name.empty() ? only->name : name)) break;
    channel = name.empty() ? only : channels_.Find(name, !quick);
    if (channel == nullptr && quick && !name.empty() && IsChannelName(name)) return std::nullopt;  // may be new
    if (channel == nullptr) break;
    if (quick && !route.quick) return std::nullopt;
    http::Request inner = request;
    if (prefixed) inner.segments = own;
    const routes::Context context{channel->folder, channel->catalog, channel->clips, options_.maxClipSeconds,
                                  channel->name,   site,             channel->seals};
    return route.channel(context, prefixed ? inner : request);
  }
  return http::Text(404, "Not found");
}

std::optional<http::Response> WebServer::Quick(const http::Request& request) {
  std::optional<http::Response> answer = Answer(request, true);
  if (answer) return Marked(std::move(*answer));
  return std::nullopt;
}

http::Response WebServer::Serve(const http::Request& request) {
  std::optional<http::Response> answer = Answer(request, false);
  return Marked(answer ? std::move(*answer) : http::Text(404, "Not found"));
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
