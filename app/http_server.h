#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "internal/api/http.h"
#include "internal/perror/perror.h"

namespace httplib {
class Server;
}

// The HTTP/1.1 server under both of the program's servers (the API and the
// user-interface files). It listens on 127.0.0.1 only and serves every
// connection on a thread of its own, so a handler that blocks (a file
// picker waiting for the user) holds up its own connection and no other.
namespace bd::app {

class HttpServer {
 public:
  // Binds 127.0.0.1:port (0: a free port). The error's text is the
  // system's reason, for instance "address already in use".
  static perror::Result<std::unique_ptr<HttpServer>> Listen(int port, api::Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port_; }

  // Starts accepting on a thread of its own; returns once connections are
  // being accepted.
  void Start();
  // Waits until serving ends; an error when it ended by a failure.
  perror::Result<> Wait();
  // Ends serving and waits for the connections' threads (tests).
  void Stop();

 private:
  HttpServer(std::unique_ptr<httplib::Server> server, int port);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> failed_{false};
};

}  // namespace bd::app
