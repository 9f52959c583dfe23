#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "internal/convert/converter.h"
#include "internal/flight/conversion.h"
#include "internal/kolva/kolva_list.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"
#include "tests/kolva/sn/issuer_fixture.h"

namespace bd::convert {
namespace {

namespace fs = std::filesystem;
using flight::IsLegacyShard;
using flight::LegacyTotal;
using flight::NeedItem;
using flight::Needs;
using flight::NeedsOf;
using kolva::testing::kCtx;

constexpr uint64_t kCoin = 100000000;

testnet::Faults Status(uint8_t status) {
  testnet::Faults f;
  f.status = status;
  return f;
}

std::vector<brisel::Brisel> WithShard(std::vector<uint8_t> dens, uint8_t shard) {
  std::vector<brisel::Brisel> coins;
  uint32_t sn = 1;
  for (uint8_t d : dens) {
    coins.push_back(brisel::NewFromData(6, d, sn++, ""));
    coins.back().SplitNumber = shard;
  }
  return coins;
}

std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

// The coin files of a folder: a flight's record and its stack of legacy
// coins are not coins.
std::vector<std::string> CoinFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& name : Files(folder)) {
    if (!wallets::IsFlightRecordName(name) && !name.ends_with(".legacy")) names.push_back(std::move(name));
  }
  return names;
}

