/*
 * Checks the TXT lookup over sockets on the loopback address. RealDns starts a DNS server with
 * prepared records for each test and asks it through TxtLookupVia, which takes the server's
 * address and gives back a function of name and deadline. The deadline tests do without that
 * server: one uses a socket that never replies, the other a deadline that is already over.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/chatkolva/txt_lookup.h"
#include "tests/support/test_dns.h"

namespace bd::chatkolva {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::vector<std::string> PublishedRecords() {
  std::vector<std::string> records;
  for (int i = 0; i < 25; ++i) {
    records.push_back(std::to_string(i) + " 127.0.0.1:" + std::to_string(40000 + i) + " " + std::to_string(40100 + i));
  }
  return records;
}

class RealDns : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> lines;
    for (const auto& r : PublishedRecords()) lines.push_back(testnet::TxtRecordLine("seed.test", r));
    // One record of two strings: more than one string can hold.
    lines.push_back("txt-record=long.test,\"" + std::string(255, 'a') + "\",\"bcd\"");
    // This name exists but has only an address, a different case from a name that is unknown.
    lines.push_back(testnet::HostRecordLine("plain.test", "127.0.0.1"));
    auto dns = testnet::TestDns::Start(lines);
    ASSERT_TRUE(dns) << dns.error().Text();
    dns_ = std::move(*dns);
  }
  std::unique_ptr<testnet::TestDns> dns_;
};

TEST_F(RealDns, TwentyFiveRecordsSurviveTheTruncatedUdpAnswer) {
  size_t bytes = 0;
  // A lower bound: 12 bytes are the fixed part of a record with a compressed name. The texts have
  // 590 bytes, so the sum is 890.
  for (const auto& r : PublishedRecords()) bytes += r.size() + 12;
  ASSERT_GT(bytes, 512u) << "the answer must not fit in 512 bytes";

  auto got = TxtLookupVia(dns_->Server())("seed.test", SteadyClock::now() + 60s);
  ASSERT_TRUE(got) << got.error().Text();
  std::vector<std::string> sorted = *got, expected = PublishedRecords();
  // DNS promises no order among the records of one answer, so both sides are sorted.
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
}

TEST_F(RealDns, StringsOfOneRecordAreJoined) {
  auto got = TxtLookupVia(dns_->Server())("long.test", SteadyClock::now() + 60s);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], std::string(255, 'a') + "bcd");
}

TEST_F(RealDns, NamesWithoutTxtRecordsFail) {
  for (const char* name : {"nothing.test", "plain.test"}) {
    auto got = TxtLookupVia(dns_->Server())(name, SteadyClock::now() + 60s);
    EXPECT_FALSE(got) << name;
  }
}

TEST(TxtDeadline, SilentServerEndsTheLookupOnTime) {
  // A DNS server that takes the questions and never answers.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the system choose a free port, which getsockname then reads back. The bound socket
  // swallows the questions; a closed port could be reported as unreachable and end the lookup
  // early.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  const auto start = SteadyClock::now();
  auto got = TxtLookupVia(server)("seed.test", start + 300ms);
  const auto took = SteadyClock::now() - start;
  ::close(fd);
  ASSERT_FALSE(got);
  // The deadline's own error: c-ares, left to itself, would give up after
  // its tries (7 s) with another.
  EXPECT_NE(got.error().Text().find("no answer in time"), std::string::npos) << got.error().Text();
  // 10 ms of slack for timer rounding. The upper limit is loose for busy machines, as the message
  // above already shows that the deadline ended the lookup.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 60s);
}

TEST(TxtDeadline, PassedDeadlineAsksNobody) {
  auto got = TxtLookupVia("127.0.0.1:9")("seed.test", SteadyClock::now() - 1s);
  ASSERT_FALSE(got);
}

}  // namespace
}  // namespace bd::chatkolva
