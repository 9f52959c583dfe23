/*
 * Checks the test network's servers byte by byte, mostly by sending a fixed request and comparing
 * the answer's status byte, the proof or the ledger afterwards. Most cases call AnswerTo, which
 * needs no socket but leaves faults out; the case about declined requests goes through
 * ExchangeOverTcp instead, where faults apply. ServerSideTest starts a new network for each test,
 * so ledger entries, faults and added handlers do not carry over. Server 7 is used for most
 * requests, because the detect and pown fixtures are addressed to it. The last test covers the
 * seed file's parser and needs no network.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/frame.h"
#include "tests/support/seed_file.h"
#include "tests/support/service_commands.h"
#include "tests/support/testnet.h"
#include "tests/support/wire_fixtures.h"

// The servers' side of the wire format against the fixtures written from
// the protocol's tables.
namespace bd::testnet {
namespace {

namespace fx = fixtures;

Bytes Of(std::span<const uint8_t> b) { return Bytes(b.begin(), b.end()); }

// The answer without its execution time (bytes 12 to 15), which varies.
Bytes Timeless(Bytes answer) {
  // The answer must have at least 16 bytes, or these iterators run past its end.
  std::fill(answer.begin() + 12, answer.begin() + 16, 0);
  return answer;
}

class ServerSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto net = Network::Start();
    // An ASSERT ends SetUp on failure, and the test body is then skipped, so net_ is not used
    // while null.
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
  }
  // Only server 7 gets the coin. Calling it again puts the old number back after a pown has
  // replaced it.
  void HoldFixtureCoin() { net_->LedgerOf(7).Set(fx::kCoinDenomination, fx::kCoinSn, *NumberFromHex(fx::kCoinAn)); }
  std::unique_ptr<Network> net_;
};

TEST(FrameTest, RequestHeaderIsReadByTheTable) {
  // The header reader takes a span of exactly kHeaderSize bytes, so the fixture's body is left
  // out.
  const RequestHead h = ReadRequestHead(std::span<const uint8_t, kHeaderSize>(fx::kDetectToServer7.data(), kHeaderSize));
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.server, 7);
  EXPECT_EQ(h.shard, 3);
  EXPECT_EQ(h.group, 1);
  EXPECT_EQ(h.command, 10);
  EXPECT_EQ(h.coinId, 6);
  EXPECT_EQ(h.encryption, 0);
  // 39 is the 16-byte challenge, one coin of 21 bytes (1 denomination, 4 serial number, 16
  // authenticity number) and the 2-byte trailer.
  EXPECT_EQ(h.length, 39);
  EXPECT_EQ(h.nonce[6], 0xB5);
  EXPECT_EQ(h.nonce[7], 0x5A);
  EXPECT_TRUE(ChallengeIsSound(fx::kChallenge));
}

TEST_F(ServerSideTest, EchoIsAHeaderOnlySuccessWithThePlainChallengeAsProof) {
  const Bytes a = net_->AnswerTo(3, fx::kEchoToServer3);
  ASSERT_EQ(a.size(), kHeaderSize);
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[2], kStatusSuccess);
  EXPECT_EQ(a[6], 0xB5);
  EXPECT_EQ(a[7], 0x5A);
  EXPECT_EQ(Bytes(a.begin() + 9, a.begin() + 12), Bytes(3, 0));
  EXPECT_EQ(Bytes(a.begin() + 16, a.end()), Of(fx::kChallenge));
}

TEST_F(ServerSideTest, DetectPassesOrFailsByTheLedger) {
  // The same bytes are sent before and after the coin is stored, so only the ledger can account
  // for the different status.
  EXPECT_EQ(net_->AnswerTo(7, fx::kDetectToServer7)[2], kStatusAllFail);
  HoldFixtureCoin();
  EXPECT_EQ(net_->AnswerTo(7, fx::kDetectToServer7)[2], kStatusAllPass);
}

TEST_F(ServerSideTest, MixedAnswerMatchesTheFixture) {
  HoldFixtureCoin();
  // The detect fixture with a second coin that the server does not hold.
  Bytes request = Of(fx::kDetectToServer7);
  // Denomination 1 and serial number 0x00123457, one above the fixture's coin, followed by 16 zero
  // bytes as its number.
  const Bytes second{0x01, 0x00, 0x12, 0x34, 0x57, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Goes in front of the two trailer bytes, which must stay last.
  request.insert(request.end() - 2, second.begin(), second.end());
  // The length has to grow with the body: 39 + 21 = 60, which fits the low byte, so byte 22 can
  // stay as it is.
  request[23] = 39 + 21;
  EXPECT_EQ(Timeless(net_->AnswerTo(7, request)), Timeless(Of(fx::kMixedAnswerOfServer7)));
}

TEST_F(ServerSideTest, PownTakesTheProposedNumber) {
  HoldFixtureCoin();
  EXPECT_EQ(net_->AnswerTo(7, fx::kPownToServer7)[2], kStatusAllPass);
  EXPECT_EQ(NumberToHex(*net_->LedgerOf(7).Get(fx::kCoinDenomination, fx::kCoinSn)), fx::kCoinPan);
  // The replayed request still carries the number that the first one replaced.
  EXPECT_EQ(net_->AnswerTo(7, fx::kPownToServer7)[2], kStatusAllFail);  // the old number is gone
}

TEST_F(ServerSideTest, RequestsAServerCannotServe) {
  struct Case {
    const char* name;
    int server;
    size_t offset;  // byte to change, or SIZE_MAX
    uint8_t value;
    uint8_t status;
  };
  // Each row changes at most one byte of the detect fixture. The first changes none and only sends
  // server 7's request to server 6. Offset 5 is the command, and offset 40 falls inside the
  // challenge, which follows the header.
  const Case cases[] = {
      {"another server's request", 6, SIZE_MAX, 0, kStatusInvalidKolva},
      {"unknown command", 7, 5, 99, kStatusInvalidCommand},
      {"missing trailer", 7, fx::kDetectToServer7.size() - 1, 0, kStatusInvalidEnd},
      {"broken challenge", 7, 40, 0, kStatusEncryption},
      {"unknown key coin", 7, 16, 1, kStatusEncryption},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each row, so that the changes do not add up.
    Bytes request = Of(fx::kDetectToServer7);
    if (c.offset != SIZE_MAX) request[c.offset] = c.value;
    EXPECT_EQ(net_->AnswerTo(c.server, request)[2], c.status);
  }
}

// The answer's header that a server sends over TCP to these request bytes;
// empty when none comes whole within five seconds.
Bytes ExchangeOverTcp(const std::string& address, std::span<const uint8_t> request) {
  // The last colon separates the host from the port.
  const size_t colon = address.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &a.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Bytes head;
  // The request counts as sent only if a single send takes all of it. MSG_NOSIGNAL turns a
  // connection closed by the server into an error return; otherwise SIGPIPE could end the whole
  // test program.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    uint8_t buf[kHeaderSize];
    while (head.size() < kHeaderSize) {
      pollfd p{fd, POLLIN, 0};
      // The 5000 ms apply to each wait for data and start again after every piece received.
      if (::poll(&p, 1, 5000) <= 0) break;
      // Asks only for the bytes still missing, so buf cannot overflow and no body byte ends up in
      // the header. A result of 0 means that the server closed the connection.
      const ssize_t r = ::recv(fd, buf, kHeaderSize - head.size(), 0);
      if (r <= 0) break;
      head.insert(head.end(), buf, buf + r);
    }
  }
  if (fd >= 0) ::close(fd);
  // A partial header is dropped, so callers can tell success by the size alone.
  if (head.size() < kHeaderSize) head.clear();
  return head;
}

TEST_F(ServerSideTest, ADeclinedRequestIsRefusedWithoutBeingApplied) {
  struct Case {
    const char* name;
    Faults faults;
    uint8_t status;
    const char* held;  // the coin's number afterwards
  };
  // Pown is command 20 of group 1 and Detect is command 10. The last row limits the fault to
  // Detect, so the Pown sent here is carried out and the coin takes the new number.
  const Case cases[] = {
      {"no fault", {}, kStatusAllPass, fx::kCoinPan},
      {"declined", {.decline = true}, kStatusAllFail, fx::kCoinAn},
      {"declined for Pown alone", {.decline = true, .onlyCommand = std::pair{uint8_t{1}, uint8_t{20}}}, kStatusAllFail,
       fx::kCoinAn},
      {"declined for Detect alone", {.decline = true, .onlyCommand = std::pair{uint8_t{1}, uint8_t{10}}},
       kStatusAllPass, fx::kCoinPan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row's pown changes the coin's number, so every row starts by restoring it; without
    // this the next pown would fail for the wrong reason.
    HoldFixtureCoin();
    // Replaces the previous row's faults as a whole, so they need no clearing in between.
    net_->SetFaults(7, c.faults);
    const Bytes answer = ExchangeOverTcp(net_->Addresses()[7], fx::kPownToServer7);
    ASSERT_EQ(answer.size(), kHeaderSize);
    EXPECT_EQ(answer[2], c.status);
    EXPECT_EQ(NumberToHex(*net_->LedgerOf(7).Get(fx::kCoinDenomination, fx::kCoinSn)), c.held);
  }
}

// A request of the locker group to server 7, unencrypted, with this body.
Bytes LockerRequest(uint8_t command, const Bytes& body) {
  // Borrows the detect fixture's header and the challenge after it, which already name server 7
  // and no encryption. Group, command and length are then overwritten.
  Bytes r(fx::kDetectToServer7.begin(), fx::kDetectToServer7.begin() + kHeaderSize + 16);
  r[4] = 8;
  r[5] = command;
  // Counts challenge, body and trailer, written high byte first. The store request below has a
  // body of 5 + 16 + 16 = 37 bytes, so the length is 55 and bytes 22 and 23 become 0x00 and 0x37.
  const size_t length = 16 + body.size() + 2;
  r[22] = static_cast<uint8_t>(length >> 8);
  r[23] = static_cast<uint8_t>(length);
  r.insert(r.end(), body.begin(), body.end());
  r.push_back('>');
  r.push_back('>');
  return r;
}

TEST_F(ServerSideTest, TheLockersShowWhatTheyHoldUntilItIsTakenOut) {
  const auto lockers = RegisterLockerCommands(*net_);
  HoldFixtureCoin();
  // The serial number's four bytes run from high to low and must spell the same number as kCoinSn,
  // which the comparison with one relies on.
  const Bytes coin{fx::kCoinDenomination, 0x00, 0x12, 0x34, 0x56};
  const Number an = *NumberFromHex(fx::kCoinAn);
  Number key{};
  key.fill(0x4B);
  const std::set<std::pair<uint8_t, uint32_t>> none, one{{fx::kCoinDenomination, fx::kCoinSn}};
  EXPECT_EQ(lockers->Stored(7), none);

  Bytes store = coin;
  // With a single coin, the sum is simply that coin's own number.
  store.insert(store.end(), an.begin(), an.end());  // the sum of one coin
  store.insert(store.end(), key.begin(), key.end());
  ASSERT_EQ(net_->AnswerTo(7, LockerRequest(82, store))[2], kStatusAllPass);
  EXPECT_EQ(lockers->Stored(7), one);
  // The request went to server 7 alone, and each server keeps its own lockers.
  EXPECT_EQ(lockers->Stored(6), none);

  // Here the key comes first, then the coin and the new number it is to have; in the store request
  // the key comes last.
  Bytes remove(key.begin(), key.end());
  const Number fresh = *NumberFromHex(fx::kCoinPan);
  remove.insert(remove.end(), coin.begin(), coin.end());
  remove.insert(remove.end(), fresh.begin(), fresh.end());
  ASSERT_EQ(net_->AnswerTo(7, LockerRequest(84, remove))[2], kStatusAllPass);
  EXPECT_EQ(lockers->Stored(7), none);
  // Compares the optional itself, so a coin missing from the ledger fails the check instead of
  // being dereferenced.
  EXPECT_EQ(net_->LedgerOf(7).Get(fx::kCoinDenomination, fx::kCoinSn), fresh);
}

TEST(SeedFileTest, OneCoinPerLine) {
  std::string line = "1 42";
  // Server i's number is one hex digit repeated 32 times. The digits start over after 16 servers,
  // so server 24 gets digit 24 % 16 = 8, as checked below.
  for (int i = 0; i < kServers; ++i) line += " " + std::string(32, "0123456789abcdef"[i % 16]);
  // The comment and the blank line in front must be skipped and not counted as coins.
  auto coins = ParseSeed("# test coins\n\n" + line + "\n");
  ASSERT_TRUE(coins) << coins.error().Text();
  ASSERT_EQ(coins->size(), 1u);
  EXPECT_EQ((*coins)[0].denomination, 1);
  EXPECT_EQ((*coins)[0].sn, 42u);
  EXPECT_EQ((*coins)[0].ans[24], std::string(32, '8'));

  // One short number where 25 full ones are needed.
  EXPECT_FALSE(ParseSeed("1 42 00\n"));
  // substr(1) drops the leading "1", so the denomination reads 300, more than the ledger's 8-bit
  // field can hold.
  EXPECT_FALSE(ParseSeed("300" + line.substr(1) + "\n"));
  auto bad = ParseSeed(line + "\n" + line.substr(0, line.size() - 1) + "x\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("line 2"), std::string::npos);
}

}  // namespace
}  // namespace bd::testnet