TEST(ConvertNeeds, TotalsAndDigits) {
  struct Case {
    std::vector<brisel::Brisel> coins;
    uint64_t total;
    std::array<int, 6> counts;
  };
  const Case cases[] = {
      {WithShard({0}, 2), 85, {5, 8, 0, 0, 0, 0}},
      {WithShard(std::vector<uint8_t>(8, 0), 2), 681, {1, 8, 6, 0, 0, 0}},
      {WithShard({250, 100, 5}, 1), 355, {5, 5, 3, 0, 0, 0}},
      {WithShard({0, 0}, 1), 0, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(LegacyTotal(c.coins), c.total);
    const Needs needs = NeedsOf(c.total);
    for (size_t d = 0; d < 6; ++d) {
      EXPECT_EQ(needs[d].Count, c.counts[d]) << d;
      EXPECT_EQ(needs[d].Done, c.counts[d] == 0) << d;
      EXPECT_EQ(needs[d].Collected, 0);
    }
  }
  for (const NeedItem& n : NeedsOf(999999)) EXPECT_EQ(n.Count, 9);
  EXPECT_TRUE(IsLegacyShard(1));
  EXPECT_TRUE(IsLegacyShard(2));
  EXPECT_FALSE(IsLegacyShard(0));
  EXPECT_FALSE(IsLegacyShard(3));
}

class ConvertTest : public kolva::testing::IssuerTest {
 protected:
  void SetUp() override {
    IssuerTest::SetUp();
    ASSERT_TRUE(wallets::Init(kCtx));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
  }
  fs::path Folder(const char* name) const { return wallets::StoreRoot() / "W" / name; }
  // A conversion as its callers run it: holding the wallet's lock.
  static perror::Result<ConvertResponse> Locked(tasks::ProgressChannel channel, const std::string& wallet,
                                                std::span<const brisel::Brisel> coins) {
    const auto lock = wallets::LockWallet(wallet);
    return New(std::move(channel)).Convert(kCtx, wallet, coins);
  }
  int Pickups() const {
    int n = 0;
    for (int i = 0; i < 25; ++i) n += issuer_->Pickups(i);
    return n;
  }
};

TEST_F(ConvertTest, RefusalsBeforeAnyServerIsAsked) {
  struct Case {
    const char* name;
    std::string wallet;
    std::vector<brisel::Brisel> coins;
    int64_t code;
    std::string message;
  };
  auto mixed = WithShard({5, 25}, 1);
  mixed[1].SplitNumber = 3;
  const std::string tooMany = "Too many coins. We can only convert ";
  const Case cases[] = {
      {"missing wallet", "Nope", WithShard({5}, 1), perror::ERROR_WALLET_NOT_FOUND, "Wallet not found"},
      {"no coin", "W", {}, perror::ERROR_NO_COINS, "No coins requested for conversion"},
      {"8001 coins", "W", WithShard(std::vector<uint8_t>(8001, 1), 2), perror::ERROR_TOO_MANY_COINS,
       tooMany + "8000 notes at a time"},
      {"a legacy and a current coin", "W", mixed, perror::ERROR_NO_COINS, "All coins must have the same shard ID"},
      {"current coins", "W", WithShard({1, 2}, 3), perror::ERROR_CONVERT,
       "Only coins of a legacy shard can be converted"},
      {"coins of shard 0", "W", WithShard({1}, 0), perror::ERROR_CONVERT,
       "Only coins of a legacy shard can be converted"},
      {"4000 coins of 250 reach 1000000", "W", WithShard(std::vector<uint8_t>(4000, 250), 1),
       perror::ERROR_TOO_MANY_COINS, tooMany + "1000000 notes at a time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Locked(nullptr, c.wallet, c.coins);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().AsCoded().Code, c.code);
    EXPECT_EQ(out.error().AsCoded().Message, c.message);
  }
  for (int i = 0; i < 13; ++i) kolva::KolvaList.SetActive(i, false);
  auto offline = Locked(nullptr, "W", WithShard({5}, 1));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().AsCoded().Code, perror::ERROR_CONNECT);
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(ConvertTest, RefusedWithoutTheWalletsLock) {
  // A rename or delete of the wallet between the load and the last new
  // coin's file would lose the new coins.
  auto out = New(nullptr).Convert(kCtx, "W", Legacy(1, 1, 5));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_INTERNAL);
  EXPECT_EQ(TotalRequests(), 0);

  // Another thread's lock is not the caller's.
  auto held = wallets::LockWallet("W");
  std::thread([&] { out = New(nullptr).Convert(kCtx, "W", Legacy(1, 1, 5, 3000)); }).join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_INTERNAL);
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(ConvertTest, EightThousandCoinsAndATotalOf999999AreSentToTheServers) {
  // Unknown to the servers, so they refuse the switch.
  auto eightThousand = Locked(nullptr, "W", WithShard(std::vector<uint8_t>(8000, 1), 2));
  ASSERT_FALSE(eightThousand);
  EXPECT_EQ(eightThousand.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(TotalRequests(), 25);

  std::vector<uint8_t> faces(3999, 250);
  faces.push_back(249);
  auto justBelow = Locked(nullptr, "W", WithShard(faces, 1));
  ASSERT_FALSE(justBelow);
  EXPECT_EQ(justBelow.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
  EXPECT_EQ(TotalRequests(), 50);
}

TEST_F(ConvertTest, OneCoinOfShard2BecomesEightyFiveCoinsWithOneServerRefusing) {
  net_->SetFaults(6, Status(testnet::kStatusFail));
  const auto legacy = Legacy(1, 2, 0);
  kolva::testing::Watcher watcher;
  auto out = Locked(watcher.channel, "W", legacy);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(watcher.Stop().size(), 50u) << "one message per server answer of each command";

  // Five coins of 1 and eight of 10, the lowest numbers offered.
  ASSERT_EQ(out->Coins.size(), 13u);
  for (size_t k = 0; k < 13; ++k) {
    const auto& c = out->Coins[k];
    EXPECT_EQ(c.Denomination, k < 5 ? 0 : 1);
    EXPECT_EQ(c.Sn, k < 5 ? k + 1 : k - 4);
    EXPECT_EQ(c.GetGradeStatus(), config::COIN_STATUS_FRACKED);
    EXPECT_EQ(c.PownString, std::string(6, 'p') + "e" + std::string(18, 'p'));
    EXPECT_EQ(c.Ans[7], *net_->LedgerOf(7).Get(c.Denomination, c.Sn));
  }
  EXPECT_EQ(out->TotalCoins, 85 * kCoin);
  EXPECT_EQ(out->TotalConverted, 85 * kCoin);
  EXPECT_EQ(Files(Folder(wallets::kFracked)).size(), 13u);
  EXPECT_TRUE(Files(Folder(wallets::kBank)).empty());

  // The coins' JSON form, and nothing else.
  const auto json = out->Json();
  ASSERT_EQ(json.size(), 1u);
  ASSERT_EQ(json["coins"].size(), 13u);
  EXPECT_EQ(json["coins"][0]["sn"], 1);
  EXPECT_EQ(json["coins"][0]["ans"].size(), 25u);

  // The wallet reads them back with their numbers.
  auto w = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Balance, 85 * kCoin);
}

TEST_F(ConvertTest, FaceValuesOfShard1AddUp) {
  auto legacy = Legacy(1, 1, 250, 10);
  legacy.push_back(Legacy(1, 1, 100, 20).front());
  legacy.push_back(Legacy(1, 1, 5, 30).front());
  auto out = Locked(nullptr, "W", legacy);
  ASSERT_TRUE(out) << out.error().Text();
  // 355: five coins of 1, five of 10, three of 100.
  std::vector<int> per(3, 0);
  for (const auto& c : out->Coins) ++per.at(c.Denomination);
  EXPECT_EQ(per, (std::vector<int>{5, 5, 3}));
  EXPECT_EQ(out->TotalConverted, 355 * kCoin);
  EXPECT_EQ(Files(Folder(wallets::kBank)).size(), 13u);
}

TEST_F(ConvertTest, AnOfferThatCannotMakeTheTotalIsNotClaimed) {
  issuer_->SetFreeRange(0, 1, 0);  // no coin of 1 to offer
  auto out = Locked(nullptr, "W", Legacy(1, 1, 25));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_NOT_ENOUGH_COINS);
  EXPECT_EQ(out.error().AsCoded().Message, "Failed to pick the required amount of coins");
  EXPECT_EQ(Pickups(), 0);

  // Worth nothing: the switch goes out, the pick-up does not.
  auto zero = Locked(nullptr, "W", Legacy(2, 1, 0, 50));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().AsCoded().Code, perror::ERROR_NOT_ENOUGH_COINS);
  EXPECT_EQ(Pickups(), 0);
  EXPECT_TRUE(Files(Folder(wallets::kBank)).empty());
}

