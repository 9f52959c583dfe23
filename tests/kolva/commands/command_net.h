#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/servant.h"
#include "internal/wallets/wallet.h"
#include "tests/support/log_context.h"
#include "tests/support/service_commands.h"
#include "tests/support/temp_root.h"
#include "tests/support/testnet.h"

// The local test network with every service command, the server list
// pointing at it and a fresh root folder whose wallet "Default" is empty,
// so that requests go unencrypted unless a test gives it a coin.
namespace bd::kolva::testing {

using ::bd::testlog::kCtx;

class CommandNet : public ::testing::Test {
 protected:
  void SetUp() override {
    config::COIN_ID = 6;
    config::ENCRYPTION_DISABLED = false;
    config::MAX_NOTES_TO_SEND = 1000;
    root_ = std::make_unique<testnet::TempRoot>();
    ASSERT_TRUE(wallets::Init(kCtx));
    auto net = testnet::Network::Start();
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    testnet::RegisterServiceCommands(*net_);
    KolvaList.UsePrivateList(net_->Addresses());
    KolvaList.ActivateAll();
  }
  void TearDown() override {
    KolvaList.SetLists({}, {});
    if (net_) net_->Stop();
    config::MAX_NOTES_TO_SEND = 1000;
    config::ENCRYPTION_DISABLED = false;
  }

  // A coin whose numbers differ for every server, coin and salt.
  static brisel::Brisel Coin(uint8_t den, uint32_t sn) {
    brisel::Brisel c = brisel::NewFromData(6, den, sn, "");
    for (int i = 0; i < brisel::kServers; ++i) {
      c.SetAn(i, FromHex(Hex4(sn, i, den, 0xA11CE)));
      c.SetPan(i, FromHex(Hex4(sn, i, den, 0xB0B)));
    }
    return c;
  }
  // A number written as 32 hex digits.
  static brisel::Number FromHex(std::string_view hex) { return brisel::NumberFromHex(hex).value(); }
  static std::string Hex4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    char s[33];
    std::snprintf(s, sizeof s, "%08x%08x%08x%08x", a, b, c, d);
    return s;
  }
  static std::vector<brisel::Brisel> Coins(uint8_t den, uint32_t firstSn, int count) {
    std::vector<brisel::Brisel> out;
    for (int k = 0; k < count; ++k) out.push_back(Coin(den, firstSn + static_cast<uint32_t>(k)));
    return out;
  }

  // Every server holds the coin under its numbers.
  void Seed(const brisel::Brisel& c) { ASSERT_TRUE(net_->Seed(c.Denomination, c.Sn, c.Ans)); }
  void Seed(std::span<const brisel::Brisel> coins) {
    for (const auto& c : coins) Seed(c);
  }
  std::optional<brisel::Number> Held(int server, const brisel::Brisel& c) {
    return net_->LedgerOf(server).Get(c.Denomination, c.Sn);
  }

  // Puts a coin into "Default" that every server knows, so that requests
  // are encrypted with it.
  void UseEncryptionCoin() {
    const brisel::Brisel key = Coin(0, 0xE1);
    Seed(key);
    auto w = wallets::Load(kCtx, wallets::kDefaultWallet, false);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->SaveCoin(kCtx, key, wallets::kBank));
  }

  // The servers from `first` on answer every request with `status`.
  void AnswerWith(int first, uint8_t status) {
    for (int i = first; i < testnet::kServers; ++i) {
      testnet::Faults f;
      f.status = status;
      net_->SetFaults(i, f);
    }
  }
  // Replaces a command's handler with one that answers by server index.
  void Answer(uint8_t group, uint8_t command, std::function<testnet::Answer(int server)> byServer) {
    net_->Register(group, command, [byServer](testnet::ServerView s, const testnet::Request&) {
      return byServer(s.index);
    });
  }
  // The first break that reaches the servers is applied by those below
  // `taking` only (the others answer with an error, its outcome unknown);
  // every later break runs as usual.
  void TakeFirstBreakAt(int taking) {
    constexpr uint8_t kGroupChange = 9;
    constexpr uint8_t kBreakCommand = 92;
    const auto applied = net_->HandlerOf(kGroupChange, kBreakCommand);
    ASSERT_TRUE(applied);
    auto calls = std::make_shared<std::array<std::atomic<int>, testnet::kServers>>();
    net_->Register(kGroupChange, kBreakCommand,
                   [applied, calls, taking](testnet::ServerView s, const testnet::Request& r) {
                     if ((*calls)[s.index]++ == 0 && s.index >= taking) {
                       return testnet::Answer{testnet::kStatusInvalidCommand, {}};
                     }
                     return (*applied)(s, r);
                   });
  }
  int TotalRequests() const {
    int n = 0;
    for (int i = 0; i < testnet::kServers; ++i) n += net_->Requests(i);
    return n;
  }
  // The body of the last unencrypted request that reached server `i`,
  // without header, challenge and trailer.
  testnet::Bytes BodyAt(int i) const {
    const testnet::Bytes raw = net_->LastRequest(i);
    if (raw.size() < 32 + 18) return {};
    return testnet::Bytes(raw.begin() + 48, raw.end() - 2);
  }

  Servant NewPlainServant() const { return NewServant(nullptr); }

  std::unique_ptr<testnet::TempRoot> root_;
  std::unique_ptr<testnet::Network> net_;
};

}  // namespace bd::kolva::testing
