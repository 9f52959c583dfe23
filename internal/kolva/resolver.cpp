/*
 * Turns a host name into one address text within a time limit. SystemResolver wraps the blocking
 * getaddrinfo call in LookupWithin, which runs it on a detached thread and waits for the shared
 * state to be marked done. PickAddress then chooses among the addresses found.
 */
#include "internal/kolva/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace bd::kolva {

namespace {

std::optional<std::string> AddressText(const addrinfo* a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a->ai_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
  }
  if (a->ai_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return std::nullopt;
    return fmt::format("[{}]", text);
  }
  return std::nullopt;
}

std::optional<std::string> GetAddrInfo(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0) return std::nullopt;
  // The picked text is a string of its own, so it stays valid after the list is freed.
  auto picked = PickAddress(answer);
  freeaddrinfo(answer);
  return picked;
}

}  // namespace

// Two passes are needed because the order of the list does not decide between families: for an
// IPv6 entry followed by an IPv4 entry, the IPv4 one is returned.
std::optional<std::string> PickAddress(const addrinfo* answer) {
  for (const addrinfo* a = answer; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr) return AddressText(a);
  }
  for (const addrinfo* a = answer; a; a = a->ai_next) {
    if (a->ai_family == AF_INET6 && a->ai_addr) return AddressText(a);
  }
  return std::nullopt;
}

std::optional<std::string> LookupWithin(std::function<std::optional<std::string>()> lookup, Deadline deadline) {
  // Shared with the lookup thread, which may outlive this call.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> answer;
  };
  auto state = std::make_shared<State>();
  try {
    std::thread([state, lookup = std::move(lookup)] {
      // The lookup runs before the mutex is taken. The waiting caller must get the mutex back to
      // return at its deadline, and a lock held during the lookup would block it.
      auto answer = lookup();
      std::lock_guard lock(state->mu);
      state->answer = std::move(answer);
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (const std::exception&) {
    return std::nullopt;  // no thread to be had: the line is skipped
  }
  std::unique_lock lock(state->mu);
  // The flag is separate from the answer because a finished lookup may have found nothing. Testing
  // it also covers a lookup that ends before the wait begins.
  if (!state->cv.wait_until(lock, deadline, [&] { return state->done; })) return std::nullopt;
  return state->answer;
}

Resolver SystemResolver() {
  return [](const std::string& host, Deadline deadline) {
    // The host is captured by copy, since the thread may still use it after the caller's string is
    // gone.
    return LookupWithin([host] { return GetAddrInfo(host); }, deadline);
  };
}

}  // namespace bd::kolva