// The servers take the switch, but no offer reaches the wallet: 14 of the
// answers never say what they set aside, the other 11 refuse, and a switch
// sent again is refused by all. The legacy coins are spent and no command
// asks for the offer again: the conversion waits, its record and legacy
// coins kept, and says why; it is no offer too small for the total.
TEST_F(ConvertTest, ASwitchTakenWithoutAnOfferThatReachesTheWalletWaitsAndSaysWhy) {
  net_->Register(10, 170, [this](testnet::ServerView s, const testnet::Request& r) {
    if (s.index >= 14) return testnet::Answer{testnet::kStatusFail, {}};
    testnet::Answer a = issuer_->SwitchShard(s, r);
    if (a.status == testnet::kStatusSuccess) a = {testnet::kStatusInvalidCommand, {}};
    return a;
  });
  const auto legacy = Legacy(1, 1, 25);
  auto out = Locked(nullptr, "W", legacy);
  ASSERT_FALSE(out);
  const perror::ProgramError e = out.error().AsCoded();
  EXPECT_NE(e.Code, perror::ERROR_NOT_ENOUGH_COINS);
  EXPECT_TRUE(e.Message.starts_with("The conversion awaits limbo recovery")) << e.Message;
  EXPECT_NE(e.Message.find("no offer came back"), std::string::npos) << e.Message;
  EXPECT_EQ(Files(Folder(wallets::kLimbo)).size(), 2u) << "the record and the legacy coins";
  for (int i = 0; i < 14; ++i) EXPECT_FALSE(issuer_->KnowsLegacy(i, 1, 25, legacy[0].Sn)) << i;
  EXPECT_EQ(Pickups(), 0);
  EXPECT_TRUE(Files(Folder(wallets::kBank)).empty());
}

