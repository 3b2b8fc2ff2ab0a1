// quillop-web: a read-only web server over the log folders of one or many
// channels, for listening back from a browser. Loopback only unless a users
// file is given.
#include <malloc.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ProgramFolder.h"
#include "storage/FolderPaths.h"
#include "web/Listen.h"
#include "web/Channels.h"
#include "web/Users.h"
#include "web/WebServer.h"
#include "web/routes/Routes.h"

namespace {

// Reads the arguments, settles the listening address, users and channels, and then runs one
// WebServer until SIGINT or SIGTERM. The order matters: the stop signals are blocked before the
// server and the stopper thread exist, and the users are loaded before the address is judged. The
// channels are complete before the server is built on them, and binding comes before the message
// that names the address. Arguments and settings that can't be used mostly end with status 2,
// later failures with 1.
constexpr const char* kUsage =
    "usage: quillop-web [--log FOLDER | --channel NAME=FOLDER... | --channels DIR]\n"
    "                   [--listen HOST:PORT] [--users FILE] [--metrics-token FILE] [--spots DIR]\n"
    "       quillop-web --hash-password   (reads a password from standard input, prints its hash)\n"
    "       quillop-web --help\n"
    "  --log FOLDER      one logger's log folder (default: audiolog beside the program)\n"
    "  --channel NAME=FOLDER  a channel (repeatable): NAME letters, digits, - and _;\n"
    "                    FOLDER as --log reads it; served under /c/NAME/\n"
    "  --channels DIR    every folder of DIR holding an audiolog folder is a channel of\n"
    "                    its name (/var/lib/quillop/NAME); new ones are picked up\n"
    "  --listen HOST:PORT  where to listen (default 127.0.0.1:8470; [::1]:8470 for IPv6);\n"
    "                    an address other than loopback needs --users\n"
    "  --users FILE      lines of name:hash or name:hash:CHANNEL,CHANNEL (hashes from\n"
    "                    --hash-password); every request then needs HTTP Basic credentials\n"
    "  --metrics-token FILE  a file holding a token that lets a scraper read /metrics\n"
    "                    (Authorization: Bearer TOKEN) and nothing else\n"
    "  --spots DIR       the station's spots (audio files): the day page's \"Find a spot\"\n"
    "                    searches a channel's fingerprints for one of them\n";

// Room for the connections the server allows (each is a descriptor, and a reply's file another).
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // Only the soft limit is raised, to 8192 or to the hard limit if that is lower: with 1024 soft
  // and 4096 hard it becomes 4096. A soft limit already higher is left alone, and a failure here
  // does not stop the start.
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
  std::string channelsDir;
  std::string tokenFile;
  std::string spotsDir;
  std::vector<std::pair<std::string, std::string>> named;  // --channel NAME=FOLDER
  // Repeating an option replaces its earlier value, except for --channel, which adds one. An
  // option that comes last without its value falls through to the unknown argument message.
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
      // Wiped before the result is looked at, so that the failing path does it too; sodium_memzero
      // is used because a compiler may drop a plain overwrite of memory that is not read again.
      sodium_memzero(password.data(), password.size());
      if (!hash) {
        std::cerr << "quillop-web: could not hash the password\n";
        return 1;
      }
      std::cout << *hash << "\n";
      return 0;
    }
    if (arg == "--channel" && i + 1 < argc) {
      const std::string value = argv[++i];
      // The first equals sign splits, so a folder may hold more of them: fm=/a=b gives fm and
      // /a=b. Only an empty folder is refused here; the name goes to channels.Add as it stands.
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals + 1 == value.size()) {
        std::cerr << "quillop-web: --channel takes NAME=FOLDER, not " << value << "\n";
        return 2;
      }
      named.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if ((arg == "--log" || arg == "--listen" || arg == "--users" || arg == "--channels" ||
                arg == "--metrics-token" || arg == "--spots") &&
               i + 1 < argc) {
      (arg == "--log"        ? log
       : arg == "--listen"   ? listen
       : arg == "--users"    ? usersFile
       : arg == "--channels" ? channelsDir
       : arg == "--spots"    ? spotsDir
                             : tokenFile) = argv[++i];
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
  // Threads inherit this mask, so it has to be set before any are started. A thread with these
  // signals unblocked could receive one, and its default action would end the process without
  // server.Stop().
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  if (!spotsDir.empty()) {
    struct stat status {};
    if (stat(spotsDir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      std::cerr << "quillop-web: --spots " << spotsDir << " is no folder\n";
      return 2;
    }
    web::routes::SetSpotFolder(spotsDir);
  }

  std::string host;
  int port = 0;
  // The last colon is the one before the port, as an IPv6 host has its own: [::1]:8470 splits into
  // [::1] and 8470, and the brackets are then taken off.
  const std::size_t colon = listen.rfind(':');
  try {
    if (colon == std::string::npos) throw std::invalid_argument("no port");
    host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::size_t used = 0;
    // stoi throws when there is no number or it doesn't fit an int, but stops quietly at other
    // characters: for 80x it uses 2 of 3, which the next test refuses. Port 0 passes and lets the
    // system choose, so the serving message prints server.Bound().
    port = std::stoi(listen.substr(colon + 1), &used);
    if (used != listen.size() - colon - 1 || port < 0 || port > 65535 || host.empty())
      throw std::invalid_argument("bad port");
  } catch (const std::exception&) {
    std::cerr << "quillop-web: --listen takes HOST:PORT, not " << listen << "\n";
    return 2;
  }
  // A successful resolve must leave at least one entry, since the first is taken without a check
  // when the server is set up. The loopback test covers all of them, so a name that also resolves
  // to an outside address is refused.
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

  if (!log.empty() && (!named.empty() || !channelsDir.empty())) {
    std::cerr << "quillop-web: --log serves one folder; give each channel as --channel NAME=FOLDER instead\n";
    return 2;
  }
  if (!tokenFile.empty()) {
    std::ifstream file(tokenFile);
    std::string token;
    std::getline(file, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    // A last line without a newline still reads well, so this catches a file that did not open or
    // has nothing in it. A blank first line reads as an empty token and is refused by the length
    // test below.
    if (!file && token.empty()) {
      std::cerr << "quillop-web: Can't read the metrics token file " << tokenFile << "\n";
      return 2;
    }
    if (token.size() < 16) {
      std::cerr << "quillop-web: the metrics token in " << tokenFile << " is shorter than 16 characters\n";
      return 2;
    }
    users.SetMetricsToken(token);
    sodium_memzero(token.data(), token.size());
  }

  web::Channels channels;
  // Taken before the default channel is added to the list, which is never empty afterwards. Later
  // messages use it to leave out a channel name the user did not give.
  const bool oneFolder = named.empty() && channelsDir.empty();
  if (oneFolder) {
    if (log.empty()) log = platform::ProgramFolder() + "/audiolog";
    // One channel, named after its folder ("fm" for /var/lib/quillop/fm) where that is a channel name.
    const LogFolderChoice chosen = LogFolderFromArgument(log);
    std::string name = "main";
    if (chosen.Ok()) {
      // Relies on the chosen folder ending in /audiolog/: from /var/lib/quillop/fm/audiolog/ this
      // leaves /var/lib/quillop/fm, whose last part is fm.
      const std::string parent = chosen.logFolder.substr(0, chosen.logFolder.size() - std::string("/audiolog/").size());
      const std::string last = parent.substr(parent.rfind('/') + 1);
      if (web::IsChannelName(last)) name = last;
    }
    // The argument is passed on as given, even when the choice above failed; channels.Add then
    // reports what is wrong with it.
    named.emplace_back(name, log);
  }
  for (const auto& [name, folder] : named)
    if (const platform::Result added = channels.Add(name, folder); !added.Ok()) {
      std::cerr << "quillop-web: " << (oneFolder ? "" : "--channel " + name + ": ") << added.text << "\n";
      return added.code == 2 ? 2 : 1;
    }
  if (!channelsDir.empty())
    if (const platform::Result watched = channels.Watch(channelsDir); !watched.Ok()) {
      std::cerr << "quillop-web: " << watched.text << "\n";
      return 1;
    }
  for (const std::string& warning : channels.TakeWarnings()) std::cerr << "quillop-web: warning: " << warning << "\n";
  for (const std::shared_ptr<web::Channel>& channel : channels.All())
    if (channel->folder.Days().empty())
      std::cerr << "quillop-web: warning: " << channel->folder.Path()
                << " holds no day folders yet; is it the logger's log folder (--log)?" << std::endl;
  // Skipped with --channels, where a channel missing now may still appear while the server runs.
  if (channelsDir.empty())
    for (const std::string& name : users.NamedChannels())
      if (channels.Find(name) == nullptr)
        std::cerr << "quillop-web: warning: the users file names a channel " << name << " that is not served\n";

  // A browser that closes its connection during a reply would otherwise end the whole process;
  // ignored, the signal turns into a failed write.
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  // A dozen threads that allocate little: two heaps give freed memory back
  // better than one per thread (measured: 34 MB against 48 MB after twenty
  // four-hour clips; see bench/RESULTS.md).
  mallopt(M_ARENA_MAX, 2);

  web::WebOptions options;
  options.address = addresses.front();
  web::WebServer server(channels, usersFile.empty() ? nullptr : &users, options);
  if (const platform::Result bound = server.Bind(); !bound.Ok()) {
    std::cerr << "quillop-web: " << bound.text << "\n";
    return 1;
  }
  std::string served;
  for (const std::shared_ptr<web::Channel>& channel : channels.All())
    served += oneFolder ? channel->folder.Path()
                        : (served.empty() ? "" : ", ") + channel->name + " (" + channel->folder.Path() + ")";
  if (!channelsDir.empty()) served += (served.empty() ? "" : ", ") + std::string("the channels of ") + channelsDir;
  std::cerr << "quillop-web: serving " << served << " on http://" << web::AddressText(server.Bound()) << "/"
            << std::endl;
  // Takes a signal that is already pending as well as a later one. When Run has failed, Stop is
  // called after Run has returned, so it must allow that.
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
  });
  const platform::Result ran = server.Run();
  if (!ran.Ok()) std::cerr << "quillop-web: " << ran.text << "\n";
  // Run also ends when the server could not start; wake the waiting thread then.
  kill(getpid(), SIGTERM);
  // Needed before returning, as destroying a thread that was not joined terminates the program,
  // and the thread uses locals of main. If a signal had already ended the server, the extra
  // SIGTERM just stays blocked.
  stopper.join();
  return ran.Ok() ? 0 : 1;
}
