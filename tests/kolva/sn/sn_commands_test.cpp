/*
 * Checks the commands that need the admin key against 25 local test servers: asking for free
 * serial numbers, listing the numbers in use, creating coins and freeing them. An offer's session
 * ID and numbers are what creation takes next, and freeing releases the numbers again. The tests
 * steer the servers through two shared objects: issuer_ decides which numbers are held or free,
 * and net_ sets faults or replaces a command's handler. Offers and valid answers need 13 servers,
 * while a created coin needs 14 passes to be counted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "internal/kolva/available_sns.h"
#include "internal/kolva/create_coins.h"
#include "internal/kolva/free_coins.h"
#include "tests/kolva/sn/issuer_fixture.h"

namespace bd::kolva::testing {
namespace {

using Sns = std::vector<uint32_t>;

constexpr size_t kDen0 = 8;  // index of denomination code 0
constexpr size_t kDen1 = 9;
constexpr size_t kDen2 = 10;

// Builds the 15 counts that a request carries, one per denomination, with zero for those not
// named. The first value of a pair is the position in the list, not the denomination code:
// position 8 stands for code 0. It is not checked, so it must stay below 15.
std::vector<int64_t> Counts(std::initializer_list<std::pair<size_t, int64_t>> wanted) {
  std::vector<int64_t> counts(15, 0);
  for (auto [index, count] : wanted) counts[index] = count;
  return counts;
}

testnet::Faults Status(uint8_t status) {
  testnet::Faults f;
  f.status = status;
  return f;
}

// Builds coins in the order of the given serial numbers. Their numbers for the servers start as
// zero numbers, which is how the tests tell that a server's answer was not taken.
std::vector<brisel::Brisel> NewCoins(uint8_t den, Sns sns) {
  std::vector<brisel::Brisel> coins;
  for (uint32_t sn : sns) coins.push_back(brisel::NewFromData(6, den, sn, ""));
  return coins;
}

// Stands in for an offer's session ID in tests that create or free coins without asking for
// numbers first. It has the same 4 bytes.
const std::vector<uint8_t> kSession{9, 8, 7, 6};

using SnCommandsTest = IssuerTest;

TEST_F(SnCommandsTest, TheAdminKeyIsCheckedBeforeAnythingIsSent) {
  struct Key {
    const char* value;
    const char* message;
  };
  // An absent key has a message of its own, apart from a key that does not parse. The last key has
  // the full 32 characters, so only its bad digit can be the cause of the refusal.
  const Key keys[] = {
      {"", "Admin key is required but not defined in the config file"},
      {"00112233445566778899aabbccddee", "Failed to parse admin key"},    // 30 digits
      {"00112233445566778899aabbccddeeg0", "Failed to parse admin key"},  // not a hex digit
  };
  using Call = std::function<perror::Error()>;
  // The commands are wrapped in functions so that they run inside the loop, after the key under
  // test has been set. Calling them here would use whatever key was configured before.
  const std::vector<std::pair<const char*, Call>> commands = {
      {"free numbers",
       [] { return GetAvailableSNs(NewServant(nullptr)).GetAvailableSNsCommon(kCtx, Counts({}), false).error(); }},
      {"all numbers", [] { return GetAvailableSNs(NewServant(nullptr)).GetAllSNs(kCtx, 0).error(); }},
      {"create",
       [] {
         auto coins = NewCoins(0, {1});
         return CreateCoins(NewServant(nullptr)).Run(kCtx, kSession, coins).error();
       }},
      {"free",
       [] {
         auto coins = NewCoins(0, {1});
         return FreeCoins(NewServant(nullptr)).Run(kCtx, kSession, coins).error();
       }},
  };
  for (const auto& key : keys) {
    config::ADMIN_KEY.set(key.value);
    for (const auto& [name, call] : commands) {
      SCOPED_TRACE(std::string(name) + " with key '" + key.value + "'");
      const perror::ProgramError e = call().AsCoded();
      EXPECT_EQ(e.Code, perror::ERROR_INTERNAL);
      EXPECT_EQ(e.Message, key.message);
    }
  }
  // Checked once after all 3 x 4 combinations, so a single request sent by one of them would show.
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(SnCommandsTest, CountsThatTheWireCannotHoldAreRefusedNotCut) {
  // The list must have exactly 15 entries of 0 to 255, since a count travels as one byte. Cut to a
  // byte, 256 would ask for 0 numbers and -1 for 255.
  const std::vector<std::vector<int64_t>> bad = {std::vector<int64_t>(14, 0), std::vector<int64_t>(16, 0),
                                                 Counts({{kDen0, 256}}), Counts({{kDen1, -1}})};
  for (const auto& counts : bad) {
    auto out = GetAvailableSNs(NewServant(nullptr)).GetAvailableSNsCommon(kCtx, counts, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_INTERNAL);
    EXPECT_EQ(out.error().AsCoded().Message, "Invalid denomination count");
  }
  EXPECT_EQ(TotalRequests(), 0);
  // 255 is the largest count that travels.
  EXPECT_TRUE(GetAvailableSNs(NewServant(nullptr)).GetAvailableSNsCommon(kCtx, Counts({{kDen0, 255}}), false));
}

TEST_F(SnCommandsTest, FreeNumbersThenCreationWithTheirSession) {
  // The fault stays set for the whole test, so server 4 fails both the request for numbers and the
  // creation.
  net_->SetFaults(4, Status(testnet::kStatusFailedAuth));
  Watcher watcher;
  auto sns =
      GetAvailableSNs(NewServant(watcher.channel)).GetAvailableSNsCommon(kCtx, Counts({{kDen0, 2}, {kDen1, 3}}), false);
  ASSERT_TRUE(sns) << sns.error().Text();
  EXPECT_EQ(sns->SessionID.size(), 4u);
  EXPECT_EQ(sns->SNs[kDen0], (Sns{1, 2}));
  EXPECT_EQ(sns->SNs[kDen1], (Sns{1, 2, 3}));
  EXPECT_EQ(sns->FailedKOLVAs, 1u << 4);
  EXPECT_FALSE(sns->SnCounters);
  EXPECT_FALSE(sns->SnKOLVAMap);

  auto coins = NewCoins(0, sns->SNs[kDen0]);
  // The temporary list lives until the loop ends, so referring to its coins is valid. These coins
  // follow those of code 0 in the same request.
  for (auto& c : NewCoins(1, sns->SNs[kDen1])) coins.push_back(c);
  auto created = CreateCoins(NewServant(watcher.channel)).Run(kCtx, sns->SessionID, coins);
  ASSERT_TRUE(created) << created.error().Text();
  // The total is a number of coins, not their value: 2 + 3 = 5, although two coins of 1 and three
  // of 10 are worth 32.
  EXPECT_EQ(created->CoinsCreated, 5);
  EXPECT_EQ(created->Json().dump(), R"({"total_coins":5})");
  for (const auto& c : coins) {
    EXPECT_EQ(c.GetPownString(), std::string(4, 'p') + "e" + std::string(20, 'p'));
    for (int i = 0; i < 25; ++i) {
      if (i == 4) continue;
      EXPECT_EQ(c.Ans[i], *net_->LedgerOf(i).Get(c.Denomination, c.Sn)) << i;
    }
    EXPECT_EQ(c.Ans[4], brisel::kZeroNumber);
  }
  // Two commands report to the same channel, 2 x 25 = 50, and the refusals of server 4 are among
  // them.
  EXPECT_EQ(watcher.Stop().size(), 50u) << "one progress message per server answer";
}

TEST_F(SnCommandsTest, ANumberNeedsThirteenServersToBeOffered) {
  // Servers that hold a number offer the next free one instead.
  struct Case {
    size_t index;
    uint8_t den;
    int holders;
    Sns agreed;
  };
  // With 12 holders, 13 servers offer 1 and 2 and the rest 2 and 3, so 1 has 13 votes, 2 has 25
  // and 3 has 12. With 13 holders, 1 drops to 12 votes and 3 rises to 13. The cases use different
  // denominations, so the numbers held in the first do not disturb the second.
  const Case cases[] = {{kDen0, 0, 12, {1, 2}}, {kDen1, 1, 13, {2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holders);
    for (int i = 0; i < c.holders; ++i) issuer_->Hold(i, c.den, 1);
    auto out = GetAvailableSNs(NewServant(nullptr)).GetAvailableSNsCommon(kCtx, Counts({{c.index, 2}}), false);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->SNs[c.index], c.agreed);
  }
}

TEST_F(SnCommandsTest, AMalformedAnswerFailsItsServerAndKeepsWhatCameBefore) {
  // Server 3 ends its answer with a record of an unknown denomination,
  // server 5 with two stray bytes, server 8 with a record cut short.
  net_->Register(3, 120, [this](testnet::ServerView s, const testnet::Request& r) {
    testnet::Answer a = issuer_->AvailableSNs(s, r);
    // A record starts with the denomination, the count of ranges and the count of single numbers.
    // Server 3 names denomination 7, which does not exist; server 8 announces two single numbers
    // but sends four bytes, enough for one.
    const std::vector<uint8_t> tail = s.index == 3   ? std::vector<uint8_t>{7, 0, 1, 0, 0, 0, 9}
                                      : s.index == 5 ? std::vector<uint8_t>{0, 0}
                                      : s.index == 8 ? std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 9}
                                                     : std::vector<uint8_t>{};
    a.body.insert(a.body.end(), tail.begin(), tail.end());
    return a;
  });
  auto out = GetAvailableSNs(NewServant(nullptr)).GetAvailableSNsCommon(kCtx, Counts({{kDen0, 2}}), true);
  ASSERT_TRUE(out) << out.error().Text();
  // Server 5 is not in the mask: two stray bytes are too few to begin a record and are tolerated.
  // The valid records of servers 3 and 8 still count, so both numbers keep 25 votes.
  EXPECT_EQ(out->FailedKOLVAs, (1u << 3) | (1u << 8));
  EXPECT_EQ((*out->SnCounters)[kDen0], (std::map<uint32_t, int>{{1, 25}, {2, 25}}));
}

TEST_F(SnCommandsTest, TooFewAgreedNumbersAndTooFewAnswers) {
  // The range 10 to 13 holds four numbers, so a request for five falls one short although every
  // server answers.
  issuer_->SetFreeRange(2, 10, 13);
  auto shortOffer = GetAvailableSNs(NewServant(nullptr)).GetAvailableSNsCommon(kCtx, Counts({{kDen2, 5}}), false);
  ASSERT_FALSE(shortOffer);
  EXPECT_EQ(shortOffer.error().AsCoded().Code, perror::ERROR_NOT_ENOUGH_COINS);
  EXPECT_EQ(shortOffer.error().AsCoded().Message,
            "Returned number of coins for denomination is less than requested amount");

  // Only 12 servers are left with a valid answer, which is a quorum error and not a shortage of
  // numbers.
  for (int i = 0; i < 13; ++i) net_->SetFaults(i, Status(testnet::kStatusFailedAuth));
  auto noQuorum = GetAvailableSNs(NewServant(nullptr)).GetAvailableSNsCommon(kCtx, Counts({{kDen0, 1}}), false);
  ASSERT_FALSE(noQuorum);
  EXPECT_EQ(noQuorum.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(noQuorum.error().AsCoded().Message,
            "Not enough valid responses from the KOLVA servers for GetAvailableSNs");
}

TEST_F(SnCommandsTest, WithAllTheVoteTablesComeBackInsteadOfTheLists) {
  issuer_->SetFreeRange(2, 10, 13);
  for (int i = 0; i < 3; ++i) issuer_->Hold(i, 2, 10);
  // The last argument asks for the vote tables. The same request for five numbers out of four
  // fails without it.
  auto out = GetAvailableSNs(NewServant(nullptr)).GetAvailableSNsCommon(kCtx, Counts({{kDen2, 5}}), true);
  ASSERT_TRUE(out) << "no count is checked against the tables";
  EXPECT_TRUE(out->SNs[kDen2].empty());
  ASSERT_TRUE(out->SnCounters && out->SnKOLVAMap);
  EXPECT_EQ((*out->SnCounters)[kDen2], (std::map<uint32_t, int>{{10, 22}, {11, 25}, {12, 25}, {13, 25}}));
  // Servers 0 to 2 hold number 10 and do not offer it, so their three low bits are cleared from
  // the 25: 0x1FFFFFF becomes 0x1FFFFF8, which leaves 22 votes.
  EXPECT_EQ((*out->SnKOLVAMap)[kDen2].at(10), ((1u << 25) - 1) & ~7u);
}

TEST_F(SnCommandsTest, AllNumbersReadsEveryServersBitmapAndNeverFailsOnAnswers) {
  for (int i = 0; i < 25; ++i) {
    issuer_->Hold(i, 0, 16);
    issuer_->Hold(i, 0, 23);
    if (i < 10) issuer_->Hold(i, 0, 5);
  }
  issuer_->Hold(0, 1, 3);  // another denomination: not asked for
  // Servers 12 to 24 give no valid answer, which would fail the other commands for lack of a
  // quorum.
  for (int i = 12; i < 25; ++i) net_->SetFaults(i, Status(testnet::kStatusFailedAuth));
  auto out = GetAvailableSNs(NewServant(nullptr)).GetAllSNs(kCtx, 0);
  ASSERT_TRUE(out) << "13 servers without an answer only show in the mask";
  EXPECT_EQ(out->FailedKOLVAs, ((1u << 25) - 1) & ~((1u << 12) - 1));
  EXPECT_TRUE(out->SessionID.empty());
  ASSERT_TRUE(out->SnCounters && out->SnKOLVAMap);
  // No threshold is applied here. Numbers 16 and 23 are held by all servers but reported by the 12
  // that answer, and number 5 stays listed with its 10 holders.
  EXPECT_EQ((*out->SnCounters)[kDen0], (std::map<uint32_t, int>{{5, 10}, {16, 12}, {23, 12}}));
  EXPECT_EQ((*out->SnKOLVAMap)[kDen0].at(5), (1u << 10) - 1);
  EXPECT_TRUE((*out->SnCounters)[kDen1].empty());
}

TEST_F(SnCommandsTest, CreationNeedsThirteenValidAnswersAndFourteenPassesToCount) {
  struct Case {
    int refusing;
    bool ok;
    int created;
  };
  // Thirteen refusals leave 12 valid answers, so the command fails. Twelve leave 13, so it
  // succeeds but the coin stays in limbo and is not counted. Eleven leave 14, and the coin counts.
  const Case cases[] = {{13, false, 0}, {12, true, 0}, {11, true, 1}};
  uint32_t sn = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusing);
    net_->ClearFaults();
    for (int i = 0; i < c.refusing; ++i) net_->SetFaults(i, Status(testnet::kStatusFail));
    // The serial number moves on with each case, so no case creates a number that an earlier one
    // already took.
    auto coins = NewCoins(0, {sn++});
    auto out = CreateCoins(NewServant(nullptr)).Run(kCtx, kSession, coins);
    // Checked before the outcome, because the coins carry the servers' statuses even when the
    // command returns an error.
    EXPECT_EQ(coins[0].GetPownString(), std::string(c.refusing, 'e') + std::string(25 - c.refusing, 'p'));
    if (!c.ok) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
      EXPECT_EQ(out.error().AsCoded().Message, "Not enough valid responses from the KOLVA servers");
      continue;
    }
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->CoinsCreated, c.created);
    EXPECT_EQ(coins[0].GetGradeStatus(), c.created ? config::COIN_STATUS_FRACKED : config::COIN_STATUS_LIMBO);
  }
}

TEST_F(SnCommandsTest, AnAnswerOfTheWrongLengthLeavesThatServersNumbers) {
  // Server 7 answers 15 bytes a coin.
  net_->Register(3, 130, [this](testnet::ServerView s, const testnet::Request& r) {
    testnet::Answer a = issuer_->Create(s, r);
    // A server owes 16 bytes per coin. For two coins the answer shrinks from 32 to 30 bytes, which
    // cannot be split into whole numbers.
    if (s.index == 7) a.body.resize(a.body.size() / 16 * 15);
    return a;
  });
  auto coins = NewCoins(1, {40, 41});
  auto out = CreateCoins(NewServant(nullptr)).Run(kCtx, kSession, coins);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->CoinsCreated, 2);
  for (const auto& c : coins) {
    // The server's pass still stands, but none of its numbers is stored. Server 8 shows that the
    // short answer does not shift the numbers of the server after it.
    EXPECT_EQ(c.Statuses[7], config::KOLVA_STATUS_PASS);
    EXPECT_EQ(c.Ans[7], brisel::kZeroNumber);
    EXPECT_EQ(c.Ans[8], *net_->LedgerOf(8).Get(1, c.Sn));
  }
}

TEST_F(SnCommandsTest, FreeingReleasesTheNumbers) {
  auto coins = NewCoins(2, {70, 71, 72});
  ASSERT_TRUE(CreateCoins(NewServant(nullptr)).Run(kCtx, kSession, coins));
  ASSERT_TRUE(issuer_->Holds(3, 2, 71));
  // Set after the creation, so server 9 took part in creating the coins and fails only when they
  // are freed.
  net_->SetFaults(9, Status(testnet::kStatusFail));
  auto out = FreeCoins(NewServant(nullptr)).Run(kCtx, kSession, coins);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->CoinsFreed, 3);
  EXPECT_EQ(out->Json().dump(), R"({"total_coins":3})");
  EXPECT_FALSE(issuer_->Holds(3, 2, 71));
  EXPECT_EQ(coins[1].GetPownString(), std::string(9, 'p') + "e" + std::string(15, 'p'));

  // With 13 refusals the second freeing has 12 valid answers left, one below the quorum.
  for (int i = 0; i < 13; ++i) net_->SetFaults(i, Status(testnet::kStatusFail));
  auto refused = FreeCoins(NewServant(nullptr)).Run(kCtx, kSession, coins);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
}

TEST_F(SnCommandsTest, AListThatDoesNotFitOneRequestIsRefusedBeforeSending) {
  // 18 bytes of challenge and trailer, 20 of session and key, 5 a coin:
  // 13099 coins fit a 16-bit length, 13100 do not.
  std::vector<brisel::Brisel> coins(13100, brisel::NewFromData(6, 0, 1, ""));
  auto tooMany = FreeCoins(NewServant(nullptr)).Run(kCtx, kSession, coins);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().AsCoded().Message, "Too many coins for one request");
  auto tooManyCreated = CreateCoins(NewServant(nullptr)).Run(kCtx, kSession, coins);
  ASSERT_FALSE(tooManyCreated);
  EXPECT_EQ(tooManyCreated.error().AsCoded().Message, "Too many coins for one request");
  EXPECT_EQ(TotalRequests(), 0);

  coins.pop_back();
  ASSERT_TRUE(FreeCoins(NewServant(nullptr)).Run(kCtx, kSession, coins));
  // The 32 bytes of header come on top of the length field's 65533 (18 + 20 + 5 x 13099). One more
  // coin would make it 65538, beyond the 65535 that 16 bits hold.
  EXPECT_EQ(net_->LastRequest(0).size(), 32u + 65533);  // BL 65533
}

}  // namespace
}  // namespace bd::kolva::testing
