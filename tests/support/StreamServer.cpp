// The stream servers of the tests: see StreamServer.h.
#include "StreamServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "Spawn.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kSourcePassword = "source-secret";
constexpr const char* kAdmin = "admin:admin-secret";

std::string Base64(const std::string& text) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int value = 0;
  int bits = -6;
  for (const unsigned char c : text) {
    value = (value << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(digits[(value >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(digits[((value << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

// One GET over HTTP/1.0: the whole answer, headers and body, read for at most a
// second (a stream's mount would never end).
std::string Get(int port, const std::string& path, const std::string& credentials) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (!credentials.empty()) request += "Authorization: Basic " + Base64(credentials) + "\r\n";
    request += "\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      const auto until = std::chrono::steady_clock::now() + 1s;
      char buffer[4096];
      while (std::chrono::steady_clock::now() < until && answer.size() < 256 * 1024) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.find("\r\n\r\n") != std::string::npos && answer.rfind("HTTP/1.0 200", 0) == 0 &&
            path.find("/admin/") == std::string::npos && answer.size() > 1024)
          break;  // a mount's audio: the status is all that is wanted
      }
    }
  }
  close(fd);
  return answer;
}

bool WaitFor(const std::function<bool()>& condition, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

}  // namespace

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

int HttpStatus(int port, const std::string& path, const std::string& credentials) {
  const std::string answer = Get(port, path, credentials);
  std::smatch match;
  if (!std::regex_search(answer, match, std::regex("^HTTP/1\\.[01] (\\d{3})"))) return 0;
  return std::stoi(match[1]);
}

std::string HttpBody(int port, const std::string& path, const std::string& credentials) {
  const std::string answer = Get(port, path, credentials);
  const std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

void EndProcess(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGCONT);
  kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + 2s;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid = -1;
}

Icecast::~Icecast() { Stop(); }

bool Icecast::Start(const std::string& folder, const std::vector<Mount>& mounts) {
  // A port taken meanwhile by another test's server: once more on another.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOn(folder, mounts, FreeLoopbackPort())) return true;
    EndProcess(server_);
  }
  return false;
}

bool Icecast::StartOn(const std::string& folder, const std::vector<Mount>& mounts, int port) {
  folder_ = folder;
  port_ = port;
  // Root may run it only as another user: the folder is then that user's too.
  const bool root = geteuid() == 0;
  if (root) {
    chmod(folder.c_str(), 0777);
    chmod(std::filesystem::path(folder).parent_path().c_str(), 0755);
  }
  std::ofstream config(folder + "/icecast.xml");
  config << "<icecast>\n"
         << "  <limits><sources>8</sources><clients>50</clients><burst-size>65536</burst-size>"
         << "<source-timeout>10</source-timeout></limits>\n"
         << "  <authentication><source-password>" << kSourcePassword << "</source-password>"
         << "<admin-user>admin</admin-user><admin-password>admin-secret</admin-password></authentication>\n"
         << "  <hostname>127.0.0.1</hostname>\n"
         << "  <listen-socket><port>" << port_ << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
         << "  <fileserve>0</fileserve>\n";
  for (const Mount& mount : mounts) {
    config << "  <mount><mount-name>" << mount.name << "</mount-name>";
    if (!mount.fallback.empty())
      config << "<fallback-mount>" << mount.fallback << "</fallback-mount><fallback-override>1</fallback-override>";
    config << "</mount>\n";
  }
  config << "  <paths><logdir>" << folder << "</logdir><pidfile>" << folder << "/icecast.pid</pidfile>"
         << "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
         << "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel>"
         << "</logging>\n"
         << "  <security><chroot>0</chroot>"
         << (root ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "") << "</security>\n"
         << "</icecast>\n";
  config.close();
  server_ = SpawnLogged({"icecast2", "-c", folder + "/icecast.xml"}, CurrentEnvironment(), folder + "/icecast.out");
  if (server_ <= 0) return false;
  return WaitFor([&] { return HttpStatus(port_, "/no-such-mount") == 404; }, 5);
}

std::string Icecast::Url(const std::string& mount) const {
  return "http://127.0.0.1:" + std::to_string(port_) + mount;
}

bool Icecast::StartSource(const std::string& mount, const std::vector<std::string>& input,
                          const std::vector<std::string>& codec) {
  std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re"};
  arguments.insert(arguments.end(), input.begin(), input.end());
  arguments.insert(arguments.end(), codec.begin(), codec.end());
  arguments.push_back("icecast://source:" + std::string(kSourcePassword) + "@127.0.0.1:" + std::to_string(port_) +
                      mount);
  const pid_t pid = SpawnLogged(arguments, CurrentEnvironment(), folder_ + "/source.out");
  if (pid <= 0) return false;
  sources_[mount] = pid;
  return WaitFor([&] { return HttpStatus(port_, mount) == 200; }, 10);
}

void Icecast::StopSource(const std::string& mount) {
  auto found = sources_.find(mount);
  if (found == sources_.end()) return;
  EndProcess(found->second);
  sources_.erase(found);
}

bool Icecast::KickListeners(const std::string& mount) {
  const std::string list = HttpBody(port_, "/admin/listclients?mount=" + mount, kAdmin);
  const std::regex id("<listener id=\"(\\d+)\"|<ID>(\\d+)</ID>");
  bool any = false;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), id); it != std::sregex_iterator(); ++it) {
    const std::string number = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    any = HttpStatus(port_, "/admin/killclient?mount=" + mount + "&id=" + number, kAdmin) == 200 || any;
  }
  return any;
}

void Icecast::Freeze() {
  if (server_ > 0) kill(server_, SIGSTOP);
}

void Icecast::Thaw() {
  if (server_ > 0) kill(server_, SIGCONT);
}

void Icecast::Stop() {
  for (auto& [mount, pid] : sources_) EndProcess(pid);
  sources_.clear();
  EndProcess(server_);
}

FolderServer::~FolderServer() { Stop(); }

bool FolderServer::Start(const std::string& folder) {
  port_ = FreeLoopbackPort();
  server_ = SpawnLogged({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder,
                         std::to_string(port_)},
                        CurrentEnvironment(), folder + "/../http.out");
  return server_ > 0 && WaitFor([&] { return HttpStatus(port_, "/") != 0; }, 10);
}

void FolderServer::Stop() { EndProcess(server_); }

std::vector<double> FrequencyTrack(const std::vector<std::int16_t>& samples, int channels, int rate, double window) {
  std::vector<double> track;
  if (channels <= 0 || rate <= 0) return track;
  const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
  const auto step = static_cast<std::size_t>(window * rate);
  for (std::size_t at = 0; at + step <= frames; at += step) {
    int crossings = 0;
    int peak = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t k = at + 1; k < at + step; ++k) {
      const int previous = samples[(k - 1) * static_cast<std::size_t>(channels)];
      const int now = samples[k * static_cast<std::size_t>(channels)];
      peak = std::max(peak, std::abs(now));
      if (previous < 0 && now >= 0) {
        if (crossings == 0) first = k;
        last = k;
        ++crossings;
      }
    }
    track.push_back(peak < 1000 || crossings < 2 ? 0.0
                                                 : static_cast<double>(crossings - 1) * rate /
                                                       static_cast<double>(last - first));
  }
  return track;
}
