// The health check of 10,000 coins, the repair of 1,000 fracked coins
// (each failed by one server) and the limbo recovery of 100 breaks in
// flight (1,000 new coins and the 100 coins they replace, every break
// applied by the servers) against the local test network, each beside
// its floor: the same requests and file operations done by a bare loop
// without the program's logic (no wallet index, no filing rules, no result
// bookkeeping).
//
//   repair_bench [--benchmark_filter=REGEX]
//
// Reports the wall time per run and the peak resident memory of the process
// (the client and the 25 servers together): run one benchmark at a time
// for a peak of its own.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "internal/health/health.h"
#include "internal/kolva/detect.h"
#include "internal/kolva/find.h"
#include "internal/kolva/fix.h"
#include "internal/kolva/get_ticket.h"
#include "internal/kolva/kolva_list.h"
#include "internal/utils/utils.h"
#include "internal/worker/exchange.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"
#include "tests/support/service_commands.h"
#include "tests/support/testnet.h"

namespace {

namespace fs = std::filesystem;
using namespace bd;

constexpr int kHealthCoins = 10000;
constexpr int kFixCoins = 1000;
constexpr int kFailing = 3;  // the server that fails the fracked coins
const logger::Context kCtx;

struct World {
  fs::path root;
  std::unique_ptr<testnet::Network> net;
  wallets::Wallet wallet;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "repair-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    config::ROOT_PATH.set(root.string());
    config::COIN_ID = 6;
    config::MAX_NOTES_TO_SEND = 1000;
    net = std::move(testnet::Network::Start().value());
    testnet::RegisterHealingCommands(*net);
    kolva::KolvaList.UsePrivateList(net->Addresses());
    kolva::KolvaList.ActivateAll();
    if (!wallets::Init(kCtx) || !wallets::CreateWallet(kCtx, "W", "", "")) std::abort();
    wallet = wallets::Load(kCtx, "W", false).value();
  }
  ~World() {
    net.reset();
    fs::remove_all(root);
  }

  // The set-up of every benchmark: "Bank" and "Fracked" emptied, then n
  // coins known to every server filed in `folder` under the letters given;
  // with `failing`, that server holds another number for each.
  void Stage(int n, const char* folder, const std::string& pown, bool failing) const {
    for (const char* f : {wallets::kBank, wallets::kFracked}) {
      for (const auto& e : fs::directory_iterator(wallet.Root() / f)) fs::remove(e.path());
    }
    for (int k = 0; k < n; ++k) {
      brisel::Brisel c = brisel::NewFromData(6, 0, 100000 + k, pown);
      for (int i = 0; i < testnet::kServers; ++i) c.SetAn(i, brisel::GeneratePan().value());
      if (!net->Seed(c.Denomination, c.Sn, c.Ans)) std::abort();
      if (failing) net->LedgerOf(kFailing).Set(c.Denomination, c.Sn, testnet::Number{0x5A});
      if (!wallet.SaveCoin(kCtx, c, folder)) std::abort();
    }
  }
  // The floor's reading: every coin file of a folder, parsed, nothing else.
  std::vector<brisel::Brisel> ReadAll(const char* folder, std::vector<fs::path>& paths) const {
    std::vector<brisel::Brisel> coins;
    for (const auto& e : fs::directory_iterator(wallet.Root() / folder)) {
      if (wallets::IsFlightRecordName(e.path().filename().string())) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      auto parsed = brisel::NewFromBinary(kCtx, bytes);
      if (!parsed || parsed->size() != 1) std::abort();
      coins.push_back(std::move(parsed->front()));
      paths.push_back(e.path());
    }
    return coins;
  }
};

World& TheWorld() {
  static World w;
  return w;
}

void Report(benchmark::State& state) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_HealthCheck10000(benchmark::State& state) {
  World& w = TheWorld();
  w.Stage(kHealthCoins, wallets::kBank, std::string(25, 'p'), false);
  uint64_t authentic = 0;
  for (auto _ : state) {
    const auto lock = wallets::LockWallet("W");
    auto out = health::Healther(nullptr, nullptr).HealthCheck(kCtx, "W");
    if (!out) std::abort();
    authentic = out->TotalAuthentic;
  }
  if (authentic != static_cast<uint64_t>(kHealthCoins) * 100000000) state.SkipWithError("not every coin was authentic");
  Report(state);
}

void BM_HealthFloor(benchmark::State& state) {
  World& w = TheWorld();
  w.Stage(kHealthCoins, wallets::kBank, std::string(25, 'p'), false);
  uint64_t authentic = 0;
  for (auto _ : state) {
    std::vector<fs::path> paths;
    auto coins = w.ReadAll(wallets::kBank, paths);
    kolva::Detect detect(kolva::NewServant(nullptr));
    auto out = detect.Run(kCtx, coins);
    if (!out) std::abort();
    authentic = out->TotalAuthentic;
  }
  if (authentic != static_cast<uint64_t>(kHealthCoins) * 100000000) state.SkipWithError("not every coin was authentic");
  Report(state);
}

std::string FailingPown() {
  std::string pown(25, 'p');
  pown[kFailing] = 'f';
  return pown;
}

void BM_Fix1000(benchmark::State& state) {
  World& w = TheWorld();
  uint64_t fixed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.Stage(kFixCoins, wallets::kFracked, FailingPown(), true);
    state.ResumeTiming();
    const auto lock = wallets::LockWallet("W");
    auto out = fix::Fixer(nullptr).Fix(kCtx, "W");
    if (!out) std::abort();
    fixed = out->TotalFixed;
  }
  if (fixed != static_cast<uint64_t>(kFixCoins) * 100000000) state.SkipWithError("not every coin was fixed");
  Report(state);
}