// A new coin that only 13 servers made is never written off: it waits in
// "Limbo" under the conversion's record, with the numbers the servers make
// as its proposals, and the pick-up goes once more to those that did not.
TEST_F(ConvertTest, ACoinThatOnlyThirteenServersPassWaitsInLimboWithItsProposals) {
  for (int i = 0; i < 12; ++i) net_->SetFaults(i, Status(testnet::kStatusFail));
  auto out = Locked(nullptr, "W", Legacy(1, 1, 1));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().AsCoded().Message.starts_with("The conversion awaits limbo recovery")) << out.error().Text();
  const auto limbo = CoinFiles(Folder(wallets::kLimbo));
  ASSERT_EQ(limbo.size(), 1u);
  EXPECT_EQ(fs::file_size(Folder(wallets::kLimbo) / limbo[0]), 839u) << "header and record with proposals";
  EXPECT_EQ(Files(Folder(wallets::kLimbo)).size(), 3u) << "the copy, the record and the legacy coins";
  EXPECT_EQ(Pickups(), 13 + 12) << "the pick-up went once more to the servers that refused it";
  EXPECT_TRUE(Files(Folder(wallets::kBank)).empty());
  EXPECT_TRUE(Files(Folder(wallets::kCounterfeit)).empty());
}

TEST_F(ConvertTest, AFailedPickupKeepsTheNewCoinsInLimbo) {
  // The servers take the pick-up, but 13 of the answers say otherwise.
  net_->Register(10, 171, [this](testnet::ServerView s, const testnet::Request& r) {
    testnet::Answer a = issuer_->Pickup(s, r);
    if (s.index < 13) a.status = testnet::kStatusFail;
    return a;
  });
  auto out = Locked(nullptr, "W", Legacy(1, 1, 25));
  ASSERT_FALSE(out);
  const perror::ProgramError e = out.error().AsCoded();
  EXPECT_EQ(e.Code, perror::ERROR_KOLVA_QUORUM);
  EXPECT_TRUE(e.Message.starts_with("The conversion awaits limbo recovery")) << e.Message;
  EXPECT_EQ(Files(Folder(wallets::kLimbo)).size(), 9u) << "seven copies, the record and the legacy coins";

  // Every kept coin carries, as proposals, the number each server holds.
  const auto names = CoinFiles(Folder(wallets::kLimbo));
  ASSERT_EQ(names.size(), 7u);
  for (const auto& name : names) {
    std::ifstream in(Folder(wallets::kLimbo) / name, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto coins = brisel::NewFromBinary(kCtx, bytes);
    ASSERT_TRUE(coins) << coins.error().Text();
    const auto& c = coins->front();
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(c.Pans[i], *net_->LedgerOf(i).Get(c.Denomination, c.Sn)) << name << " " << i;
    }
  }
  EXPECT_TRUE(Files(Folder(wallets::kBank)).empty());
}

TEST_F(ConvertTest, ACoinWhoseFileCannotBeWrittenIsNotListedAsConverted) {
  // A file already stands under the name the first new coin would take.
  brisel::Brisel first = brisel::NewFromData(6, 0, 1, "");
  for (int i = 0; i < 25; ++i) first.SetDetectStatus(i, config::KOLVA_STATUS_PASS);
  const fs::path taken = Folder(wallets::kBank) / first.GetIntName();
  { std::ofstream(taken) << "someone else's"; }

  auto out = Locked(nullptr, "W", Legacy(1, 1, 5));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().AsCoded().Message.starts_with("The conversion awaits limbo recovery")) << out.error().Text();
  // The four others are filed; the first waits in "Limbo" with its record.
  EXPECT_EQ(Files(Folder(wallets::kBank)).size(), 5u);
  const auto limbo = CoinFiles(Folder(wallets::kLimbo));
  ASSERT_EQ(limbo.size(), 1u);
  EXPECT_NE(limbo[0].find(".1."), std::string::npos) << limbo[0];
  std::ifstream in(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's") << "never overwritten";
}

}  // namespace
}  // namespace bd::convert
