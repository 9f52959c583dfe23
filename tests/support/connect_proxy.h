#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "internal/perror/perror.h"

// An HTTP proxy on 127.0.0.1 that knows only CONNECT: it opens the tunnel
// to the host and port asked for and relays bytes both ways. It counts the
// tunnels it opened and remembers the targets, so a test can see that a
// client went through it.
namespace bd::testnet {

class ConnectProxy {
 public:
  static perror::Result<std::unique_ptr<ConnectProxy>> Start();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:port".
  std::string Url() const;
  int Tunnels() const;
  std::vector<std::string> Targets() const;

  struct Impl;

 private:
  explicit ConnectProxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bd::testnet
