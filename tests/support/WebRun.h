// The real quillop-web over a fixture log folder encoded by the real lame, and
// plain-socket requests to it (so that a request reaches the server exactly as
// written, escapes and all).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"

inline const std::string kWebBinary = QUILLOP_WEB_BINARY;

// The header line of HTTP Basic credentials for "name:password".
inline std::string BasicAuthorization(const std::string& pair) {
  std::string out;
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < pair.size(); i += 3) {
    const unsigned value = static_cast<unsigned char>(pair[i]) << 16 |
                           (i + 1 < pair.size() ? static_cast<unsigned char>(pair[i + 1]) << 8 : 0) |
                           (i + 2 < pair.size() ? static_cast<unsigned char>(pair[i + 2]) : 0);
    out += digits[value >> 18 & 63];
    out += digits[value >> 12 & 63];
    out += i + 1 < pair.size() ? digits[value >> 6 & 63] : '=';
    out += i + 2 < pair.size() ? digits[value & 63] : '=';
  }
  return "Authorization: Basic " + out + "\r\n";
}

// One recording of the fixture: its path under the log folder and its length.
struct FixtureRecording {
  std::string path;  // "2024-03-07/10-00-00.mp3"
  int seconds = 20;
};

// Encodes a tone of each length with lame (8 kHz mono, 16 kbit/s: small and quick)
// and dates every file an hour back so none looks as if it were being written.
inline bool MakeWebFixture(const std::string& logFolder, const std::vector<FixtureRecording>& recordings) {
  for (const FixtureRecording& recording : recordings) {
    const std::filesystem::path target = std::filesystem::path(logFolder) / recording.path;
    std::filesystem::create_directories(target.parent_path());
    const std::string command = "sox -q -n -r 8000 -c 1 -b 16 -t raw - synth " + std::to_string(recording.seconds) +
                                " sine 300-3000 | lame --quiet -r -s 8 --bitwidth 16 -m m -b 16 - '" + target.string() +
                                "' && touch -d '1 hour ago' '" + target.string() + "'";
    if (std::system(command.c_str()) != 0) return false;
  }
  return true;
}

// Starts quillop-web on a free loopback port in the Europe/Berlin zone and waits for it to listen.
class WebRun {
 public:
  bool Start(const std::vector<std::string>& arguments, const std::string& stderrPath) {
    std::vector<std::string> all = {"--listen", "127.0.0.1:0"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (!program_.Start(kWebBinary, all, {{"TZ", "Europe/Berlin"}}, stderrPath)) return false;
    if (!program_.WaitForOutput("/\n", 10)) return false;
    std::smatch match;
    const std::string output = program_.Output();
    if (!std::regex_search(output, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) return false;
    port_ = std::stoi(match[1]);
    return true;
  }
  int Port() const { return port_; }
  ProgramRun& Program() { return program_; }

 private:
  ProgramRun program_;
  int port_ = 0;
};

// A connection to the server from a loopback address of our choosing (the whole
// of 127.0.0.0/8 is this machine's), so that tests can play several clients.
inline int ConnectTo(int port, const char* from = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

struct RawResponse {
  int status = 0;  // 0 when the server closed without an answer
  std::string head;
  std::string body;
  std::string Header(const std::string& name) const {
    std::smatch match;
    if (std::regex_search(head, match, std::regex("\r\n" + name + ": ([^\r]*)", std::regex::icase))) return match[1];
    return {};
  }
};

// Sends request bytes as they are and reads until the server closes (the request asks it to).
inline RawResponse RawRequest(int port, const std::string& request, const char* from = nullptr) {
  RawResponse response;
  const int fd = ConnectTo(port, from);
  if (fd < 0) return response;
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buffer[65536];
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  const std::size_t split = all.find("\r\n\r\n");
  response.head = all.substr(0, split);
  if (split != std::string::npos) response.body = all.substr(split + 4);
  if (all.rfind("HTTP/1.1 ", 0) == 0) response.status = std::atoi(all.c_str() + 9);
  return response;
}

inline RawResponse Get(int port, const std::string& target, const std::string& headers = "",
                       const char* from = nullptr) {
  return RawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "Connection: close\r\n\r\n",
                    from);
}

// Reads one response from a kept-alive connection: its head and a body of its Content-Length.
inline RawResponse ReadResponse(int fd, std::string& pending) {
  RawResponse response;
  char buffer[65536];
  std::size_t split = std::string::npos;
  while ((split = pending.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return response;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  response.head = pending.substr(0, split);
  if (response.head.rfind("HTTP/1.1 ", 0) == 0) response.status = std::atoi(response.head.c_str() + 9);
  const std::string length = response.Header("Content-Length");
  const std::size_t size = length.empty() ? 0 : std::stoul(length);
  pending.erase(0, split + 4);
  while (pending.size() < size) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  response.body = pending.substr(0, size);
  pending.erase(0, std::min(size, pending.size()));
  return response;
}
