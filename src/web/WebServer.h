// quillop-web's HTTP side: the pages, the JSON they read, the recordings and
// clips with byte ranges, and /metrics, over an ArchiveView. Read-only, bounded
// in connections, sizes and time, and behind HTTP Basic credentials when users
// are given.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Result.h"
#include "web/Archive.h"
#include "web/LogFolder.h"
#include "web/Users.h"

namespace httplib {
class Server;
}

namespace web {

struct WebOptions {
  std::string host = "127.0.0.1";
  int port = 8470;             // 0 picks a free port
  int workers = 16;            // connections served at once
  int waiting = 64;            // accepted connections waiting for a worker; past that 503
  int readTimeoutSeconds = 5;  // a client silent this long is cut off
  int headerSeconds = 10;      // a request's line and headers arrive within this, or it is cut off
  std::int64_t maxClipSeconds = std::int64_t{4} * 3600;
  int refusalDelayMs = 1000;  // before answering wrong credentials
};

class WebServer {
 public:
  // users may be null: then every request is let in (loopback only; main checks).
  WebServer(const LogFolder& folder, ArchiveView& archive, Users* users, WebOptions options);
  ~WebServer();
  // Binds the address; the port is known afterwards.
  platform::Result Bind();
  int Port() const { return port_; }
  // Serves until Stop(); runs on the calling thread.
  void Run();
  void Stop();

 private:
  void Routes();
  const LogFolder& folder_;
  ArchiveView& archive_;
  Users* users_;
  WebOptions options_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
};

}  // namespace web
