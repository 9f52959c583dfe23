/*
 * Drives the service commands through whole sequences against the local test network, with
 * requests encrypted as in normal use. The result of one command feeds the next: a peek supplies
 * the coins for a remove, tickets go into the repair, and a session from ShowChange goes into
 * Break or Join. After a sequence the tests ask the network to grade the coins again or read a
 * server's ledger, so the caller's records are compared with what the servers really hold. The
 * order of the calls matters, because these commands change the servers' state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/kolva/change_break.h"
#include "internal/kolva/change_join.h"
#include "internal/kolva/detect.h"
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
#include "internal/utils/utils.h"
#include "tests/kolva/commands/command_net.h"

// The commands against the local test network, every request encrypted
// with the wallet's encryption coin (or, for a peek, with the locker key).
namespace bd::kolva::testing {
namespace {

// The base SetUp must come first: the encryption coin is seeded at the running network and saved
// in the wallet that it creates.
class EndToEnd : public CommandNet {
 protected:
  void SetUp() override {
    CommandNet::SetUp();
    UseEncryptionCoin();
  }
  // Keys as the locker operation makes them: a digest per server, its last
  // four bytes 0xFF.
  static LockerKeys Keys(std::string_view code) {
    LockerKeys keys{};
    for (int i = 0; i < kServers; ++i) {
      // The hashed text is the server's index followed by the code, for example "3ABC-DEFG" for
      // server 3, so one code yields a different key at each server.
      const std::string text = std::to_string(i) + std::string(code);
      const auto digest = utils::GetMD5Bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      std::copy(digest.begin(), digest.end(), keys[i].begin());
      std::fill(keys[i].begin() + 12, keys[i].end(), 0xFF);
    }
    return keys;
  }
  // The grade the network gives the coins now.
  std::vector<config::Grade> Grades(std::vector<brisel::Brisel> coins) {
    // The coins are taken by value, so detection writes its statuses into a copy and the test's
    // own records stay as the command under test left them.
    auto out = Detect(NewPlainServant()).Run(kCtx, coins);
    EXPECT_TRUE(out);
    std::vector<config::Grade> grades;
    for (const auto& c : coins) grades.push_back(c.GetGradeStatus());
    return grades;
  }
  static std::vector<config::Grade> All(size_t n, config::Grade grade) {
    return std::vector<config::Grade>(n, grade);
  }
  // A coin for a serial number that the servers offered. It has freshly drawn proposed numbers,
  // which Break and Join turn into its real ones.
  static brisel::Brisel Fresh(uint8_t den, uint32_t sn) {
    brisel::Brisel c = brisel::NewFromData(6, den, sn, "");
    EXPECT_TRUE(c.GenerateMyPans());
    return c;
  }
};

TEST_F(EndToEnd, ALockerIsStoredPeekedAndRemoved) {
  auto coins = Coins(1, 0x10, 3);
  // A second denomination shows that totals and the peek's ordering work on a mixed locker.
  coins.push_back(Coin(255, 0x11));
  Seed(coins);
  const uint64_t total = brisel::GetTotalAmount(coins);
  const LockerKeys keys = Keys("ABC-DEFG");

  auto checked = DetectSum(NewPlainServant()).Run(kCtx, coins);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->TotalAuthentic, total);
  auto stored = StoreSum(NewPlainServant()).Run(kCtx, coins, keys);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->TotalStored, total);
  EXPECT_EQ(stored->TotalFailed, 0u);
  // Byte 16 of the raw request carries the encryption type. Storing uses the wallet's coin, while
  // the peek below uses the locker key.
  EXPECT_EQ(net_->LastRequest(4)[16], config::ENCRYPTION_TYPE_AES);
  EXPECT_EQ(Grades(coins), All(4, config::COIN_STATUS_COUNTERFEIT)) << "the coins left the wallet";

  auto peeked = Peek(NewPlainServant()).Run(kCtx, keys);
  ASSERT_TRUE(peeked) << peeked.error().Text();
  EXPECT_EQ(net_->LastRequest(4)[16], config::ENCRYPTION_TYPE_LOCKER);
  ASSERT_EQ(peeked->Coins.size(), 4u);
  EXPECT_EQ(peeked->Coins[0].Denomination, 255) << "in the order of the denominations";
  for (const auto& c : peeked->Coins) EXPECT_EQ(c.PownString, std::string(25, 'p'));

  // A peek knows which coins are in the locker but not their numbers. New proposals must be drawn
  // before the remove, which makes them the coins' numbers.
  auto taken = peeked->Coins;
  for (auto& c : taken) ASSERT_TRUE(c.GenerateMyPans());
  auto removed = Remove(NewPlainServant()).Run(kCtx, taken, keys);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(removed->TotalRemoved, total);
  for (const auto& c : taken) {
    EXPECT_EQ(c.Ans, c.Pans);
    // Server 11 stands in as a sample: its ledger must hold the number that the wallet now has for
    // it.
    EXPECT_EQ(Held(11, c), c.Ans[11]);
  }
  EXPECT_EQ(Grades(taken), All(4, config::COIN_STATUS_AUTHENTIC));

  // An emptied locker still answers a peek, with an empty list. A code under which nothing was
  // ever stored gives an error instead, as the next test shows.
  auto empty = Peek(NewPlainServant()).Run(kCtx, keys);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Coins.empty());
  // Removing the same coins a second time finds nothing to take, even with new proposals, and is
  // reported as ERROR_NO_COINS.
  auto again = peeked->Coins;
  for (auto& c : again) ASSERT_TRUE(c.GenerateMyPans());
  auto used = Remove(NewPlainServant()).Run(kCtx, again, keys);
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().CodeOr(0), perror::ERROR_NO_COINS);
}

TEST_F(EndToEnd, APeekWithAnotherCodeFindsNoLocker) {
  auto coins = Coins(1, 0x20, 1);
  Seed(coins);
  ASSERT_TRUE(StoreSum(NewPlainServant()).Run(kCtx, coins, Keys("ABC-DEFG")));
  // One changed letter in the code changes the hashed text for all 25 servers, so none of them
  // finds a locker under the key.
  auto other = Peek(NewPlainServant()).Run(kCtx, Keys("ABC-DEFH"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().CodeOr(0), perror::ERROR_KOLVA_QUORUM);
}

TEST_F(EndToEnd, AFrackedCoinIsFixedOnThreeServers) {
  std::vector<brisel::Brisel> coins{Coin(2, 0x30)};
  Seed(coins);
  const std::array<int, 3> stale{3, 9, 17};
  // Three servers now hold a number that the wallet does not present to them. The coin keeps 22
  // passes, enough to be real but not whole.
  for (int r : stale) net_->LedgerOf(r).Set(2, 0x30, coins[0].Pans[r]);
  EXPECT_EQ(Grades(coins), All(1, config::COIN_STATUS_FRACKED));

  auto tickets = GetTicket(NewPlainServant()).Run(kCtx, coins);
  ASSERT_TRUE(tickets) << tickets.error().Text();
  // The three servers that reject the coin issue no ticket, and their places hold eight zeros.
  EXPECT_EQ(std::count(tickets->Tickets.begin(), tickets->Tickets.end(), "00000000"), 3);
  std::vector<brisel::Brisel*> refs{&coins[0]};
  for (int r : stale) {
    // A new seed is drawn for each repair. The server and the wallet both derive the new number
    // from it, which is why the ledger and Ans can be compared afterwards.
    const std::string pg = utils::GeneratePG();
    ASSERT_TRUE(Fix(NewPlainServant()).ProcessFix(kCtx, r, refs, tickets->Tickets, pg));
    EXPECT_EQ(coins[0].Statuses[r], config::KOLVA_STATUS_PASS);
    EXPECT_EQ(Held(r, coins[0]), coins[0].Ans[r]);
  }
  EXPECT_EQ(Grades(coins), All(1, config::COIN_STATUS_AUTHENTIC));
}

TEST_F(EndToEnd, ALimboCoinIsFoundWithItsProposedNumbers) {
  std::vector<brisel::Brisel> coins{Coin(3, 0x40)};
  // A pown reached twenty servers, but its answers were lost.
  for (int i = 0; i < kServers; ++i) {
    net_->LedgerOf(i).Set(3, 0x40, i < 20 ? coins[0].Pans[i] : coins[0].Ans[i]);
  }
  // Grade works from the statuses, so they are set to no response first to bring the coin into
  // limbo.
  coins[0].Statuses.fill(config::KOLVA_STATUS_NORESPONSE);
  coins[0].Grade();
  ASSERT_EQ(coins[0].GetGradeStatus(), config::COIN_STATUS_LIMBO);
  // Find overwrites Ans where the proposed number proves to be the valid one, so the old state is
  // kept for the comparison by server.
  const auto before = coins[0];

  auto found = Find(NewPlainServant()).Run(kCtx, coins);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->CoinsFixed, coins[0].GetValue());
  EXPECT_EQ(coins[0].GetGradeStatus(), config::COIN_STATUS_AUTHENTIC);
  // Each server decides for itself: the first 20 confirm the proposed number and the last five the
  // old one, and the coin ends with a mixture of both.
  for (int i = 0; i < kServers; ++i) EXPECT_EQ(coins[0].Ans[i], i < 20 ? before.Pans[i] : before.Ans[i]);
  EXPECT_EQ(Grades(coins), All(1, config::COIN_STATUS_AUTHENTIC));
}

TEST_F(EndToEnd, ACoinIsBrokenIntoTenAndTheTenJoinedAgain) {
  const brisel::Brisel ten = Coin(1, 0x50);
  Seed(ten);

  // ShowChange comes first because it opens the session and offers the serial numbers. Breaking a
  // coin of denomination 1 gives ten of denomination 0.
  auto change = ShowChange(NewPlainServant()).Run(kCtx, 1, config::CHANGE_OP_BREAK);
  ASSERT_TRUE(change) << change.error().Text();
  EXPECT_EQ(change->Denomination, 0);
  ASSERT_GE(change->SNs.size(), kChangeCoins);
  std::vector<brisel::Brisel> ones;
  for (size_t k = 0; k < kChangeCoins; ++k) ones.push_back(Fresh(change->Denomination, change->SNs[k]));
  ASSERT_TRUE(Break(NewPlainServant()).Run(kCtx, change->SessionIDBytes, ten, ones));
  for (const auto& c : ones) {
    EXPECT_EQ(c.GetGradeStatus(), config::COIN_STATUS_AUTHENTIC);
    EXPECT_EQ(c.Ans, c.Pans);
  }
  EXPECT_EQ(Grades(ones), All(10, config::COIN_STATUS_AUTHENTIC));
  // The broken coin must be gone from the servers, or its value would exist twice.
  EXPECT_EQ(Grades({ten}), All(1, config::COIN_STATUS_COUNTERFEIT));

  auto back = ShowChange(NewPlainServant()).Run(kCtx, 0, config::CHANGE_OP_JOIN);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Denomination, 1);
  ASSERT_FALSE(back->SNs.empty());
  // Joining needs just one of the offered numbers, in the denomination above the ten coins.
  brisel::Brisel joined = Fresh(back->Denomination, back->SNs.front());
  ASSERT_TRUE(Join(NewPlainServant()).Run(kCtx, back->SessionIDBytes, joined, ones));
  EXPECT_EQ(joined.GetGradeStatus(), config::COIN_STATUS_AUTHENTIC);
  EXPECT_EQ(Grades({joined}), All(1, config::COIN_STATUS_AUTHENTIC));
  EXPECT_EQ(Grades(ones), All(10, config::COIN_STATUS_COUNTERFEIT));
}

TEST_F(EndToEnd, AJoinInABreakSessionChangesNothing) {
  auto given = Coins(0, 0x60, 10);
  Seed(given);
  auto session = ShowChange(NewPlainServant()).Run(kCtx, 1, config::CHANGE_OP_BREAK);
  ASSERT_TRUE(session);
  // The session was opened for a break. All 25 servers refuse to join in it, and the ten given
  // coins must still be good afterwards.
  brisel::Brisel joined = Fresh(1, session->SNs.front());
  auto out = Join(NewPlainServant()).Run(kCtx, session->SessionIDBytes, joined, given);
  ASSERT_FALSE(out);
  EXPECT_EQ(joined.GetPownString(), std::string(25, 'f'));
  EXPECT_EQ(Grades(given), All(10, config::COIN_STATUS_AUTHENTIC));
}

TEST_F(EndToEnd, AKeyIsPostedAndFetchedBack) {
  // As the invitation spreads a key: each quarter six times, one empty
  // part, sorted.
  testnet::Bytes key(16);
  // The bytes run from 0x10 to 0x79 in steps of 7, so no quarter is zero and no two quarters are
  // equal. Either would stop the key from being rebuilt.
  for (size_t b = 0; b < key.size(); ++b) key[b] = static_cast<uint8_t>(0x10 + 7 * b);
  std::vector<testnet::Bytes> quarters;
  for (size_t q = 0; q < 4; ++q) quarters.emplace_back(key.begin() + 4 * q, key.begin() + 4 * q + 4);
  // One zero part and four quarters six times each make 25 parts, one per server. Sorting puts the
  // zero part on server 0 and keeps equal quarters together.
  std::vector<testnet::Bytes> spread(1, testnet::Bytes(4, 0));
  for (const auto& q : quarters) spread.insert(spread.end(), 6, q);
  std::sort(spread.begin(), spread.end());
  KeyParts parts;
  std::copy(spread.begin(), spread.end(), parts.begin());
  const testnet::Bytes keyID(16, 0x42);

  ASSERT_TRUE(PostKey(NewPlainServant()).Run(kCtx, 0, 1234, keyID, parts));
  auto got = GetKey(NewPlainServant()).Run(kCtx, keyID);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Denomination, 0);
  EXPECT_EQ(got->Sn, 1234u);
  auto fetched = got->KeyParts;
  // Both sides are sorted, so the test requires the right four quarters but not an order.
  std::sort(fetched.begin(), fetched.end());
  std::sort(quarters.begin(), quarters.end());
  EXPECT_EQ(fetched, quarters);
}

}  // namespace
}  // namespace bd::kolva::testing
