/*
 * Sends hand-built frames to the test servers and checks the status that comes back and, where
 * numbers should change or stay, what the ledger holds afterwards. A test puts numbers in place
 * with Hold7, sends a body with Ask7, which wraps it through Frame and unpacks the answer into a
 * Reply, and reads the ledger with Held7. The servers keep their state during a test, so the order
 * of requests matters: later steps rely on lockers, keys, tickets and sessions left by earlier
 * ones. Among the statuses, 241 means the coins passed, 242 a refusal, 243 mixed verdicts and 250
 * success of a key or change request.
 */
#include <gtest/gtest.h>

#include "internal/utils/utils.h"
#include "tests/kolva/commands/command_fixtures.h"
#include "tests/kolva/commands/command_net.h"
#include "tests/support/verdicts.h"
#include "tests/support/wire_fixtures.h"

// The test servers fed with the bodies written from the protocol's tables:
// what each command does to a server's state and what it answers.
namespace bd::kolva::testing {
namespace {

using namespace fixtures;
using testnet::Bytes;

// Stays at status 0 with an empty body when the answer is too short to hold a header.
struct Reply {
  uint8_t status = 0;
  Bytes body;  // without its trailer
};

class Servers : public CommandNet {
 protected:
  // An unencrypted request to `server` as the header table lays it out.
  static Bytes Frame(int server, uint8_t group, uint8_t command, std::span<const uint8_t> body) {
    // Counts the challenge, the body and the two closing bytes but not the 32-byte header, and
    // goes big-endian into bytes 22 and 23. A 6-byte body gives 24, so 0x00 0x18.
    const size_t length = 16 + body.size() + 2;
    Bytes f{0x01, 0x00, static_cast<uint8_t>(server), 0x00, group, command, 0x00, 0x06,  //
            0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                              //
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB5, 0x5A};
    f.insert(f.end(), testnet::fixtures::kChallenge.begin(), testnet::fixtures::kChallenge.end());
    f.insert(f.end(), body.begin(), body.end());
    f.push_back('>');
    f.push_back('>');
    return f;
  }
  Reply Ask(int server, uint8_t group, uint8_t command, std::span<const uint8_t> body) {
    const Bytes a = net_->AnswerTo(server, Frame(server, group, command, body));
    Reply r;
    if (a.size() < 32) return r;
    r.status = a[2];
    // Answers carry a 24-bit big-endian length that includes the trailer: a 10-byte listing has 12
    // here and 44 bytes in all. If the length and the real size disagree, the body stays empty
    // while the status is kept.
    const size_t size = (size_t{a[9]} << 16) | (size_t{a[10]} << 8) | a[11];
    if (size >= 2 && a.size() == 32 + size) r.body.assign(a.begin() + 32, a.end() - 2);
    return r;
  }
  Reply Ask7(uint8_t group, uint8_t command, std::span<const uint8_t> body) { return Ask(7, group, command, body); }

