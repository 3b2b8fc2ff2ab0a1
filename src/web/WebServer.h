// quillop-web's HTTP side: the pages, the JSON they read, the recordings and
// clips with byte ranges, and /metrics, over a Catalog. Read-only, bounded
// in connections, sizes and time, and behind HTTP Basic credentials when users
// are given. The table of routes is here; each route is in web/routes/, the
// connections in HttpServer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Result.h"
#include "web/Catalog.h"
#include "web/HttpServer.h"
#include "web/Listen.h"
#include "web/LogFolder.h"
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
  WebServer(const LogFolder& folder, Catalog& catalog, Users* users, WebOptions options);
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
  const LogFolder& folder_;
  Catalog& catalog_;
  routes::RecentClips clips_;
  routes::Context context_;
  WebOptions options_;
  HttpServer server_;
  int socket_ = -1;
  ListenAddress bound_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

}  // namespace web
