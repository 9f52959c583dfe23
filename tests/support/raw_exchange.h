#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// One request as the bytes given, on a connection of its own to a server
// on 127.0.0.1, read until the server closes it (the request says
// "Connection: close"). The status and the answer's head and body; status
// 0 when no answer came.
namespace bd::testnet {

struct RawAnswer {
  int status = 0;
  std::string head, body;
};

inline RawAnswer Exchange(int port, const std::string& bytes) {
  RawAnswer a;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return a;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A wait for the answer that no load comes near.
  timeval wait{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return a;
  }
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos || std::sscanf(all.c_str(), "HTTP/1.1 %d", &a.status) != 1) return a;
  a.head = all.substr(0, end);
  a.body = all.substr(end + 4);
  return a;
}

}  // namespace bd::testnet
