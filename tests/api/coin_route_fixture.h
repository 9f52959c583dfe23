#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/api/http.h"
#include "internal/brisel/brisel.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/wallet.h"
#include "tests/api/poll.h"
#include "tests/kolva/sn/issuer_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/unpacker/coin_fixtures.h"

// The coin routes (import, detect, unpack) against the local test network,
// with a wallet "W" beside "Default" in a fresh root folder, and the user's
// files in a folder of their own.
namespace bd::api::testing {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

using fixtures::Base64;

class CoinRouteTest : public kolva::testing::IssuerTest {
 protected:
  void SetUp() override {
    IssuerTest::SetUp();
    tasks::InitTasks();
    ASSERT_TRUE(wallets::Init(kCtx));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
  }

  // Current coins of denomination `den` that every server holds.
  std::vector<fixtures::FixtureCoin> Seeded(uint32_t firstSn, int n, uint8_t den = 1) {
    std::vector<fixtures::FixtureCoin> coins;
    for (int k = 0; k < n; ++k) {
      coins.push_back(fixtures::Coin(firstSn + k, den, 3));
      EXPECT_TRUE(net_->Seed(den, coins.back().sn, coins.back().ans));
    }
    return coins;
  }

  // A file of the user's, outside the root folder.
  std::string Write(const std::string& name, const fixtures::Bytes& bytes) {
    const fs::path p = user_.path() / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }

  // The envelope of a handler's answer.
  static nlohmann::json Answer(void (*handler)(Writer&, Request&), const std::string& body,
                               std::map<std::string, std::string> vars = {}) {
    return AnswerOf(handler, body, std::move(vars));
  }

  // Starts a task route and polls the task to its end.
  static nlohmann::json RunTask(void (*handler)(Writer&, Request&), const std::string& body) {
    auto started = Answer(handler, body);
    EXPECT_EQ(started["status"], "success") << started.dump();
    // A task with nothing to wait for (a missing wallet, an empty "Suspect")
    // may have ended before the handler answers, so its record can show any
    // status; what it ends with is what the poll returns.
    EXPECT_TRUE(started["payload"]["id"].is_string()) << started.dump();
    return PollTask(started["payload"]["id"])["payload"];
  }

  fs::path Folder(const char* name, const char* wallet = "W") const { return wallets::StoreRoot() / wallet / name; }

  std::vector<std::string> Names(const char* folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder(folder))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The coins a folder of "W" holds, read whole.
  std::vector<brisel::Brisel> Read(const char* folder) const {
    auto w = wallets::Load(kCtx, "W", false);
    EXPECT_TRUE(w);
    auto got = w->ReadCoinsInFolder(kCtx, folder);
    EXPECT_TRUE(got);
    return got ? got->Coins : std::vector<brisel::Brisel>{};
  }

  // The number server i holds for a coin now.
  std::string Held(int server, uint8_t den, uint32_t sn) const {
    auto n = net_->LedgerOf(server).Get(den, sn);
    return n ? testnet::NumberToHex(*n) : "";
  }

  // The coin as the wallet names it once all 25 servers passed it.
  static std::string PassedName(const fixtures::FixtureCoin& c) {
    brisel::Brisel b = brisel::NewFromData(6, c.denomination, c.sn, "");
    EXPECT_TRUE(b.SetPownString(std::string(25, 'p')));
    return b.GetIntName();
  }

  testnet::TempDir user_;  // the user's own folder
};

}  // namespace bd::api::testing
