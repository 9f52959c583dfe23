/*
 * Checks how start-up fills KolvaList, either from the private list in the settings or from the
 * lists served by guardians. The tests write the process-wide settings, call InitKolvaList and
 * read back both lists, the number of active servers and the cache file. The StartUp fixture saves
 * the settings when it is built and restores them when it is destroyed, so the tests do not affect
 * each other.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/kolva/discovery.h"
#include "internal/kolva/kolva_list.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_guardians.h"

namespace bd::kolva {
namespace {

using namespace std::chrono_literals;

using ::bd::testlog::kCtx;

AddressList FirstAddresses(int n, const std::string& base = "10.0.0.") {
  AddressList list;
  for (int i = 0; i < n; ++i) list.push_back(base + std::to_string(i + 1) + ":443");
  return list;
}

// Start-up writes process-wide settings and KolvaList; each test puts
// back what it found.
class StartUp : public ::testing::Test {
 protected:
  ~StartUp() override {
    config::USE_LOCAL_KOLVAS = savedLocalMode_;
    config::LocalKolvas.set(savedLocal_);
    config::Guardians.set(savedGuardians_);
    config::COIN_ID = savedCoin_;
    // The lists are emptied, not restored.
    KolvaList.SetLists({}, {});
  }

  bool savedLocalMode_ = config::USE_LOCAL_KOLVAS.load();
  AddressList savedLocal_ = config::LocalKolvas.get();
  AddressList savedGuardians_ = config::Guardians.get();
  uint16_t savedCoin_ = config::COIN_ID.load();
  testnet::TempRoot root_;
};

TEST_F(StartUp, PrivateListOf25IsPrimaryAndBackupWithEveryServerExcluded) {
  config::USE_LOCAL_KOLVAS = true;
  config::LocalKolvas.set(FirstAddresses(25));
  ASSERT_TRUE(InitKolvaList(kCtx));
  EXPECT_EQ(KolvaList.PrimaryList(), FirstAddresses(25));
  EXPECT_EQ(KolvaList.BackupList(), FirstAddresses(25));
  // Filling the lists admits no server; that is a separate step.
  EXPECT_EQ(KolvaList.CountActive(), 0);
  EXPECT_FALSE(std::filesystem::exists(CachePath(CachePrefix(config::COIN_ID.load()))));
}

TEST_F(StartUp, PrivateListOfAnotherLengthIsReportedAndHeldTo25Entries) {
  config::USE_LOCAL_KOLVAS = true;
  // 0 gives 25 empty entries, 24 gives one empty entry at the end, and 26 loses its last address.
  // The lists are filled although the call reports an error.
  for (int n : {0, 24, 26}) {
    config::LocalKolvas.set(FirstAddresses(n));
    auto got = InitKolvaList(kCtx);
    ASSERT_FALSE(got) << n;
    EXPECT_FALSE(got.error().IsProgramError());
    EXPECT_EQ(got.error().Text(), "Invalid number of LocalKOLVA servers in the config file");

    const auto primary = KolvaList.PrimaryList();
    ASSERT_EQ(primary.size(), 25u) << n;
    ASSERT_EQ(KolvaList.BackupList().size(), 25u) << n;
    for (int i = 0; i < 25; ++i) EXPECT_EQ(primary[i], i < n ? FirstAddresses(n)[i] : "") << n << " entry " << i;

    // Admitting every server reaches only the entries that have an address.
    KolvaList.ActivateAll();
    EXPECT_EQ(KolvaList.CountActive(), std::min(n, 25)) << n;
  }
}

TEST_F(StartUp, GuardiansFillTheListsFromTheConfiguredHosts) {
  auto ca = testnet::MakeTestCA(root_.path());
  ASSERT_TRUE(ca);
  auto guardians = testnet::TestGuardians::Start(3, {ca->certFile, ca->keyFile});
  ASSERT_TRUE(guardians);
  config::USE_LOCAL_KOLVAS = false;
  config::COIN_ID = 9;
  config::Guardians.set((*guardians)->Hosts());
  for (int g = 0; g < 3; ++g) (*guardians)->Serve(g, 9, testnet::GuardianListText(FirstAddresses(25), FirstAddresses(25, "10.1.0.")));

  GuardianOptions options;
  options.caFile = ca->caFile;
  options.timeout = 60s;
  ASSERT_TRUE(InitKolvaList(kCtx, options));
  EXPECT_EQ(KolvaList.PrimaryList(), FirstAddresses(25));
  EXPECT_EQ(KolvaList.BackupList(), FirstAddresses(25, "10.1.0."));
  EXPECT_EQ(KolvaList.CountActive(), 0);
  // The agreed lists are cached under the coin's id, here 9.
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "._id9.guardians"));

  // Without agreement the lists are 25 empty entries and the error is 4165.
  std::filesystem::remove(root_.path() / "._id9.guardians");
  (*guardians)->SetStatus(2, 500);
  // Two of the three guardians still serve equal lists, and that is not enough here. The cache
  // file was removed first, so it cannot stand in for them, and its absence afterwards shows that
  // a failed start writes none.
  auto failed = InitKolvaList(kCtx, options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().CodeOr(0), 4165);
  // The good lists of the first call are replaced, not kept.
  EXPECT_EQ(KolvaList.PrimaryList(), AddressList(25));
  EXPECT_EQ(KolvaList.BackupList(), AddressList(25));
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "._id9.guardians"));
}

}  // namespace
}  // namespace bd::kolva
