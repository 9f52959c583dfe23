#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/kolva/kolva_list.h"
#include "internal/wallets/flight_record.h"
#include "internal/worker/worker.h"
#include "tests/kolva/commands/command_net.h"
#include "tests/support/verdicts.h"

namespace bd::worker {
namespace {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

constexpr uint64_t kOneCoin = 100000000;
constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kShowChange = 91;
constexpr uint8_t kBreakCommand = 92;

class ChangeTest : public kolva::testing::CommandNet {
 protected:
  void SetUp() override {
    CommandNet::SetUp();
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
  }
  // Coins in a wallet's "Bank" that every server knows.
  void Give(const std::string& wallet, std::span<const brisel::Brisel> coins) {
    auto w = wallets::Load(kCtx, wallet, false);
    ASSERT_TRUE(w);
    for (const auto& c : coins) {
      Seed(c);
      ASSERT_TRUE(w->SaveCoin(kCtx, c, wallets::kBank));
    }
  }
  static wallets::Wallet Loaded(const std::string& wallet) {
    auto w = wallets::Load(kCtx, wallet, true);
    EXPECT_TRUE(w);
    EXPECT_TRUE(w->ReadAllCoinContents(kCtx));
    return std::move(*w);
  }
  // The names of a folder's coin files (a flight's record beside them is
  // none).
  static std::vector<std::string> Files(const std::string& wallet, const char* folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(wallets::StoreRoot() / wallet / folder)) {
      if (wallets::IsFlightRecordName(e.path().filename().string())) continue;
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The coins of a folder, read from their files.
  static std::vector<brisel::Brisel> Read(const std::string& wallet, const char* folder) {
    auto w = wallets::Load(kCtx, wallet, false);
    EXPECT_TRUE(w);
    auto got = w->ReadCoinsInFolder(kCtx, folder);
    EXPECT_TRUE(got);
    return got ? got->Coins : std::vector<brisel::Brisel>{};
  }
  // Every server holds the coin under the number of its file.
  void ExpectKnown(const brisel::Brisel& c) {
    for (int i = 0; i < testnet::kServers; ++i) {
      const auto held = Held(i, c);
      ASSERT_TRUE(held) << i;
      EXPECT_EQ(*held, c.Ans[i]) << i;
    }
  }
};

TEST_F(ChangeTest, PickingBreaksAtTheServersUntilTheAmountCanBeMade) {
  const brisel::Brisel one = Coin(0, 0x77);
  Give("W", std::vector{one});
  wallets::Wallet w = Loaded("W");

  auto channel = std::make_shared<tasks::ProgressQueue>();
  std::atomic<int> units{0};
  std::thread watcher([&] {
    // Until the channel closes: a reader that left after a silence would
    // leave the servers' threads waiting to send, forever.
    while (!channel->Closed()) {
      if (auto m = channel->Receive(std::chrono::milliseconds(10))) units += static_cast<int>(m->Progress);
    }
  });
  Worker worker = New(channel);
  auto got = worker.GetCoinsToDealWith(kCtx, w, 5000000);
  channel->Close();
  watcher.join();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 5u);
  for (const auto& c : *got) {
    EXPECT_EQ(c.Denomination, 254);
    ExpectKnown(c);
  }
  // Two ShowChange calls went through the task's queue, one unit a server.
  EXPECT_EQ(units.load(), 2 * testnet::kServers);

  // The wallet record and its folders agree: nine 0.1 and ten 0.01 coins
  // in "Bank", the 1-coin and one 0.1 coin in "Sent".
  EXPECT_EQ(w.Denominations[255], 9);
  EXPECT_EQ(w.Denominations[254], 10);
  EXPECT_EQ(w.Denominations[0], 0);
  EXPECT_EQ(w.Balance, kOneCoin);
  const auto bank = Read("W", wallets::kBank);
  EXPECT_EQ(bank.size(), 19u);
  for (const auto& c : bank) {
    EXPECT_EQ(c.GetPownString(), std::string(25, 'p'));
    ExpectKnown(c);
  }
  const auto sent = Read("W", wallets::kSent);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(brisel::GetTotalAmount(sent), kOneCoin + kOneCoin / 10);
  // The servers no longer know the broken coin's numbers.
  EXPECT_NE(Held(0, one), one.Ans[0]);
}

TEST_F(ChangeTest, BreaksReportNoMoreUnitsThanTheTaskLeftThem) {
  // 0.05 from one coin of 1 takes two breaks of 25 answers each.
  struct Case {
    std::optional<int64_t> budget;
    int reported;
    std::optional<int64_t> left;
  };
  const Case cases[] = {{std::nullopt, 50, std::nullopt}, {30, 25, 5}, {50, 50, 0}, {24, 0, 24}};
  uint32_t sn = 0x100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget ? std::to_string(*c.budget) : "no limit");
    const std::string name = "B" + std::to_string(sn);
    ASSERT_TRUE(wallets::CreateWallet(kCtx, name, "", ""));
    Give(name, std::vector{Coin(0, sn++)});
    wallets::Wallet w = Loaded(name);
    auto channel = std::make_shared<tasks::ProgressQueue>();
    std::atomic<int> units{0};
    std::thread watcher([&] {
      while (!channel->Closed()) {
        if (auto m = channel->Receive(std::chrono::milliseconds(10))) units += static_cast<int>(m->Progress);
      }
    });
    Worker worker = New(channel);
    worker.breakUnits = c.budget;
    auto got = worker.GetCoinsToDealWith(kCtx, w, 5000000);
    channel->Close();
    watcher.join();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->size(), 5u);
    EXPECT_EQ(units.load(), c.reported);
    EXPECT_EQ(worker.breakUnits, c.left);
  }
}

