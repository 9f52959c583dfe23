#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chatkolva/kolva.h"
#include "internal/chatkolva/proxy.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/chatkolva/ws_client.h"
#include "internal/config/config.h"
#include "internal/netio/settings.h"
#include "internal/tasks/progress.h"
#include "tests/support/progress_watcher.h"
#include "tests/support/chatnet.h"
#include "tests/support/test_ca.h"
#include "tests/support/log_context.h"

// A local chat network that the process-wide chat lists point at, every
// server active, its certificate authority trusted through the trust-store
// setting and no proxy whatever the environment says. Every answer that
// should come has room far past a busy machine's lags: the agents' time-outs
// are the real ones tripled (30 s for most commands) and the fan-out waits a
// minute for each next answer. Tests of time-outs, and of servers that never
// answer, shorten them for themselves.
namespace bd::chatkolva::testing {

namespace fs = std::filesystem;
namespace chatnet = testnet::chat;

using ::bd::testlog::kCtx;
inline constexpr int kDefaultMult = 300;
inline constexpr int kEchoMult = 600;
inline constexpr int64_t kNextWaitMs = 60'000;

using tasks::testing::Watcher;

class ChatNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "chatkolva-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    config::ROOT_PATH.set(root_.string());
    config::DEFAULT_TIMEOUT_MULT = kDefaultMult;
    config::ECHO_TIMEOUT_MULT = kEchoMult;
    NEXT_WAIT_MS = kNextWaitMs;
    auto ca = testnet::MakeTestCA(root_);
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = *ca;
    netio::TRUST_STORE_FILE.set(ca_.caFile);
    PROXY_OVERRIDE.set(ProxyEnvironment{});
    auto net = chatnet::Network::Start(chatnet::Options{.tls = testnet::TlsFiles{ca_.certFile, ca_.keyFile}});
    ASSERT_TRUE(net) << net.error().Text();
    net_ = std::move(*net);
    PointListsAtNetwork();
  }

  void TearDown() override {
    net_.reset();
    ChatLists.Clear();
    config::DEFAULT_TIMEOUT_MULT = 100;
    config::ECHO_TIMEOUT_MULT = 100;
    config::ENCRYPTION_DISABLED = false;
    config::USE_LOCAL_KOLVAS = false;
    netio::TRUST_STORE_FILE.set("");
    PROXY_OVERRIDE.set(std::nullopt);
    WS_HANDSHAKE_TIMEOUT_MS = 45000;
    NEXT_WAIT_MS = 3000;
    FIRST_WAIT_MS = 0;
    config::ROOT_PATH.set("");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void PointListsAtNetwork() {
    ChatServers servers;
    const auto addresses = net_->Addresses();
    const auto ports = net_->WebSocketPorts();
    for (int i = 0; i < kChatServers; ++i) {
      servers.addresses[i] = addresses[i];
      servers.ws_ports[i] = ports[i];
    }
    ChatLists.SetPrimary(servers);
    for (int i = 0; i < kChatServers; ++i) ChatLists.SetActive(i, true);
  }

  // A chat coin with fresh numbers that every server holds.
  chat::chatcoin::Brisel Coin(uint32_t sn) {
    auto c = chat::chatcoin::NewFromData(sn);
    c.SetCoinID(config::COINID_TYPE_CHAT);
    for (int i = 0; i < kChatServers; ++i) {
      testnet::Number an{};
      for (int k = 0; k < 16; ++k) an[k] = static_cast<uint8_t>(sn * 31 + i * 7 + k);
      c.Ans[i] = testnet::NumberToHex(an);
    }
    EXPECT_TRUE(net_->Seed(c.Sn, c.Ans));
    return c;
  }

  void Fault(int server, chatnet::Faults f) { net_->SetFaults(server, std::move(f)); }

  // Server `server` holds another number for the coin: it fails it.
  void Forget(int server, const chat::chatcoin::Brisel& coin) {
    testnet::Number other{};
    other.fill(0x5A);
    net_->LedgerOf(server).Set(coin.Sn, other);
  }
  // Requests that reached any server whole.
  int AllRequests() const {
    int n = 0;
    for (int i = 0; i < kChatServers; ++i) n += net_->Requests(i);
    return n;
  }

  fs::path root_;
  testnet::TestCA ca_;
  std::unique_ptr<chatnet::Network> net_;
};

}  // namespace bd::chatkolva::testing
