/*
 * Runs the free identity, ticket and fix commands against 25 local servers and checks both what
 * they return and what they sent. A test prepares coins, disturbs servers with Forget, Fault or a
 * handler of its own, runs a command, and then reads the result, the coin's statuses, the ledgers
 * and the last requests. Tickets come before a fix, because the fix hands the tickets of the other
 * servers to the one that fails the coin. Free identity and tickets need 13 usable answers out of
 * 25.
 */
#include <gtest/gtest.h>

#include <set>

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/fix.h"
#include "internal/chatkolva/freecoin.h"
#include "internal/chatkolva/getticket.h"
#include "internal/utils/utils.h"
#include "tests/chatkolva/chat_fixture.h"

// The free identity, the tickets and the fix of one coin on one server,
// against the local chat network.
namespace bd::chatkolva::testing {
namespace {

namespace cfg = bd::config;
using chat::chatcoin::Brisel;

constexpr size_t kBodyAt = kRequestHeaderSize + kChallengeSize;

// The body of a request as it came: after header and challenge, before ">>".
Bytes BodyOf(const Bytes& request) {
  // A request too short for the frame gives an empty body instead of crossed iterators, so a size
  // check in the test fails cleanly.
  if (request.size() < kBodyAt + kTrailerSize) return {};
  return Bytes(request.begin() + kBodyAt, request.end() - kTrailerSize);
}

class IdentityCommandsTest : public ChatNetTest {
 protected:
  // The coins go in by reference: the command writes server verdicts into their Statuses, which
  // the tests read afterwards. The few coins used here must come back as a single ticket list.
  perror::Result<TicketList> TicketsFor(std::vector<Brisel>& coins) {
    GetTicket g(NewServant(nullptr));
    auto out = g.Run(kCtx, coins);
    if (!out) return perror::Fail(out.error());
    EXPECT_EQ(out->Tickets.size(), 1u);
    return out->Tickets.at(0);
  }

  // Fixes the coin on server r alone. The verdict lands in the caller's coin, and a failure comes
  // back as an error, not as false.
  perror::Result<bool> FixOn(int r, Brisel& coin, const TicketList& tickets) {
    Fix f(NewServant(nullptr));
    return f.ProcessTarnelFix(kCtx, r, coin, tickets, cfg::COINID_TYPE_CHAT);
  }
};

TEST_F(IdentityCommandsTest, FreeIdentityFromEveryServer) {
  Freecoin f(NewServant(nullptr));
  // 31337 is 0x007A69, which gives the body bytes 00 7A 69 checked below.
  auto out = f.Get(kCtx, 31337, cfg::COINID_TYPE_CHAT);
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(out->Ans.size(), 25u);
  for (int i = 0; i < kServers; ++i) {
    const auto held = net_->LedgerOf(i).Get(31337);
    ASSERT_TRUE(held) << i;
    EXPECT_EQ(out->Ans[i], testnet::NumberToHex(*held)) << i;
    // The same three bytes of serial number to every server, coin id 3.
    const Bytes req = net_->LastRequest(i);
    EXPECT_EQ(BodyOf(req), (Bytes{0x00, 0x7A, 0x69})) << i;
    EXPECT_EQ(RequestCode(req), COMMAND_FREECOIN);
    EXPECT_EQ(req[8], 3);
  }
}

TEST_F(IdentityCommandsTest, FreeIdentityWithThirteenServers) {
  // Servers 0 to 12 stay up, exactly the 13 that are needed; the other 12 entries must hold the
  // zero number.
  for (int i = 13; i < kServers; ++i) Fault(i, chatnet::Faults{.down = true});
  Freecoin f(NewServant(nullptr));
  auto out = f.Get(kCtx, 40000, cfg::COINID_TYPE_CHAT);
  ASSERT_TRUE(out) << out.error().Text();
  for (int i = 0; i < kServers; ++i) {
    if (i < 13) {
      EXPECT_EQ(out->Ans[i].size(), 32u) << i;
      EXPECT_NE(out->Ans[i], chat::chatcoin::kZeroNumber) << i;
    } else {
      EXPECT_EQ(out->Ans[i], chat::chatcoin::kZeroNumber) << i;
    }
  }
}

TEST_F(IdentityCommandsTest, AShortNumberIsNoNumber) {
  // Servers 0 to 2 answer a number of 8 bytes, server 3 an empty one.
  net_->Register(COMMAND_FREECOIN, [](chatnet::ServerView s, const chatnet::Request&) {
    // Four unusable numbers leave 21 good ones, so the command still succeeds and only those four
    // entries are zeroed.
    const size_t n = s.index < 3 ? 8 : s.index == 3 ? 0 : 16;
    return chatnet::Answer{250, Bytes(n, static_cast<uint8_t>(s.index + 1))};
  });
  Freecoin f(NewServant(nullptr));
  auto out = f.Get(kCtx, 40001, cfg::COINID_TYPE_CHAT);
  ASSERT_TRUE(out) << out.error().Text();
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(out->Ans[i], chat::chatcoin::kZeroNumber) << i;
  // Server 4 fills its 16 bytes with index + 1 = 5.
  EXPECT_EQ(out->Ans[4], "05050505050505050505050505050505");

  // With 13 servers giving short numbers no quorum is left.
  net_->Register(COMMAND_FREECOIN, [](chatnet::ServerView s, const chatnet::Request&) {
    // All servers answer with success, but 13 of the numbers are one byte short; the 12 full ones
    // miss the quorum by one.
    return chatnet::Answer{250, Bytes(s.index < 13 ? 15 : 16, 1)};
  });
  Freecoin again(NewServant(nullptr));
  auto none = again.Get(kCtx, 40002, cfg::COINID_TYPE_CHAT);
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().IsProgramError());
  EXPECT_EQ(none.error().Text(), "error");
}

TEST_F(IdentityCommandsTest, FreeIdentityRefusedByTooMany) {
  // The servers refuse a serial number they hold already (251).
  Coin(50000);
  // Twelve refusals alone would leave 13 servers, which is enough, so the failure also depends on
  // Coin having placed this serial number on others.
  for (int i = 0; i < 12; ++i) net_->LedgerOf(i).Set(50000, testnet::Number{});
  Freecoin f(NewServant(nullptr));
  auto out = f.Get(kCtx, 50000, cfg::COINID_TYPE_CHAT);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "error");
}