TEST_F(ChangeTest, ABreakBelowQuorumKeepsTheCoinsTheServersIssued) {
  const brisel::Brisel one = Coin(0, 0x78);
  Give("W", std::vector{one});
  // Twelve servers take the break, the others answer with an error.
  net_->Register(kGroupChange, kBreakCommand, [](testnet::ServerView s, const testnet::Request&) {
    return testnet::Answer{s.index < 12 ? testnet::kStatusSuccess : testnet::kStatusInvalidCommand, {}};
  });
  wallets::Wallet w = Loaded("W");
  Worker worker = New(nullptr);
  auto got = worker.Break(kCtx, w, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);

  // The broken coin stays; the ten new coins wait in "Limbo" with their
  // proposed numbers, which twelve servers now hold, beside the copy of the
  // broken coin that the recovery settles the break with.
  EXPECT_EQ(Files("W", wallets::kBank).size(), 1u);
  EXPECT_TRUE(Files("W", wallets::kSent).empty());
  const auto limbo = Read("W", wallets::kLimbo);
  ASSERT_EQ(limbo.size(), 11u);
  for (const auto& name : Files("W", wallets::kLimbo)) {
    EXPECT_EQ(fs::file_size(wallets::StoreRoot() / "W" / wallets::kLimbo / name), 839u) << name;
  }
  size_t fresh = 0;
  for (const auto& c : limbo) {
    if (c.Denomination == one.Denomination) {
      EXPECT_EQ(c.Sn, one.Sn);
      EXPECT_EQ(c.Ans, one.Ans);
      EXPECT_EQ(c.Pans, one.Ans);
      continue;
    }
    ++fresh;
    EXPECT_EQ(c.Denomination, 255);
    // As the break sent it: what the 12 servers adopted is not written
    // over the numbers the recovery judges each server's answer by.
    EXPECT_EQ(c.GetPownString(), std::string(25, 'u'));
    for (int i = 0; i < 12; ++i) EXPECT_NE(c.Ans[i], c.Pans[i]) << i;
  }
  EXPECT_EQ(fresh, 10u);

  // Through the picking the same failure ends in "Failed to break coin".
  wallets::Wallet again = Loaded("W");
  auto pick = worker.GetCoinsToDealWith(kCtx, again, 5000000);
  ASSERT_FALSE(pick);
  EXPECT_EQ(pick.error().AsCoded().Code, perror::ERROR_FAILED_TO_BREAK_COIN);
}

TEST_F(ChangeTest, PickingGoesOnPastABreakKeptForTheRecovery) {
  // Two coins of 1 for 0.5: the first break is taken by thirteen servers
  // only and awaits the limbo recovery; the second one breaks the other
  // coin and the amount is made. (Thirteen servers then hold the first
  // break's serial numbers, so the next offer is of others.)
  const brisel::Brisel first = Coin(0, 0x7C);
  const brisel::Brisel second = Coin(0, 0x7D);
  Give("W", std::vector{first, second});
  TakeFirstBreakAt(13);
  wallets::Wallet w = Loaded("W");
  Worker worker = New(nullptr);
  auto got = worker.GetCoinsToDealWith(kCtx, w, kOneCoin / 2);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(brisel::GetTotalAmount(*got), kOneCoin / 2);
  for (const auto& c : *got) ExpectKnown(c);
  // The ten coins of the first break await the recovery beside the copy
  // of the coin it gave up, which stays in "Bank".
  EXPECT_EQ(worker.inFlight, kOneCoin);
  EXPECT_EQ(Files("W", wallets::kLimbo).size(), 11u);
  EXPECT_EQ(Files("W", wallets::kBank).size(), 11u);
  EXPECT_EQ(Files("W", wallets::kSent).size(), 1u);

  // With no coin left to break, picking fails.
  wallets::Wallet again = Loaded("W");
  auto more = worker.GetCoinsToDealWith(kCtx, again, 3 * kOneCoin);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().AsCoded().Code, perror::ERROR_FAILED_TO_BREAK_COIN);
}

TEST_F(ChangeTest, ABreakThatNoServerTookKeepsNothing) {
  Give("W", std::vector{Coin(0, 0x79)});
  net_->Register(kGroupChange, kBreakCommand, [](testnet::ServerView, const testnet::Request&) {
    return testnet::Answer{testnet::kStatusAllFail, {}};
  });
  wallets::Wallet w = Loaded("W");
  ASSERT_FALSE(New(nullptr).Break(kCtx, w, 0));
  EXPECT_EQ(Files("W", wallets::kBank).size(), 1u);
  EXPECT_TRUE(Files("W", wallets::kLimbo).empty());
  EXPECT_TRUE(Files("W", wallets::kCounterfeit).empty());
}

