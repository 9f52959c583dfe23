// Pown of 10,000 coins (10 batches of 1,000) against the local test
// network, encrypted with a coin of the wallet "Default" as in real use;
// beside it the network's floor: the same 250 requests answered by servers
// that do no work (no ledger, no body decryption).
//
//   pown_bench [--benchmark_repetitions=N]
//
// Reports the wall time per run and the peak resident memory of the process
// (the client and the 25 servers together).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>

#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/kolva/pown.h"
#include "internal/wallets/wallet.h"
#include "tests/support/testnet.h"

namespace {

namespace fs = std::filesystem;
using namespace bd;

constexpr int kCoins = 10000;
constexpr int kBatch = 1000;

struct World {
  fs::path root;
  std::unique_ptr<testnet::Network> net;
  std::vector<brisel::Brisel> coins;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "pown-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    config::ROOT_PATH.set(root.string());
    config::COIN_ID = 6;
    config::MAX_NOTES_TO_SEND = kBatch;
    net = std::move(testnet::Network::Start().value());
    kolva::KolvaList.UsePrivateList(net->Addresses());
    kolva::KolvaList.ActivateAll();

    coins.reserve(kCoins + 1);
    for (int k = 0; k <= kCoins; ++k) {
      brisel::Brisel c = brisel::NewFromData(6, 0, 100000 + k, "");
      for (int i = 0; i < testnet::kServers; ++i) c.SetAn(i, brisel::GeneratePan().value());
      if (!net->Seed(c.Denomination, c.Sn, c.Ans)) std::abort();
      coins.push_back(std::move(c));
    }
    // The last coin keys every request from the wallet "Default".
    const logger::Context ctx;
    if (!wallets::Init(ctx)) std::abort();
    auto def = wallets::Load(ctx, wallets::kDefaultWallet, false).value();
    if (!def.SaveCoin(ctx, coins.back(), wallets::kBank)) std::abort();
    coins.pop_back();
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

void Run(benchmark::State& state, bool noWork) {
  World& w = TheWorld();
  testnet::Faults f;
  f.noWork = noWork;
  for (int i = 0; i < testnet::kServers; ++i) w.net->SetFaults(i, f);
  const logger::Context ctx;
  uint64_t authentic = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& c : w.coins) {
      if (!c.GenerateMyPans()) std::abort();
    }
    state.ResumeTiming();
    kolva::Pown pown(kolva::NewServant(nullptr));
    const kolva::PownOutput out = pown.Run(ctx, w.coins);
    authentic = out.TotalAuthentic;
  }
  // Every coin must come back authentic, or the figure means nothing.
  if (authentic != brisel::GetTotalAmount(w.coins)) state.SkipWithError("not every coin was authentic");
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.counters["requests"] = testnet::kServers * (kCoins / kBatch);
  w.net->ClearFaults();
}

void BM_Pown10000(benchmark::State& state) { Run(state, false); }
void BM_NetworkFloor(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_Pown10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_NetworkFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
