#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chatkolva/frame.h"
#include "internal/chatkolva/proxy.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/config/config.h"
#include "internal/netio/settings.h"
#include "tests/support/chatnet.h"
#include "tests/support/test_ca.h"

// The world of the chat benchmarks: a local chat network that the chat
// lists point at, its certificate authority trusted, no proxy, and a chat
// coin (27000) that every server holds.
namespace bd::bench {

namespace fs = std::filesystem;

struct World {
  fs::path root;
  std::unique_ptr<testnet::chat::Network> net;
  chat::chatcoin::Brisel coin;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "chat-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    config::ROOT_PATH.set(root.string());
    auto ca = testnet::MakeTestCA(root).value();
    netio::TRUST_STORE_FILE.set(ca.caFile);
    chatkolva::PROXY_OVERRIDE.set(chatkolva::ProxyEnvironment{});
    net = std::move(testnet::chat::Network::Start({.tls = {ca.certFile, ca.keyFile}}).value());
    chatkolva::ChatServers servers;
    for (int i = 0; i < chatkolva::kServers; ++i) {
      servers.addresses[i] = net->Addresses()[i];
      servers.ws_ports[i] = net->WebSocketPorts()[i];
    }
    chatkolva::ChatLists.SetPrimary(servers);
    for (int i = 0; i < chatkolva::kServers; ++i) chatkolva::ChatLists.SetActive(i, true);
    coin = Coin(27000);
  }

  // A chat coin that every server holds.
  chat::chatcoin::Brisel Coin(uint32_t sn) {
    auto c = chat::chatcoin::NewFromData(sn);
    c.SetCoinID(config::COINID_TYPE_CHAT);
    for (int i = 0; i < chatkolva::kServers; ++i) {
      testnet::Number an{};
      for (int k = 0; k < 16; ++k) an[k] = static_cast<uint8_t>(sn + i * 16 + k);
      c.Ans[i] = testnet::NumberToHex(an);
    }
    if (!net->Seed(c.Sn, c.Ans)) std::abort();
    return c;
  }

  ~World() {
    net.reset();
    fs::remove_all(root);
  }
};

inline World& TheWorld() {
  static World w;
  return w;
}

// 25 threads, one exchange each; the number of exchanges that got an answer
// whose status is `want`.
template <class Exchange>
int Parallel(const Exchange& exchange, uint8_t want) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < chatkolva::kServers; ++i) {
    threads.emplace_back([&, i] {
      const chatkolva::Bytes answer = exchange(i);
      if (answer.size() >= chatkolva::kAnswerHeaderSize && answer[2] == want) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  return ok.load();
}

}  // namespace bd::bench
