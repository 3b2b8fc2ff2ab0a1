// The address quillop-web listens on: a host name or address resolved as the
// system resolves it, judged by what it resolves to (loopback is 127.0.0.0/8
// and ::1), and a listening socket that refuses a port already taken.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/Result.h"

namespace web {

struct ListenAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Every address a host resolves to (numeric forms included), for a port.
platform::Result ResolveListen(const std::string& host, int port, std::vector<ListenAddress>* out);
bool IsLoopback(const ListenAddress& address);
// "127.0.0.1:8470", "[::1]:8470".
std::string AddressText(const ListenAddress& address);
int PortOf(const ListenAddress& address);
// A listening socket on the address, in *fd; the address bound (with its port) in *bound.
platform::Result OpenListening(const ListenAddress& address, int* fd, ListenAddress* bound);

}  // namespace web
