// The HTTP server under quillop-web, on libmicrohttpd: a few event loops
// (epoll) that hold every connection, so that a slow or idle client costs a
// connection slot and its few KB, never a thread. Anything that may wait for
// the disk or the CPU runs on a small pool of workers while its connection
// is suspended; the slow password hash has a pool of one of its own; delays
// (a refused login) are timers that resume the connection. Limits: connections
// per client address and in all, request headers (8 KB), 5 s of silence and
// 10 s for a request's line and headers.
// Why libmicrohttpd: an event-driven HTTP/1.1 server with its limits built in
// (connections per address, memory per connection, idle time), suspendable
// connections and sendfile, a plain C API, in Debian, and what systemd's journal
// gateway serves with; Boost.Beast would leave the server itself (keep-alive,
// pipelining, limits, timeouts) to be written here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Result.h"
#include "web/Http.h"
#include "web/LoginThrottle.h"
#include "web/Users.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace web {

struct ServerLimits {
  int perClient = 64;            // connections from one address
  int total = 1000;              // connections in all; past that 503
  int idleSeconds = 5;           // a client silent this long is cut off
  int headerSeconds = 10;        // a request's line and headers arrive within this, or it is cut off
  std::size_t headerBytes = 8192;  // request line and headers; past that 414 or 431
  int loops = 0;                 // event loops; 0: one a core, 2 to 16
  int workers = 4;               // threads for replies that read the disk
  int waiting = 256;             // replies waiting for a worker; past that 503
  int hashWaiting = 32;          // logins waiting for the hash; past that 503
  int refusalDelayMs = 1000;     // before wrong credentials are answered
};

// What the routes are to the server: a quick answer on the event loop, for what
// needs neither disk nor much CPU; else Serve runs on a worker.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::optional<http::Response> Quick(const http::Request& request) = 0;
  virtual http::Response Serve(const http::Request& request) = 0;
};

// A few threads taking jobs from a bounded queue.
class WorkPool {
 public:
  WorkPool(int threads, int waiting);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  // False when the queue is full or the pool stopping.
  bool Post(std::function<void()> job);
  // Runs the jobs being run to their end and drops the rest.
  void Stop();

 private:
  std::size_t waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// Jobs run at a time, by one thread, and a sweep run every quarter second.
class Timers {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Timers(std::function<void()> sweep);
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
  void At(Clock::time_point when, std::function<void()> job);
  void Stop();

 private:
  std::function<void()> sweep_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, std::function<void()>> jobs_;
  std::thread thread_;
  bool stopping_ = false;
};

class HttpServer {
 public:
  // users may be null: then every request is let in.
  HttpServer(Service& service, Users* users, ServerLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves on a bound, listening socket (which it then owns) until Stop().
  platform::Result Start(int listeningSocket);
  void Stop();

  struct Connection;
  struct Exchange;
  struct Reading;

 private:
  friend struct Callbacks;
  friend struct Reading;
  void Begin(Exchange& exchange);
  void Route(Exchange& exchange);
  void Work(Exchange& exchange);
  void Login(Exchange& exchange);
  void Finish(Exchange& exchange, http::Response response);
  // Lets a suspended connection go on (once, whoever comes first).
  void Resume(Exchange& exchange);
  void Suspend(Exchange& exchange);
  // Suspends a reply's connection until `delay` has passed (an endless source
  // with nothing yet); false when the server is stopping (the reply is to end).
  bool Wait(Exchange& exchange, std::chrono::milliseconds delay);
  void Sweep();

  Service& service_;
  Users* users_;
  ServerLimits limits_;
  LoginThrottle throttle_;
  MHD_Daemon* daemon_ = nullptr;
  std::mutex mutex_;  // guards the three that follow
  std::set<Connection*> connections_;
  std::set<Exchange*> suspended_;
  bool stopping_ = false;
  // Last, so that their threads start only once everything they touch is made
  // (the timer's first sweep runs at once and takes mutex_), and stop first.
  WorkPool workers_;
  WorkPool hashing_;
  Timers timers_;
};

}  // namespace web