TEST_F(IdentityCommandsTest, TicketsOfOneCoin) {
  std::vector<Brisel> coins{Coin(700)};
  auto tickets = TicketsFor(coins);
  ASSERT_TRUE(tickets) << tickets.error().Text();
  ASSERT_EQ(tickets->size(), 25u);
  std::set<std::string> distinct;
  for (int i = 0; i < kServers; ++i) {
    // A ticket is kept as hex text: 8 digits for 4 bytes.
    EXPECT_EQ((*tickets)[i].size(), 8u) << i;
    distinct.insert((*tickets)[i]);
    const Bytes body = BodyOf(net_->LastRequest(i));
    // Three bytes of serial number and the 16-byte number for this server. The assertion also
    // guards the indexing below.
    ASSERT_EQ(body.size(), 19u) << i;
    EXPECT_EQ(body[2], 700 % 256);
    EXPECT_EQ(utils::HexEncode(std::span(body).subspan(3)), coins[0].Ans[i]);
    // An all-pass answer leaves the coin's statuses.
    EXPECT_EQ(coins[0].Statuses[i], cfg::KOLVA_STATUS_UNTRIED) << i;
  }
  // Distinct tickets show that no server's answer was filed under another server's index.
  EXPECT_EQ(distinct.size(), 25u);
}

TEST_F(IdentityCommandsTest, TicketsOfServersThatFailTheCoinAreEmpty) {
  std::vector<Brisel> coins{Coin(701)};
  // Three servers drop out in two ways, leaving 22 tickets, so the command as a whole still
  // succeeds.
  Forget(3, coins[0]);
  Forget(17, coins[0]);
  Fault(20, chatnet::Faults{.shortAnswer = 5});  // an unusable answer
  auto tickets = TicketsFor(coins);
  ASSERT_TRUE(tickets) << tickets.error().Text();
  EXPECT_EQ((*tickets)[3], "");
  EXPECT_EQ((*tickets)[17], "");
  EXPECT_EQ((*tickets)[20], "");
  EXPECT_EQ((*tickets)[4].size(), 8u);
  // A 242 answer does not touch the coin; a server without an answer does.
  EXPECT_EQ(coins[0].Statuses[3], cfg::KOLVA_STATUS_UNTRIED);
  EXPECT_EQ(coins[0].Statuses[20], cfg::KOLVA_STATUS_ERROR);
}

TEST_F(IdentityCommandsTest, MixedTicketsCarryABitmap) {
  std::vector<Brisel> coins;
  // Nine results of one bit each do not fit in one byte, so the failure of coin 8 tests the step
  // into the second byte.
  for (uint32_t k = 0; k < 9; ++k) coins.push_back(Coin(800 + k));
  // Server 6 fails coins 1 and 8.
  Forget(6, coins[1]);
  Forget(6, coins[8]);
  auto tickets = TicketsFor(coins);
  ASSERT_TRUE(tickets) << tickets.error().Text();
  EXPECT_EQ((*tickets)[6].size(), 8u);
  for (size_t k = 0; k < coins.size(); ++k) {
    const bool fails = k == 1 || k == 8;
    // A mixed answer still brings a ticket and sets a verdict for every coin in the request,
    // passes included; the all-pass answer of server 5 leaves the statuses alone.
    EXPECT_EQ(coins[k].Statuses[6], fails ? cfg::KOLVA_STATUS_FAIL : cfg::KOLVA_STATUS_PASS) << k;
    EXPECT_EQ(coins[k].Statuses[5], cfg::KOLVA_STATUS_UNTRIED) << k;
  }
}

