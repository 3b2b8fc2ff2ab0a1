// quillop-web: a read-only web server over a log folder, for listening back
// from a browser. Loopback only unless a users file is given.
#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/ProgramFolder.h"
#include "storage/FolderPaths.h"
#include "web/LogArchive.h"
#include "web/LogFolder.h"
#include "web/Users.h"
#include "web/WebServer.h"

namespace {

constexpr const char* kUsage =
    "usage: quillop-web [--log FOLDER] [--listen 127.0.0.1:8470] [--users FILE]\n"
    "       quillop-web --hash-password   (reads a password from standard input, prints its hash)\n";

bool IsLoopback(const std::string& host) { return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  std::string log;
  std::string listen = "127.0.0.1:8470";
  std::string usersFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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

  web::WebOptions options;
  const std::size_t colon = listen.rfind(':');
  try {
    if (colon == std::string::npos) throw std::invalid_argument("no port");
    options.host = listen.substr(0, colon);
    if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']')
      options.host = options.host.substr(1, options.host.size() - 2);
    std::size_t used = 0;
    options.port = std::stoi(listen.substr(colon + 1), &used);
    if (used != listen.size() - colon - 1 || options.port < 0 || options.port > 65535 || options.host.empty())
      throw std::invalid_argument("bad port");
  } catch (const std::exception&) {
    std::cerr << "quillop-web: --listen takes HOST:PORT, not " << listen << "\n";
    return 2;
  }

  web::Users users;
  if (!usersFile.empty()) {
    const platform::Result loaded = users.Load(usersFile);
    if (!loaded.Ok()) {
      std::cerr << "quillop-web: " << loaded.text << "\n";
      return 2;
    }
  } else if (!IsLoopback(options.host)) {
    std::cerr << "quillop-web: listening on " << options.host << " needs --users FILE\n";
    return 2;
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

  // SIGINT and SIGTERM end the server through a thread that waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  web::LogArchive archive(folder);
  web::WebServer server(folder, archive, usersFile.empty() ? nullptr : &users, options);
  if (const platform::Result bound = server.Bind(); !bound.Ok()) {
    std::cerr << "quillop-web: " << bound.text << "\n";
    return 1;
  }
  std::cerr << "quillop-web: serving " << folder.Path() << " on http://" << options.host << ":" << server.Port() << "/"
            << std::endl;
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
  });
  server.Run();
  // Run also ends when the listening socket fails; wake the waiting thread then.
  kill(getpid(), SIGTERM);
  stopper.join();
  return 0;
}
