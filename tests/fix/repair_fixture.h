#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/utils/utils.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"
#include "tests/kolva/net_fixture.h"
#include "tests/support/service_commands.h"

// A wallet "W" in a fresh root folder, beside the local test network with
// its repair commands: coins are put into W's folders under the letters a
// test gives them, and read back from disk.
namespace bd::fix::testing {

using kolva::testing::kCtx;
using kolva::testing::Watcher;
namespace fs = std::filesystem;

inline const std::string kPass25(25, 'p');

// The letters of 25 statuses, `letter` at the given servers and "p"
// elsewhere.
inline std::string PownWith(char letter, std::initializer_list<int> servers) {
  std::string s = kPass25;
  for (int i : servers) s[i] = letter;
  return s;
}

class RepairTest : public kolva::testing::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    testnet::RegisterHealingCommands(*net_);
    ASSERT_TRUE(wallets::Init(kCtx));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
    wallet_ = wallets::Load(kCtx, "W", false).value();
  }
  void TearDown() override {
    utils::SetRandomSourceForTest(nullptr);
    NetTest::TearDown();
  }

  // Writes the coin into a folder of W under the letters given (a file in
  // "Limbo" keeps its proposed numbers) and returns it as written.
  brisel::Brisel Put(brisel::Brisel c, const std::string& pown, const char* folder) {
    EXPECT_TRUE(c.SetPownString(pown));
    c.Grade();
    const bool pans = std::string(folder) == wallets::kLimbo;
    EXPECT_TRUE(pans ? wallet_.SaveCoinWithPans(kCtx, c, folder) : wallet_.SaveCoin(kCtx, c, folder));
    c.Folder = folder;
    c.OrigFilename = c.GetIntName();
    return c;
  }

  // The coins a folder of W holds, read whole.
  std::vector<brisel::Brisel> Read(const char* folder) const {
    auto got = wallet_.ReadCoinsInFolder(kCtx, folder);
    EXPECT_TRUE(got);
    return got ? got->Coins : std::vector<brisel::Brisel>{};
  }
  std::vector<std::string> Names(const char* folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(wallet_.Root() / folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string LogText() const { return Bytes(wallet_.GetTransactionFilePath()); }

  // The folder coin `sn` lies in, read whole, with the numbers the servers
  // hold now at every server.
  void ExpectHeldNumbers(const char* folder, uint32_t sn) const {
    for (const auto& c : Read(folder)) {
      if (c.Sn != sn) continue;
      for (int i = 0; i < testnet::kServers; ++i) {
        auto held = net_->LedgerOf(i).Get(c.Denomination, c.Sn);
        ASSERT_TRUE(held);
        EXPECT_EQ(c.Ans[i], *held) << "coin " << sn << " at server " << i;
      }
      return;
    }
    ADD_FAILURE() << "coin " << sn << " is not in " << folder;
  }

  // Server `server` holds the coin's proposed number.
  void TookProposal(const brisel::Brisel& c, int server) {
    net_->LedgerOf(server).Set(c.Denomination, c.Sn, c.Pans[server]);
  }

  int TotalRequests() const {
    int n = 0;
    for (int i = 0; i < testnet::kServers; ++i) n += net_->Requests(i);
    return n;
  }

  wallets::Wallet wallet_;
};

}  // namespace bd::fix::testing
