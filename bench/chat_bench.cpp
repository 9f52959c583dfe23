// The chat client against the local chat network: one chat echo pass (the
// monitor's: echo of the 25 servers over TCP, the latency rule, the list
// rewritten) and one detect of a chat coin over WebSocket with TLS. Beside
// each, its floor: the same 25 connections and frames made by a bare loop
// of 25 threads, one exchange each, with no fan-out, agent or processing.
//
//   chat_bench [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/detect.h"
#include "internal/chatkolva/frame.h"
#include "internal/chatkolva/proxy.h"
#include "internal/chatkolva/server_lists.h"
#include "internal/chatkolva/ws_client.h"
#include "internal/config/config.h"
#include "internal/monitor/chat_monitor.h"
#include "internal/netio/settings.h"
#include "internal/netio/tcp_conn.h"
#include "tests/support/chatnet.h"
#include "tests/support/test_ca.h"

namespace {

namespace fs = std::filesystem;
using namespace bd;
constexpr int kServers = chatkolva::kServers;
constexpr auto kLimit = std::chrono::seconds(10);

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
    for (int i = 0; i < kServers; ++i) {
      servers.addresses[i] = net->Addresses()[i];
      servers.ws_ports[i] = net->WebSocketPorts()[i];
    }
    chatkolva::ChatLists.SetPrimary(servers);
    for (int i = 0; i < kServers; ++i) chatkolva::ChatLists.SetActive(i, true);
    coin = chat::chatcoin::NewFromData(27000);
    coin.SetCoinID(config::COINID_TYPE_CHAT);
    for (int i = 0; i < kServers; ++i) {
      testnet::Number an{};
      for (int k = 0; k < 16; ++k) an[k] = static_cast<uint8_t>(i * 16 + k);
      coin.Ans[i] = testnet::NumberToHex(an);
    }
    if (!net->Seed(coin.Sn, coin.Ans)) std::abort();
  }
  ~World() {
    net.reset();
    fs::remove_all(root);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

// 25 threads, one exchange each; the number of exchanges that got an answer
// whose status is `want`.
template <class Exchange>
int Parallel(const Exchange& exchange, uint8_t want) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kServers; ++i) {
    threads.emplace_back([&, i] {
      const chatkolva::Bytes answer = exchange(i);
      if (answer.size() >= chatkolva::kAnswerHeaderSize && answer[2] == want) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  return ok.load();
}

void BM_ChatEchoPass(benchmark::State& state) {
  World& w = TheWorld();
  const logger::Context ctx;
  std::string letters;
  for (auto _ : state) {
    monitor::DoMonitorChatTask(ctx);
    letters = monitor::ShowChatKolvaList(ctx);
  }
  if (letters != std::string(kServers, 'p')) state.SkipWithError("not every server stayed active");
  (void)w;
}

void BM_ChatEchoFloor(benchmark::State& state) {
  World& w = TheWorld();
  int ok = 0;
  for (auto _ : state) {
    ok = Parallel(
        [&](int i) {
          chatkolva::Bytes request = chatkolva::EchoRequest(i);
          chatkolva::WriteLengthField(request);
          const auto deadline = netio::Clock::now() + kLimit;
          auto conn = netio::TcpConn::Dial(w.net->Addresses()[i], kLimit);
          if (!conn || conn->WriteAll(request, deadline).outcome != netio::Io::Done) return chatkolva::Bytes();
          chatkolva::Bytes answer(chatkolva::kAnswerHeaderSize);
          if (conn->ReadFull(answer, deadline).outcome != netio::Io::Done) return chatkolva::Bytes();
          return answer;
        },
        250);
  }
  if (ok != kServers) state.SkipWithError("not every server answered");
}

void BM_ChatDetectOverWebSocket(benchmark::State& state) {
  World& w = TheWorld();
  const logger::Context ctx;
  int authentic = 0;
  for (auto _ : state) {
    std::vector<chat::chatcoin::Brisel> coins{w.coin};
    chatkolva::Detect detect(chatkolva::NewServant(nullptr));
    auto out = detect.Run(ctx, coins);
    authentic = out ? out->TotalAuthentic : 0;
  }
  if (authentic != 1) state.SkipWithError("the coin was not authentic");
}

void BM_ChatDetectFloor(benchmark::State& state) {
  World& w = TheWorld();
  int ok = 0;
  for (auto _ : state) {
    ok = Parallel(
        [&](int i) {
          chatkolva::Bytes body;
          chatkolva::AppendSn(body, w.coin.Sn);
          if (!chatkolva::AppendAn(body, w.coin.Ans[i])) return chatkolva::Bytes();
          chatkolva::Bytes request = chatkolva::ChatRequest(chatkolva::COMMAND_DETECT, i, body);
          chatkolva::WriteLengthField(request);
          chatkolva::WsConnection ws;
          if (!ws.Open("127.0.0.1", static_cast<uint16_t>(w.net->WebSocketPorts()[i]), netio::Clock::now() + kLimit) ||
              !ws.Send(request, netio::Clock::now() + kLimit)) {
            return chatkolva::Bytes();
          }
          auto got = ws.Receive(netio::Clock::now() + kLimit);
          ws.Close(netio::Clock::now() + std::chrono::seconds(2));
          return got.data;
        },
        241);
  }
  if (ok != kServers) state.SkipWithError("not every server passed the coin");
}

BENCHMARK(BM_ChatEchoPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ChatEchoFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ChatDetectOverWebSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ChatDetectFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
