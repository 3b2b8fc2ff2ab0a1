// quillop-web: a read-only web server over a log folder, for listening back
// from a browser. Loopback only unless a users file is given.
#include <malloc.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/ProgramFolder.h"
#include "storage/FolderPaths.h"
#include "web/Listen.h"
#include "web/FolderCatalog.h"
#include "web/LogFolder.h"
#include "web/Users.h"
#include "web/WebServer.h"

namespace {

constexpr const char* kUsage =
    "usage: quillop-web [--log FOLDER] [--listen HOST:PORT] [--users FILE]\n"
    "       quillop-web --hash-password   (reads a password from standard input, prints its hash)\n"
    "       quillop-web --help\n"
    "  --log FOLDER      the logger's log folder (default: audiolog beside the program)\n"
    "  --listen HOST:PORT  where to listen (default 127.0.0.1:8470; [::1]:8470 for IPv6);\n"
    "                    an address other than loopback needs --users\n"
    "  --users FILE      lines of name:hash (hashes from --hash-password); every request\n"
    "                    then needs HTTP Basic credentials\n";

// Room for the connections the server allows (each is a descriptor, and a reply's file another).
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(limit.rlim_max, 8192);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string log;
  std::string listen = "127.0.0.1:8470";
  std::string usersFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--hash-password") {
      std::string password;
      std::getline(std::cin, password);
      const std::optional<std::string> hash = web::HashPassword(password);
      sodium_memzero(password.data(), password.size());
      if (!hash) {
        std::cerr << "quillop-web: could not hash the password\n";
        return 1;
      }
      std::cout << *hash << "\n";
      return 0;
    }
    if ((arg == "--log" || arg == "--listen" || arg == "--users") && i + 1 < argc) {
      (arg == "--log" ? log : arg == "--listen" ? listen : usersFile) = argv[++i];
    } else {
      std::cerr << "quillop-web: unknown argument " << arg << "\n" << kUsage;
      return 2;
    }
  }

  // SIGINT and SIGTERM end the server through a thread that waits for them,
  // held from here on, so that one sent while the server starts ends it once it runs.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string host;
  int port = 0;
  const std::size_t colon = listen.rfind(':');
  try {
    if (colon == std::string::npos) throw std::invalid_argument("no port");
    host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::size_t used = 0;
    port = std::stoi(listen.substr(colon + 1), &used);
    if (used != listen.size() - colon - 1 || port < 0 || port > 65535 || host.empty())
      throw std::invalid_argument("bad port");
  } catch (const std::exception&) {
    std::cerr << "quillop-web: --listen takes HOST:PORT, not " << listen << "\n";
    return 2;
  }
  std::vector<web::ListenAddress> addresses;
  if (const platform::Result resolved = web::ResolveListen(host, port, &addresses); !resolved.Ok()) {
    std::cerr << "quillop-web: " << resolved.text << "\n";
    return 2;
  }

  web::Users users;
  if (!usersFile.empty()) {
    const platform::Result loaded = users.Load(usersFile);
    if (!loaded.Ok()) {
      std::cerr << "quillop-web: " << loaded.text << "\n";
      return 2;
    }
  } else {
    // Judged by what the name resolves to, not by how it is written.
    for (const web::ListenAddress& address : addresses)
      if (!web::IsLoopback(address)) {
        std::cerr << "quillop-web: listening on " << host << " (" << web::AddressText(address)
                  << ") opens the recordings to the network and needs --users FILE\n";
        return 2;
      }
  }

  if (log.empty()) log = platform::ProgramFolder() + "/audiolog";
  // FOLDER means what quillop's /log FOLDER means: its audiolog folder.
  const LogFolderChoice chosen = LogFolderFromArgument(log);
  if (!chosen.Ok()) {
    std::cerr << "quillop-web: Can't open log folder: " << chosen.problem << "\n";
    return 1;
  }
  web::LogFolder folder;
  if (const platform::Result opened = folder.Open(chosen.logFolder.substr(0, chosen.logFolder.size() - 1));
      !opened.Ok()) {
    std::cerr << "quillop-web: " << opened.text << "\n";
    return 1;
  }
  if (folder.Days().empty())
    std::cerr << "quillop-web: warning: " << folder.Path()
              << " holds no day folders yet; is it the logger's log folder (--log)?" << std::endl;

  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  // A dozen threads that allocate little: two heaps give freed memory back
  // better than one per thread (measured: 34 MB against 48 MB after twenty
  // four-hour clips; see bench/RESULTS.md).
  mallopt(M_ARENA_MAX, 2);

  web::FolderCatalog catalog(folder);
  web::WebOptions options;
  options.address = addresses.front();
  web::WebServer server(folder, catalog, usersFile.empty() ? nullptr : &users, options);
  if (const platform::Result bound = server.Bind(); !bound.Ok()) {
    std::cerr << "quillop-web: " << bound.text << "\n";
    return 1;
  }
  std::cerr << "quillop-web: serving " << folder.Path() << " on http://" << web::AddressText(server.Bound()) << "/"
            << std::endl;
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
  });
  const platform::Result ran = server.Run();
  if (!ran.Ok()) std::cerr << "quillop-web: " << ran.text << "\n";
  // Run also ends when the server could not start; wake the waiting thread then.
  kill(getpid(), SIGTERM);
  stopper.join();
  return ran.Ok() ? 0 : 1;
}