TEST_F(IdentityCommandsTest, TooFewTicketsIsAPlainError) {
  std::vector<Brisel> coins{Coin(702)};
  // Leaves 12 tickets, one fewer than needed.
  for (int i = 0; i < 13; ++i) Forget(i, coins[0]);
  auto tickets = TicketsFor(coins);
  ASSERT_FALSE(tickets);
  EXPECT_FALSE(tickets.error().IsProgramError());
  EXPECT_EQ(tickets.error().Text(), "error");
}

TEST_F(IdentityCommandsTest, TheMissingBytesOfATicketComeFromTheConnection) {
  std::vector<Brisel> coins{Coin(703)};
  // Server 5's answer announces a body of 2 bytes; the other 2 follow.
  Fault(5, chatnet::Faults{.sizeField = 14, .splitAt = 14});
  auto tickets = TicketsFor(coins);
  ASSERT_TRUE(tickets) << tickets.error().Text();
  EXPECT_EQ((*tickets)[5].size(), 8u);
  EXPECT_EQ((*tickets)[5].substr(0, 2), "06");  // server 5's tickets begin with 6

  // When they never come, the server is no response and gives no ticket:
  // its agent gives up after 10 s, which the others' answers beat.
  config::DEFAULT_TIMEOUT_MULT = 100;
  net_->ClearFaults();
  Fault(5, chatnet::Faults{.sizeField = 14, .stallAfter = 14});
  std::vector<Brisel> again{coins[0]};
  GetTicket g(NewServant(nullptr));
  auto out = g.ProcessGetTicket(kCtx, again);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ((*out)[5], "");
  EXPECT_EQ((*out)[6].size(), 8u);
}

TEST_F(IdentityCommandsTest, FixOnTheServersThatFailTheCoin) {
  Brisel coin = Coin(900);
  Forget(3, coin);
  Forget(17, coin);
  // The tickets are fetched with a copy, so the statuses that the request may change are not those
  // of the coin to be fixed.
  std::vector<Brisel> one{coin};
  auto tickets = TicketsFor(one);
  ASSERT_TRUE(tickets) << tickets.error().Text();
  for (int i = 0; i < kServers; ++i) coin.Statuses[i] = cfg::KOLVA_STATUS_PASS;
  // 23 passes and two fails: the first fix leaves one fail, so the coin is still fracked, and the
  // second makes it authentic.
  coin.Statuses[3] = coin.Statuses[17] = cfg::KOLVA_STATUS_FAIL;
  coin.PownString = coin.GetPownString();
  const std::string stored = coin.PownString;

  auto fixed = FixOn(3, coin, *tickets);
  ASSERT_TRUE(fixed) << fixed.error().Text();
  EXPECT_TRUE(*fixed);
  EXPECT_EQ(coin.Statuses[3], cfg::KOLVA_STATUS_PASS);
  EXPECT_EQ(coin.gradeStatus, cfg::COIN_STATUS_FRACKED);
  // A fix must leave the server holding the same number that the coin carries for it.
  EXPECT_EQ(testnet::NumberToHex(*net_->LedgerOf(3).Get(900)), coin.Ans[3]);
  // Only server 3 was asked; its body: the coin and 25 tickets of 4 bytes,
  // zeros where a ticket is missing.
  const Bytes body = BodyOf(net_->LastRequest(3));
  // 3 + 16 + 25 * 4 = 119.
  ASSERT_EQ(body.size(), 119u);
  EXPECT_EQ(utils::HexEncode(std::span(body).subspan(3, 16)), coin.Ans[3]);
  // Tickets start at offset 19 in server order, so server 3's own sits at 19 + 3 * 4 = 31. It
  // failed the coin and gave none, hence the zeros.
  EXPECT_EQ(Bytes(body.begin() + 19 + 12, body.begin() + 19 + 16), Bytes(4, 0));
  EXPECT_EQ(utils::HexEncode(std::span(body).subspan(19 + 4 * 4, 4)), (*tickets)[4]);
  EXPECT_EQ(net_->Requests(4), 1);  // the ticket request only

  // The same list serves again: its 23 tickets are enough, though server 3 has no entry in it.
  ASSERT_TRUE(FixOn(17, coin, *tickets));
  EXPECT_EQ(coin.gradeStatus, cfg::COIN_STATUS_AUTHENTIC);
  EXPECT_EQ(coin.PownString, stored);  // the stored pown string is not rebuilt
}