void BM_FixFloor(benchmark::State& state) {
  World& w = TheWorld();
  size_t fixed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.Stage(kFixCoins, wallets::kFracked, FailingPown(), true);
    state.ResumeTiming();
    std::vector<fs::path> paths;
    auto coins = w.ReadAll(wallets::kFracked, paths);
    auto tickets = kolva::GetTicket(kolva::NewServant(nullptr)).Run(kCtx, coins);
    if (!tickets) std::abort();
    std::vector<brisel::Brisel*> refs;
    for (auto& c : coins) refs.push_back(&c);
    const std::string pg = utils::GenerateHex(16).value();
    if (!kolva::Fix(kolva::NewServant(nullptr)).ProcessFix(kCtx, kFailing, refs, tickets->Tickets, pg)) std::abort();
    fixed = 0;
    for (size_t k = 0; k < coins.size(); ++k) {
      if (coins[k].Statuses[kFailing] != config::KOLVA_STATUS_PASS) continue;
      coins[k].SetPownStringFromDetectStatus();
      if (!w.wallet.SaveCoin(kCtx, coins[k], wallets::kBank)) std::abort();
      fs::remove(paths[k]);
      ++fixed;
    }
  }
  if (fixed != static_cast<size_t>(kFixCoins)) state.SkipWithError("not every coin was fixed");
  Report(state);
}

constexpr int kBreaks = 100;  // each gives up one 1-coin for ten 0.1-coins

// The set-up of the recovery: "Bank", "Fracked", "Limbo" and "Sent" emptied,
// then kBreaks breaks taken off as the wallet takes them off before their
// requests leave, each applied by every server (the new coins' proposals
// are their numbers there, the coin given up is gone) and never answered.
void StageFlights(World& w) {
  for (const char* f : {wallets::kBank, wallets::kFracked, wallets::kLimbo, wallets::kSent}) {
    for (const auto& e : fs::directory_iterator(w.wallet.Root() / f)) fs::remove(e.path());
  }
  for (int b = 0; b < kBreaks; ++b) {
    brisel::Brisel given = brisel::NewFromData(6, 0, 200000 + b, std::string(25, 'p'));
    for (int i = 0; i < testnet::kServers; ++i) given.SetAn(i, brisel::GeneratePan().value());
    if (!w.wallet.SaveCoin(kCtx, given, wallets::kBank)) std::abort();
  }
  auto loaded = wallets::Load(kCtx, "W", true);
  if (!loaded || !loaded->ReadAllCoinContents(kCtx)) std::abort();
  const auto& bank = loaded->CoinsByDenomination[0];
  if (bank.size() != static_cast<size_t>(kBreaks)) std::abort();
  for (int b = 0; b < kBreaks; ++b) {
    std::vector<brisel::Brisel> fresh;
    for (int k = 0; k < 10; ++k) {
      brisel::Brisel c = brisel::NewFromData(6, 255, 300000 + b * 10 + k, std::string(25, 'u'));
      for (int i = 0; i < testnet::kServers; ++i) {
        c.SetAn(i, brisel::GeneratePan().value());
        c.SetPan(i, brisel::GeneratePan().value());
      }
      std::array<testnet::Number, testnet::kServers> held{};
      for (int i = 0; i < testnet::kServers; ++i) held[i] = c.Pans[i];
      if (!w.net->Seed(c.Denomination, c.Sn, held)) std::abort();
      fresh.push_back(std::move(c));
    }
    if (!worker::TakeOffExchange(kCtx, *loaded, wallets::FlightOp::Break, fresh, {&bank[b], 1})) std::abort();
  }
}

void BM_LimboRecovery1000(benchmark::State& state) {
  World& w = TheWorld();
  uint64_t recovered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StageFlights(w);
    state.ResumeTiming();
    const auto lock = wallets::LockWallet("W");
    auto out = fix::FixLost(nullptr, nullptr).Run(kCtx, "W");
    if (!out) std::abort();
    recovered = out->TotalLimbo;
  }
  state.counters["limbo_units"] = static_cast<double>(recovered);
  Report(state);
}

// The floor: every copy in "Limbo" read and parsed, one find over all of
// them, each new coin the servers hold under its proposals saved into
// "Bank" and its copy removed, each coin given up moved into "Sent".
void BM_LimboRecoveryFloor(benchmark::State& state) {
  World& w = TheWorld();
  size_t recovered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StageFlights(w);
    state.ResumeTiming();
    std::vector<fs::path> paths;
    auto coins = w.ReadAll(wallets::kLimbo, paths);
    if (!kolva::Find(kolva::NewServant(nullptr)).Run(kCtx, coins)) std::abort();
    // Every coin in "Bank" was given up: into "Sent". Then each new coin
    // into "Bank", and the copies and the records go.
    for (const auto& e : fs::directory_iterator(w.wallet.Root() / wallets::kBank)) {
      fs::rename(e.path(), w.wallet.Root() / wallets::kSent / e.path().filename());
    }
    recovered = 0;
    for (size_t k = 0; k < coins.size(); ++k) {
      if (coins[k].Denomination == 0) continue;  // the copy of a coin given up
      coins[k].SetPownStringFromDetectStatus();
      if (!w.wallet.SaveCoin(kCtx, coins[k], wallets::kBank)) std::abort();
      ++recovered;
    }
    for (const auto& e : fs::directory_iterator(w.wallet.Root() / wallets::kLimbo)) fs::remove(e.path());
  }
  if (recovered != static_cast<size_t>(kBreaks) * 10) state.SkipWithError("not every new coin was recovered");
  Report(state);
}

BENCHMARK(BM_HealthCheck10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HealthFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Fix1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FixFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LimboRecovery1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LimboRecoveryFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
