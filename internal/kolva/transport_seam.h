#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

// A way to the coin servers other than TCP and HTTPS, as files::Env stands
// behind the file calls: a transport installed process-wide carries every
// request of every server agent instead of a connection, so that tests can
// run whole operations against servers in memory. The agent still builds
// and serializes the request and reads, decrypts and proves the answer as
// it does for a connection: the transport only moves the bytes, and says
// how the exchange ended when no answer came. An agent of an excluded
// server (no address) asks no transport. None is installed by default; an
// agent then dials as usual, and the check costs one atomic load.
namespace bd::kolva {

// What became of one request.
struct Delivery {
  enum class Outcome {
    Answered,      // `answer` holds the whole answer, header first
    TimedOut,      // no answer within the time-out: the server may have applied it
    NoConnection,  // the server could not be reached
    Failed,        // the exchange broke off: the server may have applied it
  };
  Outcome outcome = Outcome::Failed;
  std::vector<uint8_t> answer;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Carries the request bytes to server `server` and returns what came
  // back within `timeout`. Called on the agents' threads, several at once.
  virtual Delivery Exchange(int server, std::span<const uint8_t> request, std::chrono::milliseconds timeout) = 0;
};

// The installed transport, or null.
Transport* InstalledTransport();

// Installs a transport for the life of the guard and restores the one
// before it when destroyed. The guard must outlive every operation that
// runs meanwhile: agents use the transport without holding it.
class ScopedTransport {
 public:
  explicit ScopedTransport(Transport& transport);
  ~ScopedTransport();
  ScopedTransport(const ScopedTransport&) = delete;
  ScopedTransport& operator=(const ScopedTransport&) = delete;

 private:
  Transport* previous_;
};

}  // namespace bd::kolva