  void Hold7(uint8_t den, uint32_t sn, const std::string& number) {
    // The text must be a valid number, because the optional is dereferenced without a test.
    net_->LedgerOf(7).Set(den, sn, *testnet::NumberFromHex(number));
  }
  std::string Held7(uint8_t den, uint32_t sn) {
    auto n = net_->LedgerOf(7).Get(den, sn);
    // An empty string means that the server has no such coin; it differs from any real number.
    return n ? testnet::NumberToHex(*n) : std::string();
  }
  void HoldAB() {
    Hold7(0x01, 0x123456, kAnA);
    Hold7(0xFF, 0x000102, kAnB);
  }
  static std::string Repeated(uint8_t byte) {
    std::string s;
    // Cuts the last byte's two digits out of Hex4's text and appends them sixteen times, which
    // makes a full 16-byte number in hex.
    for (int i = 0; i < 16; ++i) s += Hex4(0, 0, 0, byte).substr(30);
    return s;
  }
  static const std::string& KeyHex() {
    static const std::string hex = utils::HexEncode(kLockerKey7);
    return hex;
  }
};

TEST_F(Servers, DetectSumPassesCoinsWhoseNumbersMakeTheSum) {
  HoldAB();
  EXPECT_EQ(Ask7(1, 11, kDetectSumBody).status, 241);
  // B now has its proposed number at the server, so the sum no longer matches although A is still
  // right. The status does not tell which coin was wrong.
  Hold7(0xFF, 0x000102, kPanB);
  EXPECT_EQ(Ask7(1, 11, kDetectSumBody).status, 242);
  // Two entries of 5 bytes and a 16-byte sum make 26, so 25 cuts the sum short by one byte.
  EXPECT_EQ(Ask7(1, 11, std::span(kDetectSumBody).first(25)).status, testnet::kStatusInvalidLength);
}

TEST_F(Servers, ACoinListedTwiceProvesNothing) {
  // A and A again with a zero sum: the listing would cancel A's number out.
  Bytes body{0x01, 0x00, 0x12, 0x34, 0x56, 0x01, 0x00, 0x12, 0x34, 0x56};
  // Ten bytes of entries plus 16 make the same 26 bytes as a well-formed body, so the refusal has
  // to come from the duplicate and not from the size.
  body.insert(body.end(), 16, 0);
  HoldAB();
  EXPECT_EQ(Ask7(1, 11, body).status, testnet::kStatusInvalidLength);
}

TEST_F(Servers, ALockerHoldsItsCoinsUnderItsKeyUntilRemoved) {
  HoldAB();
  EXPECT_EQ(Ask7(8, 82, kStoreSumBody).status, 241);
  // Storing replaces each coin's number with the locker key, which is why the old numbers fail in
  // the next request.
  EXPECT_EQ(Held7(0x01, 0x123456), KeyHex());
  EXPECT_EQ(Held7(0xFF, 0x000102), KeyHex());
  EXPECT_EQ(Ask7(1, 11, kDetectSumBody).status, 242) << "the old owner cannot prove them any more";

  const Reply listed = Ask7(8, 83, kPeekBody);
  EXPECT_EQ(listed.status, 241);
  // An entry is a denomination byte and a four-byte big-endian serial number, here A and then B.
  EXPECT_EQ(listed.body, (Bytes{0x01, 0x00, 0x12, 0x34, 0x56, 0xFF, 0x00, 0x00, 0x01, 0x02}));

  EXPECT_EQ(Ask7(8, 84, kRemoveBody).status, 241);
  EXPECT_EQ(Held7(0x01, 0x123456), kPanA);
  EXPECT_EQ(Held7(0xFF, 0x000102), kPanB);
  // An emptied locker still answers 241 with no entries, unlike one that was never filled, which
  // gets 242.
  const Reply empty = Ask7(8, 83, kPeekBody);
  EXPECT_EQ(empty.status, 241);
  EXPECT_TRUE(empty.body.empty());
  EXPECT_EQ(Ask7(8, 84, kRemoveBody).status, 242) << "a used code gives nothing";
}

TEST_F(Servers, AStoreWithAWrongSumMovesNothing) {
  Hold7(0x01, 0x123456, kAnA);
  // Only B is wrong, yet A must keep its number too: a store is all or nothing.
  Hold7(0xFF, 0x000102, kAnC);
  EXPECT_EQ(Ask7(8, 82, kStoreSumBody).status, 242);
  EXPECT_EQ(Held7(0x01, 0x123456), kAnA);
  EXPECT_EQ(Ask7(8, 83, kPeekBody).status, 242) << "an unknown locker";
}

TEST_F(Servers, KeysAreKeptByKeyIdWithThePostingCoin) {
  EXPECT_EQ(Ask7(4, 41, kPostKeyBody).status, 250);
  const Reply got = Ask7(4, 42, kGetKeyBody);
  EXPECT_EQ(got.status, 250);
  // The posting coin comes first, denomination 0 and 0x102 in four bytes, then the four-byte part,
  // already taken out of its padded block.
  EXPECT_EQ(got.body, (Bytes{0x00, 0x00, 0x00, 0x01, 0x02, 0xDE, 0xAD, 0xBE, 0xEF}));
  Bytes other(kGetKeyBody.begin(), kGetKeyBody.end());
  other[0] ^= 1;
  EXPECT_EQ(Ask7(4, 42, other).status, testnet::service::kStatusFail);
}

TEST_F(Servers, TicketsComeWithTheVerdicts) {
  HoldAB();
  const Reply all = Ask7(2, 40, kGetTicketBody);
  EXPECT_EQ(all.status, 241);
  // One four-byte ticket covers both coins.
  EXPECT_EQ(all.body.size(), 4u);
  Hold7(0xFF, 0x000102, kPanB);
  const Reply mixed = Ask7(2, 40, kGetTicketBody);
  EXPECT_EQ(mixed.status, 243);
  ASSERT_EQ(mixed.body.size(), 5u);
  // With mixed verdicts a bit map precedes the ticket: bit 0 is set for A, which passed, and bit 1
  // is clear for B.
  EXPECT_EQ(mixed.body[0], 0x01);
  EXPECT_NE(Bytes(mixed.body.begin() + 1, mixed.body.end()), all.body) << "every ticket is new";
  Hold7(0x01, 0x123456, kPanA);
  const Reply none = Ask7(2, 40, kGetTicketBody);
  EXPECT_EQ(none.status, 242);
  EXPECT_TRUE(none.body.empty());
}

TEST_F(Servers, AFixWithoutValidTicketsFixesNothing) {
  Hold7(0x01, 0x123456, kPanA);
  // No server has issued a ticket in this test, so the ones in the body cannot vouch for A.
  EXPECT_EQ(Ask7(2, 80, kFixBody).status, 242);
  EXPECT_EQ(Held7(0x01, 0x123456), kPanA);
  EXPECT_EQ(Ask7(2, 80, std::span(kFixBody).first(130)).status, testnet::kStatusInvalidLength);
}

TEST_F(Servers, AFixNeedsThirteenTicketsOfOtherServers) {
  // Coin A is right everywhere but at server 7; the others vouch for it.
  Bytes ticketRequest{0x01, 0x00, 0x12, 0x34, 0x56};
  ticketRequest.insert(ticketRequest.end(), 16, 0xAA);
  std::array<Bytes, testnet::kServers> tickets;
  for (int j = 0; j < testnet::kServers; ++j) {
    // Leaves tickets[7] empty, and fixBody writes an empty slot as four zero bytes.
    if (j == 7) continue;
    net_->LedgerOf(j).Set(0x01, 0x123456, *testnet::NumberFromHex(Repeated(0xAA)));
    const Reply t = Ask(j, 2, 40, ticketRequest);
    ASSERT_EQ(t.status, 241);
    tickets[j] = t.body;
  }
  // The tickets of servers 0 to `last`; server 7's own would not count.
  auto fixBody = [&](int last) {
    // Each ticket keeps its server's place whether or not the slot is filled, so the size is fixed
    // at 5 + 16 + 25 * 4 = 121 bytes.
    Bytes b{0x01, 0x00, 0x12, 0x34, 0x56};
    const auto seed = *utils::HexDecode(kSeed);
    b.insert(b.end(), seed.begin(), seed.end());
    for (int j = 0; j < testnet::kServers; ++j) {
      if (j <= last && !tickets[j].empty()) {
        b.insert(b.end(), tickets[j].begin(), tickets[j].end());
      } else {
        b.insert(b.end(), 4, 0);
      }
    }
    return b;
  };
  Hold7(0x01, 0x123456, kPanA);
  // Servers 0 to 12 without 7 give twelve tickets, and server 13 adds the thirteenth. The same
  // tickets serve both requests, so a refused fix must not use them up.
  EXPECT_EQ(Ask7(2, 80, fixBody(12)).status, 242) << "twelve tickets";
  EXPECT_EQ(Held7(0x01, 0x123456), kPanA);
  EXPECT_EQ(Ask7(2, 80, fixBody(13)).status, 241) << "thirteen tickets";
  // MD5 of the server index, the coin and the seed.
  Bytes material{7, 0x01, 0x00, 0x12, 0x34, 0x56};
  const auto seed = *utils::HexDecode(kSeed);
  material.insert(material.end(), seed.begin(), seed.end());
  EXPECT_EQ(Held7(0x01, 0x123456), utils::HexEncode(utils::GetMD5Bytes(material)));
}

TEST_F(Servers, FindTellsWhichNumberItHolds) {
  struct Case {
    const char* a;
    const char* b;
    uint8_t status;
    Bytes body;
  };
  // In the body 1 stands for the current number and 2 for the proposed one. The list comes with
  // the mixed status 211; 209 and 210 give one verdict for both coins, and 208 means that neither
  // number fits, as with kAnC.
  const Case cases[] = {
      {kAnA, kPanB, 211, {1, 2}},
      {kAnA, kAnB, 209, {}},
      {kPanA, kPanB, 210, {}},
      {kAnC, kAnC, 208, {}},
  };
  for (const auto& c : cases) {
    Hold7(0x01, 0x123456, c.a);
    Hold7(0xFF, 0x000102, c.b);
    const Reply r = Ask7(2, 60, kFindBody);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(Servers, ABreakExchangesTheCoinInItsSessionOnce) {
  Hold7(0x01, 0x123456, kAnA);
  const Bytes show{0x01, 0x02, 0x03, 0x04, 0x01, 0x01};  // session, break, denomination 1
  const Reply offer = Ask7(9, 91, show);
  ASSERT_EQ(offer.status, 250);
  // One denomination byte, here 0, the step below the coin given, and twenty serial numbers of
  // four bytes: 81 in all. The break body takes ten of them, 0xE00000 to 0xE00009.
  ASSERT_EQ(offer.body.size(), 1u + 20 * 4);
  EXPECT_EQ(offer.body[0], 0x00);
  EXPECT_EQ(testnet::service::ReadBe32(&offer.body[1]), 0xE00000u);

  EXPECT_EQ(Ask7(9, 92, kBreakBody).status, 250);
  // Held7 gives an empty string for a missing coin, so this holds whether the server drops the
  // coin or renumbers it.
  EXPECT_NE(Held7(0x01, 0x123456), kAnA);
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(Held7(0x00, 0xE00000 + k), Repeated(static_cast<uint8_t>(0xC0 + k)));
  EXPECT_EQ(Ask7(9, 92, kBreakBody).status, 242) << "the session is used up";
}

TEST_F(Servers, ABreakChecksWhatItReceives) {
  const Bytes show{0x01, 0x02, 0x03, 0x04, 0x01, 0x01};
  Hold7(0x01, 0x123456, kPanA);  // the wallet's number is not the server's
  // Each attempt opens its session first, so the refusal is not for want of one.
  ASSERT_EQ(Ask7(9, 91, show).status, 250);
  EXPECT_EQ(Ask7(9, 92, kBreakBody).status, 242);
  // No new coin may appear when the one given up was not proven.
  EXPECT_FALSE(net_->LedgerOf(7).Get(0x00, 0xE00000));

  Hold7(0x01, 0x123456, kAnA);
  // A is right this time, but one taken serial number among ten refuses the whole exchange and
  // leaves A as it was.
  Hold7(0x00, 0xE00003, kAnC);  // one of the new numbers is taken
  ASSERT_EQ(Ask7(9, 91, show).status, 250);
  EXPECT_EQ(Ask7(9, 92, kBreakBody).status, 242);
  EXPECT_EQ(Held7(0x01, 0x123456), kAnA);

  const Bytes join{0x01, 0x02, 0x03, 0x04, 0x02, 0x01};  // a join session
  ASSERT_EQ(Ask7(9, 91, join).status, 250);
  EXPECT_EQ(Ask7(9, 92, kBreakBody).status, 242);
}

TEST_F(Servers, AJoinExchangesTenCoinsForOne) {
  for (uint32_t k = 0; k < 10; ++k) Hold7(0x01, 0xF00000 + k, Repeated(static_cast<uint8_t>(0xE0 + k)));
  // Operation 2 on denomination 1 asks for the step above, so the offer starts with 2.
  const Reply offer = Ask7(9, 91, Bytes{0x01, 0x02, 0x03, 0x04, 0x02, 0x01});
  ASSERT_EQ(offer.status, 250);
  EXPECT_EQ(offer.body[0], 0x02);
  EXPECT_EQ(Ask7(9, 93, kJoinBody).status, 250);
  EXPECT_EQ(Held7(0x02, 0xE00000), Repeated(0xD0));
  for (uint32_t k = 0; k < 10; ++k) EXPECT_NE(Held7(0x01, 0xF00000 + k), Repeated(static_cast<uint8_t>(0xE0 + k)));
}

TEST_F(Servers, ShowChangeRefusesADenominationWithoutTheNeighbourAsked) {
  // Denominations behave as signed bytes: 248 is -8 and has nothing below it to break into, while
  // 6 has nothing above it to join into.
  EXPECT_EQ(Ask7(9, 91, Bytes{1, 2, 3, 4, 0x01, 248}).status, testnet::service::kStatusFail);
  EXPECT_EQ(Ask7(9, 91, Bytes{1, 2, 3, 4, 0x02, 6}).status, testnet::service::kStatusFail);
  EXPECT_EQ(Ask7(9, 91, Bytes{1, 2, 3, 4, 0x02, 7}).status, testnet::service::kStatusFail);
  // 255 is -1, so its neighbour above is 0: the step from 0xFF to 0x00 is a valid join and not an
  // overflow.
  const Reply wrap = Ask7(9, 91, Bytes{1, 2, 3, 4, 0x02, 255});
  EXPECT_EQ(wrap.status, 250);
  EXPECT_EQ(wrap.body[0], 0x00);
}

}  // namespace
}  // namespace bd::kolva::testing
