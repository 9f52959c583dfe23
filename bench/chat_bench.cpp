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
#include "bench/chat_world.h"

namespace {

using namespace bd;
using bench::TheWorld;
using bench::Parallel;
using bench::World;
constexpr int kServers = chatkolva::kServers;
constexpr auto kLimit = std::chrono::seconds(10);

void BM_ChatEchoPass(benchmark::State& state) {
  // The first call builds the network and points the process-wide chat lists at it, so it must
  // stand before the timed loop although the pass never uses w.
  World& w = TheWorld();
  const logger::Context ctx;
  std::string letters;
  for (auto _ : state) {
    monitor::DoMonitorChatTask(ctx);
    letters = monitor::ShowChatKolvaList(ctx);
  }
  // Only the last pass is checked: it must have left one 'p' per server, otherwise the benchmark
  // reports an error.
  if (letters != std::string(kServers, 'p')) state.SkipWithError("not every server stayed active");
  (void)w;
}

void BM_ChatEchoFloor(benchmark::State& state) {
  World& w = TheWorld();
  int ok = 0;
  for (auto _ : state) {
    // Parallel starts and joins its threads inside the timed loop, so their creation is part of
    // the floor and a pass lasts as long as its slowest exchange.
    ok = Parallel(
        [&](int i) {
          chatkolva::Bytes request = chatkolva::EchoRequest(i);
          chatkolva::WriteLengthField(request);
          // Taken before the dial, so connecting, writing and reading share about ten seconds
          // instead of getting ten each.
          const auto deadline = netio::Clock::now() + kLimit;
          auto conn = netio::TcpConn::Dial(w.net->Addresses()[i], kLimit);
          // Empty bytes are shorter than an answer header, so Parallel leaves this server out of
          // ok.
          if (!conn || conn->WriteAll(request, deadline).outcome != netio::Io::Done) return chatkolva::Bytes();
          // The header is enough, since Parallel looks only at the size and the byte at index 2.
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
    // A failed run counts as 0 and so trips the check after the loop.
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
          // Each server gets the same serial number but its own entry of Ans, the one seeded for
          // index i.
          if (!chatkolva::AppendAn(body, w.coin.Ans[i])) return chatkolva::Bytes();
          chatkolva::Bytes request = chatkolva::ChatRequest(chatkolva::COMMAND_DETECT, i, body);
          chatkolva::WriteLengthField(request);
          chatkolva::WsConnection ws;
          // Unlike in the TCP floor, each step starts a new limit: opening, sending and receiving
          // may take ten seconds each.
          if (!ws.Open("127.0.0.1", static_cast<uint16_t>(w.net->WebSocketPorts()[i]), netio::Clock::now() + kLimit) ||
              !ws.Send(request, netio::Clock::now() + kLimit)) {
            return chatkolva::Bytes();
          }
          auto got = ws.Receive(netio::Clock::now() + kLimit);
          // The close is timed too, bounded at two seconds.
          ws.Close(netio::Clock::now() + std::chrono::seconds(2));
          return got.data;
        },
        241);
  }
  if (ok != kServers) state.SkipWithError("not every server passed the coin");
}

// The work runs largely on other threads, so wall time, not the main thread's CPU time, must
// decide the iterations: at 5 ms a pass, two seconds need about 400.
BENCHMARK(BM_ChatEchoPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ChatEchoFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ChatDetectOverWebSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ChatDetectFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
