// quillop-web's HTTP side: the pages, the JSON they read, the recordings and
// clips with byte ranges, and /metrics, over the channels served. Read-only,
// bounded in connections, sizes and time, and behind HTTP Basic credentials
// when users are given. Finding a request's route and channel, and whether the
// asker may use it, is here, in one place for every route; the routes are in
// web/routes/ (their table in Table.cpp), the connections in HttpServer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Result.h"
#include "web/Channels.h"
#include "web/HttpServer.h"
#include "web/Listen.h"
#include "web/Users.h"
#include "web/routes/Routes.h"

namespace web {

struct WebOptions {
  ListenAddress address;  // resolved by the caller
  ServerLimits limits;
  std::int64_t maxClipSeconds = std::int64_t{4} * 3600;
};

class WebServer : public Service {
 public:
  // users may be null: then every request is let in (loopback only; main checks).
  WebServer(Channels& channels, Users* users, WebOptions options);
  ~WebServer() override;
  // Binds the address; the port is known afterwards.
  platform::Result Bind();
  int Port() const { return PortOf(bound_); }
  const ListenAddress& Bound() const { return bound_; }
  // Serves until Stop(); returns on the calling thread then.
  platform::Result Run();
  void Stop();

  std::optional<http::Response> Quick(const http::Request& request) override;
  http::Response Serve(const http::Request& request) override;

 private:
  // The answer of the request's route, or nothing when it must wait for a
  // worker (a quick look found it is not quick, or needs the disk to find its channel).
  std::optional<http::Response> Answer(const http::Request& request, bool quick);
  Channels& channels_;
  Users* users_;
  WebOptions options_;
  HttpServer server_;
  int socket_ = -1;
  ListenAddress bound_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

}  // namespace web
