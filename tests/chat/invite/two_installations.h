#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "tests/support/service_commands.h"
#include "tests/support/temp_root.h"
#include "tests/support/testnet.h"

// Two installations of the chat edition, alice and bob, each in a root
// folder of its own with its own identity coin, and the local coin-server
// network that keeps invitation keys between them. The program runs as one
// installation at a time (Use).
namespace bd::chat::invite::fixtures {

class TwoInstallations : public ::testing::Test {
 protected:
  struct Installation {
    std::filesystem::path root;
    uint32_t sn = 0;
  };

  // The serial numbers of the two identity coins; bob's has a byte in each
  // of its three positions.
  static constexpr uint32_t kAliceSn = 30001;
  static constexpr uint32_t kBobSn = 0x00ABCDEF;

  void SetUp() override {
    savedCoinID_ = config::COIN_ID.load();
    savedEncryptionDisabled_ = config::ENCRYPTION_DISABLED.load();
    config::COIN_ID = 6;
    config::ENCRYPTION_DISABLED = false;
    auto net = testnet::Network::Start();
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    testnet::RegisterServiceCommands(*net_);
    kolva::KolvaList.UsePrivateList(net_->Addresses());
    kolva::KolvaList.ActivateAll();
    alice_ = Install("alice", kAliceSn);
    bob_ = Install("bob", kBobSn);
  }
  void TearDown() override {
    tarnelvaults::ResetForTest();
    kolva::KolvaList.SetLists({}, {});
    if (net_) net_->Stop();
    config::COIN_ID = savedCoinID_;
    config::ENCRYPTION_DISABLED = savedEncryptionDisabled_;
  }

  // A root folder of its own with an identity coin of serial number sn.
  Installation Install(const std::string& name, uint32_t sn) {
    Installation in{root_.path() / name, sn};
    std::filesystem::create_directories(in.root);
    auto coin = chatcoin::NewFromData(sn);
    coin.SetCoinID(config::COINID_TYPE_CHAT);
    for (int i = 0; i < chatcoin::kServers; ++i) {
      testnet::Number an{};
      for (int k = 0; k < 16; ++k) an[k] = static_cast<uint8_t>(sn * 31 + i * 7 + k);
      coin.Ans[i] = testnet::NumberToHex(an);
    }
    const auto data = coin.GetData();
    EXPECT_TRUE(data);
    if (data) {
      std::ofstream(in.root / chatcoin::kIDCoinFileName, std::ios::binary)
          .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    }
    return in;
  }
  // The program runs as this installation from now on.
  static void Use(const Installation& in) {
    config::ROOT_PATH.set(in.root.string());
    tarnelvaults::ResetForTest();
  }

  testnet::TempRoot root_;
  std::unique_ptr<testnet::Network> net_;
  Installation alice_, bob_;

 private:
  int64_t savedCoinID_ = 0;
  bool savedEncryptionDisabled_ = false;
};

}  // namespace bd::chat::invite::fixtures