TEST_F(IdentityCommandsTest, FixOutcomesByAnswer) {
  struct Case {
    const char* what;
    std::optional<uint8_t> status;  // forced answer status; none: the network decides
    bool withTickets;
    int64_t code;  // 0: fixed
    std::string text;
    cfg::Verdict after;
  };
  // A refused fix marks the coin as failed on that server, while an answer status that fix does
  // not know is reported and leaves the coin's status as it was.
  const Case cases[] = {
      {"fixed", std::nullopt, true, 0, "", cfg::KOLVA_STATUS_PASS},
      {"mixed counts as fixed", 243, true, 0, "", cfg::KOLVA_STATUS_PASS},
      {"no tickets vouch", std::nullopt, false, 4191, "Failed to fix", cfg::KOLVA_STATUS_FAIL},
      {"250 is not a fix answer", 250, true, 4191, "Invalid status from KOLVA", cfg::KOLVA_STATUS_UNTRIED},
      {"encryption error", 34, true, 4191, "Invalid status from KOLVA", cfg::KOLVA_STATUS_UNTRIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The status forced on server 8 by the previous case would otherwise also meet this case's
    // ticket request.
    net_->ClearFaults();
    Brisel coin = Coin(910);
    // Needed in every round: the cases share one serial number, and a successful fix puts the coin
    // back on server 8.
    Forget(8, coin);
    std::vector<Brisel> one{coin};
    auto tickets = TicketsFor(one);
    ASSERT_TRUE(tickets) << tickets.error().Text();
    // Has an entry per server, all empty, so the request keeps its full size but no server vouches
    // for the coin.
    TicketList none(kServers);
    // Set after the tickets are in, so that it bends the fix answer alone.
    if (c.status) Fault(8, chatnet::Faults{.status = c.status});
    // A starting value that is neither pass nor fail shows whether the fix wrote a verdict.
    coin.Statuses[8] = cfg::KOLVA_STATUS_UNTRIED;
    auto fixed = FixOn(8, coin, c.withTickets ? *tickets : none);
    if (c.code == 0) {
      ASSERT_TRUE(fixed) << fixed.error().Text();
      EXPECT_TRUE(*fixed);
    } else {
      ASSERT_FALSE(fixed);
      ASSERT_TRUE(fixed.error().IsProgramError());
      EXPECT_EQ(fixed.error().AsProgramError()->Code, c.code);
      EXPECT_EQ(fixed.error().AsProgramError()->Message, c.text);
    }
    EXPECT_EQ(coin.Statuses[8], c.after);
  }
}

TEST_F(IdentityCommandsTest, NothingIsSentForANumberOrTicketThatIsNoHex) {
  Brisel coin = Coin(920);
  coin.Ans[4] = "not hex";
  // Empty tickets are allowed and go out as zeros, so the refusal here comes from the coin's
  // number.
  auto fixed = FixOn(4, coin, TicketList(kServers));
  ASSERT_FALSE(fixed);
  EXPECT_EQ(fixed.error().CodeOr(0), perror::ERROR_DECODE_HEX);
  EXPECT_TRUE(fixed.error().AsProgramError()->Message.starts_with("Failed to decode PG: "));

  TicketList bad(kServers);
  // Three digits do not make whole bytes. The bad ticket belongs to server 2, yet it stops the
  // request to server 5.
  bad[2] = "abc";
  auto refused = FixOn(5, coin, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().CodeOr(0), perror::ERROR_DECODE_HEX);
  // No tickets were fetched in this test, so a count of 0 proves that decoding comes before
  // sending.
  EXPECT_EQ(net_->Requests(4), 0);
  EXPECT_EQ(net_->Requests(5), 0);
}

TEST(FixParserTest, StatusesOfFix2) {
  Servant s;
  const std::pair<uint8_t, cfg::Verdict> cases[] = {
      {241, cfg::KOLVA_STATUS_PASS}, {243, cfg::KOLVA_STATUS_PASS},  {242, cfg::KOLVA_STATUS_FAIL},
      {34, cfg::KOLVA_STATUS_ERROR}, {250, cfg::KOLVA_STATUS_ERROR}, {251, cfg::KOLVA_STATUS_ERROR},
  };
  // A header without a body: the verdict has to come from the status argument.
  const Bytes answer(kAnswerHeaderSize, 0);
  // Status 250, a success for the free identity, is an error here. The parser gives ERROR for
  // unknown statuses, while ProcessTarnelFix leaves the coin's own status unchanged.
  for (const auto& [status, want] : cases) {
    const Parsed p = s.FixOneSuccessFunction(kCtx, 2, status, {}, answer);
    EXPECT_EQ(p.status, want) << int(status);
    EXPECT_FALSE(p.value);
  }
}

}  // namespace
}  // namespace bd::chatkolva::testing
