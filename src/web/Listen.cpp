// Resolution and the listening socket (getaddrinfo, bind without SO_REUSEPORT).
#include "web/Listen.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace web {

platform::Result ResolveListen(const std::string& host, int port, std::vector<ListenAddress>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int failed = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (failed != 0) return platform::Result::Failure(2, "Can't resolve " + host + ": " + gai_strerror(failed));
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    ListenAddress address;
    std::memcpy(&address.address, at->ai_addr, at->ai_addrlen);
    address.length = at->ai_addrlen;
    out->push_back(address);
  }
  freeaddrinfo(found);
  if (out->empty()) return platform::Result::Failure(2, "No address for " + host);
  return platform::Result::Success();
}

bool IsLoopback(const ListenAddress& address) {
  if (address.address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.address);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (address.address.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address.address).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string AddressText(const ListenAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    std::string bracketed(1, '[');
    bracketed += text;
    bracketed += "]:";
    bracketed += std::to_string(ntohs(v6.sin6_port));
    return bracketed;
  }
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.address);
  inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

int PortOf(const ListenAddress& address) {
  return address.address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(address.address).sin6_port)
                                               : ntohs(reinterpret_cast<const sockaddr_in&>(address.address).sin_port);
}

platform::Result OpenListening(const ListenAddress& address, int* fd, ListenAddress* bound) {
  const int sock = socket(address.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) return platform::Result::Failure(1, std::string("Can't make a socket: ") + std::strerror(errno));
  // Past connections in TIME_WAIT don't block a restart; a port another program
  // listens on still does (no SO_REUSEPORT: two servers would split the requests).
  const int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (bind(sock, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 ||
      listen(sock, SOMAXCONN) != 0) {
    const int error = errno;
    close(sock);
    if (error == EADDRINUSE)
      return platform::Result::Failure(1, AddressText(address) + " is already in use (another quillop-web?)");
    return platform::Result::Failure(1, "Can't listen on " + AddressText(address) + ": " + std::strerror(error));
  }
  bound->length = sizeof bound->address;
  getsockname(sock, reinterpret_cast<sockaddr*>(&bound->address), &bound->length);
  *fd = sock;
  return platform::Result::Success();
}

}  // namespace web
