#pragma once

#include <functional>
#include <list>
#include <mutex>

// A one-shot signal that ends the blocking waits of other threads: a caller
// that stops waiting for their results fires it, every wait that watches it
// returns at once, and callbacks registered by other kinds of waits run.
namespace bd::netio {

class Interrupt {
 public:
  Interrupt();
  ~Interrupt();
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  // Idempotent; runs the registered callbacks (on the firing thread).
  void Fire();
  bool Fired() const;
  // Readable once fired: poll() it beside the socket.
  int Fd() const { return fd_; }

  // Runs `onFire` when the signal fires while the registration lives (at
  // once, on this thread, when it has fired already). The callback must
  // not block.
  class Registration {
   public:
    Registration(const Interrupt* signal, std::function<void()> onFire);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    const Interrupt* signal_;
    std::list<std::function<void()>>::iterator it_;
  };

 private:
  int fd_ = -1;
  mutable std::mutex mu_;
  bool fired_ = false;
  mutable std::list<std::function<void()>> callbacks_;
};

}  // namespace bd::netio