TEST_F(ChangeTest, RefusalsMoveNoCoin) {
  Give("W", std::vector{Coin(0, 0x7A)});
  wallets::Wallet w = Loaded("W");
  Worker worker = New(nullptr);
  struct Case {
    const char* name;
    uint8_t den;
    std::string message;
  };
  const Case cases[] = {
      {"nothing below 10^-8", 248, "Failed to find a coin for making change"},
      {"no coin of the denomination", 1, "No coins of denomination in the wallet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = worker.Break(kCtx, w, c.den);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().AsCoded().Code, perror::ERROR_NOT_ENOUGH_COINS);
    EXPECT_EQ(got.error().AsCoded().Message, c.message);
  }
  EXPECT_EQ(TotalRequests(), 0);

  // An offer of five serial numbers is too few for ten coins.
  net_->Register(kGroupChange, kShowChange, [](testnet::ServerView, const testnet::Request&) {
    testnet::Bytes offer{255};
    for (uint32_t sn = 1; sn <= 5; ++sn) testnet::service::AppendBe32(offer, sn);
    return testnet::Answer{testnet::kStatusSuccess, offer};
  });
  auto few = worker.Break(kCtx, w, 0);
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().AsCoded().Code, perror::ERROR_NOT_ENOUGH_COINS);
  EXPECT_EQ(few.error().AsCoded().Message, "Too few coins returned by the change server");
  EXPECT_EQ(Files("W", wallets::kBank).size(), 1u);
  EXPECT_TRUE(Files("W", wallets::kSent).empty());
  EXPECT_TRUE(Files("W", wallets::kLimbo).empty());
}

TEST_F(ChangeTest, BreakingTheEncryptionCoinLeavesTheWalletAbleToEncrypt) {
  // The only coin of "Default" keys every request, the break's own too.
  const brisel::Brisel key = Coin(0, 0xE1);
  Give(wallets::kDefaultWallet, std::vector{key});
  wallets::Wallet w = Loaded(wallets::kDefaultWallet);
  Worker worker = New(nullptr);
  auto got = worker.GetCoinsToDealWith(kCtx, w, kOneCoin / 10);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);

  // The next break is keyed with a new coin, which the servers know, and
  // never with the one it breaks.
  ASSERT_TRUE(worker.Break(kCtx, w, 255)) << "a request keyed with the broken coin";
  EXPECT_EQ(w.Denominations[254], 10);
  const wallets::CachedEncryption enc = w.GetCachedEncryption(kCtx);
  EXPECT_EQ(enc.Denomination, 255);
  const auto& bank = w.CoinsByDenomination.at(255);
  EXPECT_TRUE(std::any_of(bank.begin(), bank.end(), [&](const brisel::Brisel& c) { return c.Sn == enc.Sn; }))
      << "keyed by a coin the wallet gave up";
}

TEST_F(ChangeTest, CheckKOLVACountsTheExcludedServers) {
  Worker worker = New(nullptr);
  EXPECT_TRUE(worker.CheckKOLVA(kCtx));
  for (int i = 0; i < 12; ++i) kolva::KolvaList.SetActive(i, false);
  EXPECT_TRUE(worker.CheckKOLVA(kCtx));
  kolva::KolvaList.SetActive(12, false);
  auto out = worker.CheckKOLVA(kCtx);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_CONNECT);
}

TEST_F(ChangeTest, ValidateFolderWantsAnExistingFolder) {
  Worker worker = New(nullptr);
  const fs::path dir = root_->path();
  const fs::path file = dir / "plain";
  std::ofstream(file) << "x";
  EXPECT_TRUE(worker.ValidateFolder(kCtx, dir));
  auto onFile = worker.ValidateFolder(kCtx, file);
  ASSERT_FALSE(onFile);
  EXPECT_EQ(onFile.error().AsCoded().Code, perror::ERROR_BACKUP_FOLDER);
  EXPECT_EQ(onFile.error().AsCoded().Message, "Folder is not a directory");
  auto missing = worker.ValidateFolder(kCtx, dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().AsCoded().Code, perror::ERROR_BACKUP_FOLDER);
  EXPECT_EQ(missing.error().AsCoded().Message, "Failed to stat folder No such file or directory");
}

TEST_F(ChangeTest, SendProgressPostsOneRunningUnit) {
  auto channel = std::make_shared<tasks::ProgressQueue>();
  New(channel).SendProgress("Halfway");
  auto m = channel->Receive(std::chrono::seconds(1));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Status, "running");
  EXPECT_EQ(m->Message, "Halfway");
  EXPECT_EQ(m->Code, 0);
  EXPECT_TRUE(m->Data.is_null());
  EXPECT_EQ(m->Progress, 1);
  New(nullptr).SendProgress("nobody listens");  // no queue, nothing to do
}

}  // namespace
}  // namespace bd::worker
