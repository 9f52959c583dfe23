/*
 * Captures the logger's console output while wallet commands run against the test servers, then
 * searches the captured lines for secrets in text forms that a log line could use. The fixture
 * starts the logger on top of the CommandNet setup. Each test runs its commands in an order where
 * one step yields what the next needs, checks that something was logged, and then calls
 * ExpectNowhere for each secret. The captured lines are shared with the logger's callback and
 * guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "internal/kolva/fix.h"
#include "internal/kolva/get_key.h"
#include "internal/kolva/get_ticket.h"
#include "internal/kolva/locker_peek.h"
#include "internal/kolva/locker_remove.h"
#include "internal/kolva/post_key.h"
#include "internal/kolva/store_sum.h"
#include "internal/utils/utils.h"
#include "tests/kolva/commands/command_net.h"
#include "tests/support/verdicts.h"

// Every line that the commands log, at every level, is free of the
// secrets they handle.
namespace bd::kolva::testing {
namespace {

class Secrets : public CommandNet {
 protected:
  void SetUp() override {
    CommandNet::SetUp();
    UseEncryptionCoin();
    logger::Options options;
    // The lock allows for lines arriving on another thread. The text is copied, since a
    // string_view does not own it.
    options.console = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    ASSERT_TRUE(logger::Init(root_->path().string(), true, options));
  }
  void TearDown() override {
    // The logger stops first, because its callback writes into this fixture.
    logger::Shutdown();
    CommandNet::TearDown();
  }
  // Fails for every line that holds `secret`.
  void ExpectNowhere(const std::string& secret, const std::string& what) {
    // Flush comes before the lock: the callback takes mu_ too, so waiting for it with the lock
    // held could deadlock. An empty secret would be found in each line, at position 0.
    logger::Flush();
    std::lock_guard lock(mu_);
    for (const auto& line : lines_) EXPECT_EQ(line.find(secret), std::string::npos) << what << " in: " << line;
  }
  size_t LineCount() {
    logger::Flush();
    std::lock_guard lock(mu_);
    return lines_.size();
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(Secrets, LockerKeysAndTheirCoinsNeverReachTheLog) {
  auto coins = Coins(1, 0x70, 2);
  Seed(coins);
  LockerKeys keys{};
  for (int i = 0; i < kServers; ++i) {
    // The largest value is 0x21 + 72 + 75 = 180, so the cast loses nothing.
    for (size_t b = 0; b < 16; ++b) keys[i][b] = static_cast<uint8_t>(0x21 + 3 * i + 5 * b);
  }
  ASSERT_TRUE(StoreSum(NewPlainServant()).Run(kCtx, coins, keys));
  auto peeked = Peek(NewPlainServant()).Run(kCtx, keys);
  ASSERT_TRUE(peeked) << peeked.error().Text();
  for (auto& c : peeked->Coins) ASSERT_TRUE(c.GenerateMyPans());
  ASSERT_TRUE(Remove(NewPlainServant()).Run(kCtx, peeked->Coins, keys));

  // With no lines captured, the searches below would pass without having searched anything.
  ASSERT_GT(LineCount(), 0u);
  for (int i = 0; i < kServers; ++i) {
    ExpectNowhere(utils::HexEncode(keys[i]), "locker key");
    // The coin that keys a peek is the key's first five bytes.
    const uint32_t sn = testnet::service::ReadBe32(&keys[i][1]);
    // Server 0's key starts 21 26 2B 30 35, so the texts looked for are 33:640364597 here and
    // 21:640364597 below.
    ExpectNowhere(std::to_string(keys[i][0]) + ":" + std::to_string(sn), "key coin");
    ExpectNowhere(utils::HexEncode(std::span(&keys[i][0], 1)) + ":" + std::to_string(sn), "key coin");
  }
}

TEST_F(Secrets, TicketsSeedsAndKeyPartsNeverReachTheLog) {
  std::vector<brisel::Brisel> coins{Coin(2, 0x71)};
  Seed(coins);
  // Server 6 now holds the proposed number instead of the current one, which makes it the server
  // to fix with the others' tickets.
  net_->LedgerOf(6).Set(2, 0x71, coins[0].Pans[6]);
  auto tickets = GetTicket(NewPlainServant()).Run(kCtx, coins);
  ASSERT_TRUE(tickets);
  std::vector<brisel::Brisel*> refs{&coins[0]};
  const std::string pg = utils::GeneratePG();
  ASSERT_TRUE(Fix(NewPlainServant()).ProcessFix(kCtx, 6, refs, tickets->Tickets, pg));

  KeyParts parts;
  // As an invitation spreads its key: the zero part, then each quarter on six servers.
  parts[0] = {0, 0, 0, 0};
  // Servers 1 to 6 get 1 in the third byte, 7 to 12 get 2, and so on up to 4 for servers 19 to 24.
  for (int i = 1; i < kServers; ++i) parts[i] = {0x5A, 0xC3, static_cast<uint8_t>((i - 1) / 6 + 1), 0x96};
  const testnet::Bytes keyID{0x3C, 0x9E, 0x51, 0xA7, 0x08, 0xD2, 0x6B, 0xF4,
                             0x1D, 0x83, 0xE5, 0x27, 0x90, 0x4A, 0xBC, 0x6F};
  ASSERT_TRUE(PostKey(NewPlainServant()).Run(kCtx, 0, 99, keyID, parts));
  ASSERT_TRUE(GetKey(NewPlainServant()).Run(kCtx, keyID));

  ASSERT_GT(LineCount(), 0u);
  ExpectNowhere(pg, "fix seed");
  ExpectNowhere(brisel::NumberHex(coins[0].Ans[6]), "fixed number");
  for (const auto& t : tickets->Tickets) {
    // Eight zeros fill the slot of a server without a ticket; they are no secret and could occur
    // in an ordinary line.
    if (t != "00000000") ExpectNowhere(t, "ticket");
  }
  for (int i = 1; i < kServers; ++i) ExpectNowhere(utils::HexEncode(parts[i]), "key part");
  ExpectNowhere(utils::HexEncode(keyID), "key id");
}

}  // namespace
}  // namespace bd::kolva::testing
