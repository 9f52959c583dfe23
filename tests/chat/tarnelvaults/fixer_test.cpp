/*
 * Runs the fixer against a local chat network of 25 servers and checks when it requests tickets
 * and what a repair reports. Each test gives a coin from the shared fixture to a new Fixer, then
 * judges by the returned result together with the network's request counters or the onChange
 * callback.
 */
#include <gtest/gtest.h>

#include "internal/chat/fix/fixer.h"
#include "internal/chatkolva/commands.h"
#include "tests/chatkolva/chat_fixture.h"

// The fixer's use of tickets, against the local chat network.
namespace bd::chat::fix {
namespace {

namespace cfg = bd::config;
using chatcoin::Brisel;
using chatkolva::TicketList;
using chatkolva::testing::kCtx;

using FixerTest = chatkolva::testing::ChatNetTest;

TEST_F(FixerTest, TicketsAreFetchedOnlyWhenSomeAreMissing) {
  std::vector<Brisel> coins{Coin(600)};
  TicketList full(chatcoin::kServers, "01020304");
  TicketList holes = full;
  // An empty string marks a missing ticket; this one gap among 25 is enough to have all servers
  // asked again.
  holes[7] = "";
  struct Case {
    const char* what;
    std::optional<TicketList> given;
    bool withCoins;
    bool fetched;
  };
  const Case cases[] = {
      {"an empty list needs none", TicketList{}, true, false},
      {"a full list is kept", full, true, false},
      {"a missing ticket", holes, true, true},
      {"no list", std::nullopt, true, true},
      {"no coins to ask for", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counters span the whole fixture, so without this reset a case would also count the
    // requests of earlier ones.
    net_->ResetCounters();
    Fixer f;
    auto got = f.UpdateTickets(kCtx, c.given, c.withCoins ? std::span(coins) : std::span<Brisel>());
    ASSERT_TRUE(got) << got.error().Text();
    if (c.fetched) {
      ASSERT_EQ(got->size(), 25u);
      for (const auto& t : *got) EXPECT_EQ(t.size(), 8u);
      EXPECT_EQ(AllRequests(), 25);
    } else {
      // Without a fetch the given list comes back as it was, and no list at all comes back as an
      // empty one.
      EXPECT_EQ(*got, c.given.value_or(TicketList{}));
      EXPECT_EQ(AllRequests(), 0);
    }
  }
}

TEST_F(FixerTest, ARepairWithoutTicketsFails) {
  Brisel coin = Coin(601);
  // Servers 0 to 12 are affected, which leaves 12 of the 25 untouched.
  for (int i = 0; i < 13; ++i) Forget(i, coin);
  Fixer f;
  int changes = 0;
  f.onChange = [&](const Brisel&) { ++changes; };
  auto got = f.TarnelFix(kCtx, coin, {0, 1}, cfg::COINID_TYPE_CHAT);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "error");
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(net_->Requests(0), 1);  // the ticket request; no fix was sent
}

TEST_F(FixerTest, RepairCountsFixesAndFailures) {
  Brisel coin = Coin(602);
  Forget(3, coin);
  Forget(17, coin);
  for (auto& st : coin.Statuses) st = cfg::KOLVA_STATUS_PASS;
  coin.Statuses[3] = coin.Statuses[17] = cfg::KOLVA_STATUS_FAIL;
  // Server 17 is gone when its turn comes: its fix has no answer.
  net_->Register(chatkolva::COMMAND_FIX_V2, [](testnet::chat::ServerView s, const testnet::chat::Request& r) {
    if (s.index == 17) return testnet::chat::Answer{32, {}};
    testnet::Number an{};
    std::copy_n(r.frame.body.begin() + 3, 16, an.begin());
    s.ledger.Set(602, an);
    return testnet::chat::Answer{241, {}};
  });
  Fixer f;
  std::vector<std::string> seen;
  // The status string is taken inside the callback, so the 'p' expected at index 3 shows that the
  // coin was updated before onChange ran.
  f.onChange = [&](const Brisel& c) { seen.push_back(c.GetPownString()); };
  auto got = f.TarnelFix(kCtx, coin, {3, 17}, cfg::COINID_TYPE_CHAT);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_FALSE(got->AllFixed);
  EXPECT_EQ(got->NumberFixes, 1);
  EXPECT_EQ(got->NumberFailures, 1);
  // Two servers were tried but only one callback is expected, as a failed fix reports no change.
  ASSERT_EQ(seen.size(), 1u);  // server 3's fix, at once
  EXPECT_EQ(seen[0][3], 'p');
  EXPECT_EQ(got->Json().dump(), R"({"allfixed":false,"number_fixed":1,"number_failed":1})");
}

}  // namespace
}  // namespace bd::chat::fix
