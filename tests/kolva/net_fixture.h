#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/transport_settings.h"
#include "internal/tasks/progress.h"
#include "tests/support/log_context.h"
#include "tests/support/progress_watcher.h"
#include "tests/support/testnet.h"

// A local test network of 25 servers that the process-wide server list
// points at. Time-outs are 30 s for every command (three times the real
// ones), far past what a sound exchange takes on a busy machine; tests of
// time-outs, and of servers that never answer, shorten them for themselves. The root folder is a fresh temporary one
// without any wallet, so requests go unencrypted unless a test makes a
// "Default" wallet.
namespace bd::kolva::testing {

namespace fs = std::filesystem;

using ::bd::testlog::kCtx;

inline constexpr int kDefaultMult = 300;  // 10000 ms * 300 % = 30 s
inline constexpr int kEchoMult = 750;     // 4000 ms * 750 % = 30 s

using tasks::testing::Watcher;

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { StartNetwork({}); }
  void TearDown() override {
    net_.reset();
    config::DEFAULT_TIMEOUT_MULT = 100;
    config::ECHO_TIMEOUT_MULT = 100;
    config::SERIAL_MODE = false;
    config::HTTP_MODE = false;
    config::ENCRYPTION_DISABLED = false;
    config::MAX_NOTES_TO_SEND = 1000;
    TCP_SEND_BUFFER_BYTES = 0;
    TRUST_STORE_FILE.set("");
    HTTP_HOSTS.set(DefaultHttpHosts());
    config::ROOT_PATH.set("");
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  void StartNetwork(testnet::Options options) {
    net_.reset();
    if (root_.empty()) {
      std::string tmpl = (fs::temp_directory_path() / "kolva-test-XXXXXX").string();
      ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
      root_ = tmpl;
    }
    config::ROOT_PATH.set(root_.string());
    config::COIN_ID = 6;
    config::DEFAULT_TIMEOUT_MULT = kDefaultMult;
    config::ECHO_TIMEOUT_MULT = kEchoMult;
    auto net = testnet::Network::Start(std::move(options));
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    KolvaList.UsePrivateList(net_->Addresses());
    KolvaList.ActivateAll();
  }

  // n coins with fresh numbers, held by every server, with fresh proposals.
  std::vector<brisel::Brisel> Coins(int n, uint8_t den = 1, uint32_t firstSn = 1000) {
    std::vector<brisel::Brisel> coins;
    for (int k = 0; k < n; ++k) {
      brisel::Brisel c = brisel::NewFromData(6, den, firstSn + k, "");
      for (int i = 0; i < testnet::kServers; ++i) c.SetAn(i, brisel::GeneratePan().value());
      EXPECT_TRUE(c.GenerateMyPans());
      EXPECT_TRUE(net_->Seed(den, c.Sn, c.Ans));
      coins.push_back(std::move(c));
    }
    return coins;
  }

  // Server `server` refuses connections: no response, at once.
  void Refuse(int server) {
    testnet::Faults f;
    f.refuse = true;
    net_->SetFaults(server, f);
  }

  // Server `server` holds another number for the coin, so it fails it.
  void Forget(const brisel::Brisel& c, int server) {
    testnet::Number other{};
    other.fill(0x5A);
    net_->LedgerOf(server).Set(c.Denomination, c.Sn, other);
  }

  fs::path root_;
  std::unique_ptr<testnet::Network> net_;
};

}  // namespace bd::kolva::testing
