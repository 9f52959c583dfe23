/*
 * Checks the two parts of name lookup: LookupWithin, which runs a lookup but returns without an
 * answer at the deadline, and PickAddress, which turns a getaddrinfo chain into address text. The
 * lookups are lambdas and the chains are mostly built by hand, so no name service is needed.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "internal/kolva/resolver.h"

namespace bd::kolva {
namespace {

using namespace std::chrono_literals;

TEST(LookupWithin, AnswerInTimeIsReturned) {
  auto answer = LookupWithin([] { return std::optional<std::string>("192.0.2.1"); },
                             std::chrono::steady_clock::now() + 120s);
  EXPECT_EQ(answer, "192.0.2.1");
}

TEST(LookupWithin, SlowLookupIsAbandonedAtTheDeadline) {
  // The lookup answers only once the call has returned: an answer means the
  // call waited past its deadline.
  auto released = std::make_shared<std::promise<void>>();
  // Shared ownership lets the lookup use this promise however long it goes on after the call has
  // returned.
  auto ended = std::make_shared<std::promise<void>>();
  // A shared_future can be copied, so the lookup below can be a copyable function; capturing a
  // plain future would make it move-only.
  std::shared_future<void> release = released->get_future().share();
  std::future<void> end = ended->get_future();
  const auto start = std::chrono::steady_clock::now();
  auto answer = LookupWithin(
      [release, ended] {
        // The limit of 600 s ends the lookup even if it is never released.
        release.wait_for(600s);
        ended->set_value();
        return std::optional<std::string>("192.0.2.1");
      },
      start + 100ms);
  // Measured before the release, so the time covers only the wait for the deadline.
  const auto waited = std::chrono::steady_clock::now() - start;
  released->set_value();
  EXPECT_FALSE(answer);
  EXPECT_GE(waited, 100ms);
  end.wait();  // the abandoned lookup ends before the test does
}

TEST(LookupWithin, FailedLookupGivesNone) {
  EXPECT_FALSE(LookupWithin([] { return std::optional<std::string>(); }, std::chrono::steady_clock::now() + 1s));
}

// Two answers chained as getaddrinfo returns them: IPv6 first, then IPv4.
struct Answers {
  sockaddr_in6 v6{};
  sockaddr_in v4{};
  addrinfo first{}, second{};

  // Both arguments must be numeric addresses. The members point at each other inside the object,
  // so it has to be used in place: a copy would still point into the original.
  Answers(const char* six, const char* four) {
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, six, &v6.sin6_addr);
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, four, &v4.sin_addr);
    first.ai_family = AF_INET6;
    first.ai_addr = reinterpret_cast<sockaddr*>(&v6);
    first.ai_addrlen = sizeof v6;
    second.ai_family = AF_INET;
    second.ai_addr = reinterpret_cast<sockaddr*>(&v4);
    second.ai_addrlen = sizeof v4;
    first.ai_next = &second;
  }
};

TEST(PickAddress, PrefersIPv4AndWritesIPv6InBrackets) {
  Answers both("2001:db8::7", "192.0.2.7");
  // IPv4 wins although it comes second in the chain. The brackets below keep the colons of an IPv6
  // address apart from a port added later.
  EXPECT_EQ(PickAddress(&both.first), "192.0.2.7");

  both.first.ai_next = nullptr;  // an IPv6 answer alone
  EXPECT_EQ(PickAddress(&both.first), "[2001:db8::7]");

  EXPECT_FALSE(PickAddress(nullptr));
}

TEST(PickAddress, NumericAnswerOfTheSystemResolver) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;  // no name service is asked
  // One socket type avoids the same address being returned once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  ASSERT_EQ(getaddrinfo("::1", nullptr, &hints, &answer), 0);
  EXPECT_EQ(PickAddress(answer), "[::1]");
  // The chain belongs to the caller and is freed only after PickAddress has read it.
  freeaddrinfo(answer);
}

}  // namespace
}  // namespace bd::kolva
