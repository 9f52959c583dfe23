/*
 * Checks which coin GetEncryptionCoin picks to key requests and what it leaves in the wallet's
 * cache file. A test stores coins in a temporary wallet, may write a cached choice first, then
 * calls the function and compares the coin and the cache text. The returned value has two levels:
 * a failed result is an error, while a successful one holding nothing means that there is no coin
 * to use. The root path and the encryption switch are global settings, so the fixture sets them
 * anew for each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "internal/config/config.h"
#include "internal/packet/encryption_coin.h"
#include "internal/wallets/wallet.h"
#include "tests/support/log_context.h"

namespace bd::packet {
namespace {

namespace fs = std::filesystem;
using ::bd::testlog::kCtx;

// A store in a temporary root folder with the wallet "Default".
class EncryptionCoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "packet-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable string, and root_
    // can take the path only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    config::ROOT_PATH.set(root_.string());
    config::COIN_ID = 6;
    config::ENCRYPTION_DISABLED = false;
    // Init must come after ROOT_PATH is set, or the wallet would not be made in the temporary
    // folder.
    ASSERT_TRUE(wallets::Init(kCtx));
  }
  void TearDown() override {
    config::ENCRYPTION_DISABLED = false;
    fs::remove_all(root_);
  }

  static brisel::Brisel Coin(uint8_t den, uint32_t sn) {
    brisel::Brisel c = brisel::NewFromData(6, den, sn, std::string(25, 'p'));
    for (int i = 0; i < brisel::kServers; ++i) {
      char an[33];
      // The numbers differ by coin and by server, so a mix-up shows when Ans is compared. Coin(1,
      // 77) gets 0000004d 00000003 00000001 00c0ffee for server 3: 32 digits, and the 33rd char
      // holds the terminating zero.
      std::snprintf(an, sizeof an, "%08x%08x%08x%08x", sn, i, den, 0xC0FFEE);
      c.SetAn(i, *brisel::NumberFromHex(an));
    }
    return c;
  }
  void Store(const brisel::Brisel& c, const char* folder) {
    auto w = wallets::Load(kCtx, wallets::kDefaultWallet, false);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->SaveCoin(kCtx, c, folder));
  }
  fs::path CacheFile() const { return root_ / "Wallets" / wallets::kDefaultWallet / ".encryption"; }
  // A missing file also reads as an empty string, so a test for its absence has to ask for the
  // file itself.
  std::string Cache() const {
    std::ifstream f(CacheFile());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  fs::path root_;
};

TEST_F(EncryptionCoinTest, DisabledEncryptionGivesNoCoin) {
  Store(Coin(0, 11), wallets::kBank);
  config::ENCRYPTION_DISABLED = true;
  auto coin = GetEncryptionCoin(kCtx);
  ASSERT_TRUE(coin);
  EXPECT_FALSE(coin->has_value());
}

TEST_F(EncryptionCoinTest, EmptyDefaultWalletGivesNoCoinAndNoError) {
  auto coin = GetEncryptionCoin(kCtx);
  ASSERT_TRUE(coin);
  EXPECT_FALSE(coin->has_value());
  EXPECT_FALSE(fs::exists(CacheFile()));
}

TEST_F(EncryptionCoinTest, MissingDefaultWalletIsAnError) {
  fs::remove_all(root_ / "Wallets" / wallets::kDefaultWallet);
  EXPECT_FALSE(GetEncryptionCoin(kCtx));
}

TEST_F(EncryptionCoinTest, PickedCoinCarriesTheNumbersOfItsFileAndIsCached) {
  const brisel::Brisel stored = Coin(1, 77);
  Store(stored, wallets::kBank);
  auto coin = GetEncryptionCoin(kCtx);
  ASSERT_TRUE(coin);
  ASSERT_TRUE(coin->has_value());
  EXPECT_EQ((*coin)->Sn, 77u);
  EXPECT_EQ((*coin)->Ans, stored.Ans);
  EXPECT_EQ(Cache(), "1:77");
}

TEST_F(EncryptionCoinTest, ACoinWithAPriceAndGroupInItsNameIsReadFromItsFile) {
  brisel::Brisel stored = Coin(1, 78);
  stored.Price = 25;
  stored.GroupName = "tips";
  Store(stored, wallets::kBank);
  auto coin = GetEncryptionCoin(kCtx);
  ASSERT_TRUE(coin) << coin.error().Text();
  ASSERT_TRUE(coin->has_value());
  EXPECT_EQ((*coin)->Ans, stored.Ans);
}

TEST_F(EncryptionCoinTest, CachedChoiceIsKeptAndAStaleOneReplaced) {
  Store(Coin(0, 5), wallets::kBank);
  Store(Coin(2, 9), wallets::kBank);
  auto w = wallets::Load(kCtx, wallets::kDefaultWallet, false);
  ASSERT_TRUE(w->SaveCachedEncryption(kCtx, 2, 9));
  auto kept = GetEncryptionCoin(kCtx);
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ((*kept)->Sn, 9u);
  EXPECT_EQ(Cache(), "2:9");

  ASSERT_TRUE(w->SaveCachedEncryption(kCtx, 4, 1234));  // no such coin in the wallet
  auto fresh = GetEncryptionCoin(kCtx);
  ASSERT_TRUE(fresh && fresh->has_value());
  // Either stored coin may take the stale one's place, so the expected text is built from the coin
  // returned: "0:5" or "2:9".
  const std::string expected = std::to_string((*fresh)->Denomination) + ":" + std::to_string((*fresh)->Sn);
  EXPECT_TRUE((*fresh)->Sn == 5 || (*fresh)->Sn == 9);
  EXPECT_EQ(Cache(), expected);
}

// A cached coin that may not key requests: what takes its place, and what
// the cache says afterwards.
struct Unfit {
  const char* name;
  const char* folder;  // where the cached coin 2:9 lies
  bool inFlight;       // with a copy and a flight record in "Limbo"
  std::set<wallets::CoinKey> refused;
  bool another;        // a coin 0:5 in "Bank" beside it
};

void PrintTo(const Unfit& c, std::ostream* os) { *os << c.name; }

class UnfitCachedCoin : public EncryptionCoinTest, public ::testing::WithParamInterface<Unfit> {};

TEST_P(UnfitCachedCoin, IsReplacedBeforeUse) {
  const auto& c = GetParam();
  const brisel::Brisel cached = Coin(2, 9);
  Store(cached, c.folder);
  if (c.another) Store(Coin(0, 5), wallets::kBank);
  if (c.inFlight) {
    // Given up in an exchange that the servers may have applied.
    const fs::path limbo = root_ / "Wallets" / wallets::kDefaultWallet / wallets::kLimbo;
    // The unnamed streams close at the end of their statements, so both files are complete before
    // the coin is asked for.
    std::ofstream(limbo / cached.GetIntName()) << "copy";
    std::ofstream(limbo / "flight-2-9") << "record";
  }
  auto w = wallets::Load(kCtx, wallets::kDefaultWallet, false);
  ASSERT_TRUE(w->SaveCachedEncryption(kCtx, 2, 9));
  auto coin = GetEncryptionCoin(kCtx, c.refused);
  if (!c.another) {
    // An error and an empty result both pass here. The message dereferences the coin, which works
    // because it is evaluated only on failure, when a coin was returned.
    EXPECT_FALSE(coin && coin->has_value()) << "keyed by " << (*coin)->Sn;
    return;
  }
  ASSERT_TRUE(coin && coin->has_value()) << (coin ? "no coin" : coin.error().Text());
  EXPECT_EQ((*coin)->Sn, 5u);
  EXPECT_EQ(Cache(), "0:5");
}

// Each reason comes with and without a second coin. A refused coin differs from a good one only by
// the set passed in, {{2, 9}} being one key of denomination 2 and serial number 9. The names
// become part of the test names, so they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnfitCachedCoin,
    ::testing::Values(Unfit{"InFlight", wallets::kBank, true, {}, true},
                      Unfit{"InFlightAndTheOnlyCoin", wallets::kBank, true, {}, false},
                      Unfit{"RefusedByTheServers", wallets::kBank, false, {{2, 9}}, true},
                      Unfit{"RefusedAndTheOnlyCoin", wallets::kBank, false, {{2, 9}}, false},
                      // Some servers do not hold its numbers.
                      Unfit{"Fracked", wallets::kFracked, false, {}, true},
                      Unfit{"FrackedAndTheOnlyCoin", wallets::kFracked, false, {}, false}),
    [](const ::testing::TestParamInfo<Unfit>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bd::packet
