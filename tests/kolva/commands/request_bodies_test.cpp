/*
 * Runs wallet commands with fixture coins and keys, then reads back the request that reached
 * server 7 and compares it byte for byte with a fixture body. The coins get known numbers in slot
 * 7, which is why that server is the one inspected. A test runs its command, checks the header
 * with ExpectHeader7 and then the body with BodyAt; the header check reads the last request, so a
 * second run in between would hide the first. Where a command picks a value itself, such as a
 * session or an offset, the expected bytes are derived from the value it picked.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/kolva/change_break.h"
#include "internal/kolva/change_join.h"
#include "internal/kolva/detect_sum.h"
#include "internal/kolva/find.h"
#include "internal/kolva/fix.h"
#include "internal/kolva/get_key.h"
#include "internal/kolva/get_ticket.h"
#include "internal/kolva/locker_peek.h"
#include "internal/kolva/locker_remove.h"
#include "internal/kolva/post_key.h"
#include "internal/kolva/show_change.h"
#include "internal/kolva/store_sum.h"
#include "tests/kolva/commands/command_fixtures.h"
#include "tests/kolva/commands/command_net.h"
#include "tests/support/verdicts.h"

// What the wallet puts on the wire for each command, compared with the
// bodies written from the protocol's tables.
namespace bd::kolva::testing {
namespace {

using namespace fixtures;

class RequestBodies : public CommandNet {
 protected:
  // Takes the coin by value and fills slot 7 of the copy, the current number through SetAn and the
  // proposed one through SetPan.
  static brisel::Brisel WithNumbersAt7(brisel::Brisel c, const char* an, const char* pan) {
    c.SetAn(7, FromHex(an));
    c.SetPan(7, FromHex(pan));
    return c;
  }
  static brisel::Brisel A() { return WithNumbersAt7(Coin(0x01, 0x123456), kAnA, kPanA); }
  static brisel::Brisel B() { return WithNumbersAt7(Coin(0xFF, 0x000102), kAnB, kPanB); }
  static brisel::Brisel C() { return WithNumbersAt7(Coin(0x00, 0xABCDEF), kAnC, kPanC); }
  // Gives server 7 the key the fixtures use and each other server its own filler, 0x80 for server
  // 0 up to 0x98 for server 24, so a key sent to the wrong server shows up as a body mismatch.
  static LockerKeys Keys() {
    LockerKeys keys{};
    for (int i = 0; i < kServers; ++i) keys[i].fill(static_cast<uint8_t>(0x80 + i));
    keys[7] = kLockerKey7;
    return keys;
  }
  // Copies a span into a vector, because std::span has no equality operator for EXPECT_EQ to use.
  static std::vector<uint8_t> Bytes(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }
  // A number of sixteen equal bytes.
  static brisel::Number Repeated(uint8_t byte) {
    brisel::Number n;
    n.fill(byte);
    return n;
  }

  // Header bytes of the last request to server 7: group, command, shard,
  // encryption type and length.
  void ExpectHeader7(uint8_t group, uint8_t command, uint8_t shard, uint8_t en, size_t bodySize) {
    // bodySize leaves out the 16-byte challenge and the 2-byte trailer. The length field,
    // big-endian in bytes 22 and 23, counts both but not the 32-byte header: a body of 235 gives
    // 253 there and 285 bytes in total. The ASSERT above the checks leaves this helper, not the
    // test, so the caller still goes on to its body check.
    const auto raw = net_->LastRequest(7);
    ASSERT_GE(raw.size(), 32u);
    EXPECT_EQ(raw[2], 7);
    EXPECT_EQ(raw[3], shard);
    EXPECT_EQ(raw[4], group);
    EXPECT_EQ(raw[5], command);
    EXPECT_EQ(raw[16], en);
    EXPECT_EQ((raw[22] << 8) | raw[23], static_cast<int>(16 + bodySize + 2));
    EXPECT_EQ(raw.size(), 32 + 16 + bodySize + 2);
  }
};

TEST_F(RequestBodies, DetectSumSendsTheEntriesAndTheSumWithTheLastCoinsShard) {
  std::vector<brisel::Brisel> coins{A(), B()};
  // Other tests leave SplitNumber alone and expect shard 0, so the 2 in the header must come from
  // this coin.
  coins[1].SplitNumber = 2;
  (void)DetectSum(NewPlainServant()).Run(kCtx, coins);
  ExpectHeader7(1, 11, 2, 0, kDetectSumBody.size());
  EXPECT_EQ(BodyAt(7), Bytes(kDetectSumBody));
}

TEST_F(RequestBodies, StoreSumSendsTheEntriesTheSumAndTheLockerKey) {
  std::vector<brisel::Brisel> coins{A(), B()};
  ASSERT_TRUE(StoreSum(NewPlainServant()).Run(kCtx, coins, Keys()));
  ExpectHeader7(8, 82, 0, 0, kStoreSumBody.size());
  EXPECT_EQ(BodyAt(7), Bytes(kStoreSumBody));
}

TEST_F(RequestBodies, RemoveSendsTheKeyAndEachCoinWithItsProposedNumber) {
  std::vector<brisel::Brisel> coins{A(), B()};
  (void)Remove(NewPlainServant()).Run(kCtx, coins, Keys());
  ExpectHeader7(8, 84, 0, 0, kRemoveBody.size());
  EXPECT_EQ(BodyAt(7), Bytes(kRemoveBody));
}

TEST_F(RequestBodies, PeekIsKeyedWithTheLockerKeyItself) {
  (void)Peek(NewPlainServant()).Run(kCtx, Keys());
  ExpectHeader7(8, 83, 0, 2, kPeekBody.size());
  const auto raw = net_->LastRequest(7);
  EXPECT_EQ(raw[17], 0x4C);  // the key's first byte
  const uint32_t sn = testnet::service::ReadBe32(&raw[18]);
  EXPECT_EQ(sn, 0x4F434B45u);  // its bytes 1 to 4
  // Decrypts what lies between the 32-byte header and the 2-byte trailer, hence the size minus 34:
  // the trailer travels in the clear. The first 16 plain bytes are the challenge and the rest is
  // the body.
  const auto plain = testnet::Ctr(kLockerKey7, sn, std::span(raw).subspan(32, raw.size() - 34));
  EXPECT_TRUE(testnet::ChallengeIsSound(std::span<const uint8_t>(plain).first<16>()));
  EXPECT_EQ(testnet::Bytes(plain.begin() + 16, plain.end()), Bytes(kPeekBody));
}

TEST_F(RequestBodies, PeekGoesInTheClearWhenEncryptionIsDisabled) {
  // Must be set before Run builds the request. The header may not carry the key's bytes in this
  // mode either, so bytes 17 to 21 are expected to be zero.
  config::ENCRYPTION_DISABLED = true;
  (void)Peek(NewPlainServant()).Run(kCtx, Keys());
  ExpectHeader7(8, 83, 0, 0, kPeekBody.size());
  const auto raw = net_->LastRequest(7);
  EXPECT_EQ(raw[17], 0);
  EXPECT_EQ(testnet::service::ReadBe32(&raw[18]), 0u);
  EXPECT_EQ(BodyAt(7), Bytes(kPeekBody));
}

TEST_F(RequestBodies, PostKeySendsThePartInItsBlockAtOneOffsetForAllServers) {
  KeyParts parts;
  for (int i = 0; i < kServers; ++i) parts[i] = {static_cast<uint8_t>(i), 1, 2, 3};
  // None of these four bytes is zero, which the count of zeros in the block depends on.
  parts[7] = {0xDE, 0xAD, 0xBE, 0xEF};
  ASSERT_TRUE(PostKey(NewPlainServant()).Run(kCtx, 0, 0x102, kKeyID, parts));
  ExpectHeader7(4, 41, 0, 0, kPostKeyBody.size());
  auto body = BodyAt(7);
  ASSERT_EQ(body.size(), kPostKeyBody.size());
  // The offset byte follows the 128-byte block at 37 to 164. With 31 as its limit, the four-byte
  // part ends at block index 34 at the latest and stays inside.
  const size_t offset = body[165];
  ASSERT_LE(offset, 31u);
  EXPECT_EQ(BodyAt(3)[165], offset);
  // Moved to the offset of the fixture, the body is the fixture.
  std::vector<uint8_t> block(body.begin() + 37, body.begin() + 165);
  EXPECT_EQ(std::count(block.begin(), block.end(), 0), 128 - 4);
  std::vector<uint8_t> part(block.begin() + static_cast<std::ptrdiff_t>(offset),
                            block.begin() + static_cast<std::ptrdiff_t>(offset) + 4);
  EXPECT_EQ(part, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  std::fill(body.begin() + 37, body.begin() + 165, 0);
  std::copy(part.begin(), part.end(), body.begin() + 37 + 5);
  body[165] = 5;
  EXPECT_EQ(body, Bytes(kPostKeyBody));
}

TEST_F(RequestBodies, GetKeySendsTheKeyIdAndZeros) {
  (void)GetKey(NewPlainServant()).Run(kCtx, kKeyID);
  ExpectHeader7(4, 42, 0, 0, kGetKeyBody.size());
  EXPECT_EQ(BodyAt(7), Bytes(kGetKeyBody));
}

TEST_F(RequestBodies, GetTicketSendsEachCoinWithItsNumber) {
  std::vector<brisel::Brisel> coins{A(), B()};
  (void)GetTicket(NewPlainServant()).Run(kCtx, coins);
  ExpectHeader7(2, 40, 0, 0, kGetTicketBody.size());
  EXPECT_EQ(BodyAt(7), Bytes(kGetTicketBody));
}

TEST_F(RequestBodies, FixGoesUnencryptedToTheOneServerWithSeedAndTickets) {
  // An encryption coin is made available, yet type 0 is expected in the header, so Fix must not
  // pick it up.
  UseEncryptionCoin();
  std::vector<brisel::Brisel> coins{A(), B(), C()};
  // Fix takes pointers into coins, so that vector must not grow after this line.
  std::vector<brisel::Brisel*> refs{&coins[0], &coins[1], &coins[2]};
  TicketList tickets;
  tickets.fill("00000000");
  tickets[0] = "0a0b0c0d";
  // Has the length of a ticket but is not hex; it must not stop the request.
  tickets[1] = "not hex!";
  tickets[7] = "01020304";
  ASSERT_TRUE(Fix(NewPlainServant()).ProcessFix(kCtx, 7, refs, tickets, kSeed));
  ExpectHeader7(2, 80, 0, 0, kFixBody.size());
  // Three coins of 5 bytes, a 16-byte seed and 25 tickets of 4 bytes: 15 + 16 + 100 = 131.
  EXPECT_EQ(kFixBody.size(), 131u);
  EXPECT_EQ(BodyAt(7), Bytes(kFixBody));
  EXPECT_EQ(TotalRequests(), 1);
}

TEST_F(RequestBodies, FindSendsEachCoinWithBothNumbers) {
  std::vector<brisel::Brisel> coins{A(), B()};
  ASSERT_TRUE(Find(NewPlainServant()).Run(kCtx, coins));
  ExpectHeader7(2, 60, 0, 0, kFindBody.size());
  EXPECT_EQ(BodyAt(7), Bytes(kFindBody));
}

TEST_F(RequestBodies, ShowChangeSendsOneFreshSessionToAllServers) {
  auto out = ShowChange(NewPlainServant()).Run(kCtx, 0x01, config::CHANGE_OP_BREAK);
  ASSERT_TRUE(out) << out.error().Text();
  ExpectHeader7(9, 91, 0, 0, 6);
  // The session is new for this run, so the expectation starts from the one Run returned. Its four
  // bytes plus the operation and the denomination make the 6 checked in the header.
  std::vector<uint8_t> expected(out->SessionIDBytes.begin(), out->SessionIDBytes.end());
  expected.push_back(1);  // the operation
  expected.push_back(1);  // the denomination given
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(BodyAt(i), expected) << "server " << i;
}

TEST_F(RequestBodies, BreakSendsTheCoinGivenUpAndTheTenNewOnes) {
  std::vector<brisel::Brisel> fresh;
  for (uint32_t k = 0; k < 10; ++k) {
    fresh.push_back(Coin(0x00, 0xE00000 + k));
    fresh.back().SetPan(7, Repeated(static_cast<uint8_t>(0xC0 + k)));
  }
  (void)Break(NewPlainServant()).Run(kCtx, kSession, A(), fresh);
  ExpectHeader7(9, 92, 0, 0, kBreakBody.size());
  // 4 session bytes, the coin given up at 5 + 16, and ten new coins at 21 each: 4 + 21 + 210 =
  // 235.
  EXPECT_EQ(kBreakBody.size(), 235u);
  EXPECT_EQ(BodyAt(7), Bytes(kBreakBody));
}

TEST_F(RequestBodies, JoinSendsTheNewCoinAndTheTenGivenUp) {
  brisel::Brisel joined = Coin(0x02, 0xE00000);
  // The roles are the reverse of a break: one coin with a proposed number, then ten with their
  // current ones, which again makes 4 + 21 + 210 bytes.
  joined.SetPan(7, Repeated(0xD0));
  std::vector<brisel::Brisel> given;
  for (uint32_t k = 0; k < 10; ++k) {
    given.push_back(Coin(0x01, 0xF00000 + k));
    given.back().SetAn(7, Repeated(static_cast<uint8_t>(0xE0 + k)));
  }
  (void)Join(NewPlainServant()).Run(kCtx, kSession, joined, given);
  ExpectHeader7(9, 93, 0, 0, kJoinBody.size());
  EXPECT_EQ(kJoinBody.size(), 235u);
  EXPECT_EQ(BodyAt(7), Bytes(kJoinBody));
}

}  // namespace
}  // namespace bd::kolva::testing
