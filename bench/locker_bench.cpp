// A locker store of 1,000 coins (one batch) and the remove of the same
// locker into another wallet, against the local test network, encrypted with
// a coin of the wallet "Default" as in real use. Beside each its floor: the
// same requests answered by servers that do no work (no ledger; a peek
// answers a list made once), so that what remains is the wallet's own work
// (filing 1,000 coin files) and the network's round trips.
//
//   locker_bench [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "internal/config/config.h"
#include "internal/kolva/kolva_list.h"
#include "internal/locker/locker.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"
#include "tests/support/service_commands.h"
#include "tests/support/testnet.h"

namespace {

namespace fs = std::filesystem;
using namespace bd;

constexpr int kCoins = 1000;
constexpr uint64_t kUnits = 100000000;  // one coin
const logger::Context kCtx;

struct World {
  fs::path root;
  std::unique_ptr<testnet::Network> net;
  std::vector<brisel::Brisel> coins;
  int round = 0;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "locker-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    config::ROOT_PATH.set(root.string());
    config::COIN_ID = 6;
    config::MAX_NOTES_TO_SEND = kCoins;
    net = std::move(testnet::Network::Start().value());
    testnet::RegisterServiceCommands(*net);
    kolva::KolvaList.UsePrivateList(net->Addresses());
    kolva::KolvaList.ActivateAll();
    if (!wallets::Init(kCtx)) std::abort();
    for (const char* w : {"W", "R"}) {
      if (!wallets::CreateWallet(kCtx, w, "", "")) std::abort();
    }
    for (int k = 0; k <= kCoins; ++k) {
      brisel::Brisel c = brisel::NewFromData(6, 0, 100000 + k, std::string(25, 'p'));
      for (int i = 0; i < testnet::kServers; ++i) c.SetAn(i, brisel::GeneratePan().value());
      coins.push_back(std::move(c));
    }
    // The last coin keys every request from the wallet "Default".
    if (!net->Seed(0, coins.back().Sn, coins.back().Ans)) std::abort();
    auto def = wallets::Load(kCtx, wallets::kDefaultWallet, false).value();
    if (!def.SaveCoin(kCtx, coins.back(), wallets::kBank)) std::abort();
    coins.pop_back();
  }
  ~World() {
    net.reset();
    fs::remove_all(root);
  }

  // The 1,000 coins back in the Bank of "W" and on every server; "R" and
  // the other folders of "W" empty.
  void Refill() {
    for (const char* w : {"W", "R"}) {
      for (const char* f : {wallets::kBank, wallets::kFracked, wallets::kSent, wallets::kLimbo}) {
        const fs::path dir = wallets::StoreRoot() / w / f;
        fs::remove_all(dir);
        fs::create_directories(dir);
      }
    }
    auto w = wallets::Load(kCtx, "W", false).value();
    for (const auto& c : coins) {
      if (!net->Seed(0, c.Sn, c.Ans)) std::abort();
      if (!w.SaveCoin(kCtx, c, wallets::kBank)) std::abort();
    }
  }
  std::string NextCode() {
    static const std::string symbols = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
    const int n = round++;
    std::string code = "BEN-";
    for (int k = 0, v = n; k < 4; ++k, v /= 31) code += symbols[v % 31];
    return code;
  }
  uint64_t Store(const std::string& code) {
    const auto lock = wallets::LockWallet("W");
    locker::Locker l;
    auto out = l.StoreSum(kCtx, "W", kCoins * kUnits, "", code);
    return out ? out->TotalStored : 0;
  }
  uint64_t Remove(const std::string& code) {
    const auto lock = wallets::LockWallet("R");
    locker::Locker l;
    auto out = l.Remove(kCtx, "R", code, "");
    return out ? out->Total : 0;
  }
};

World& TheWorld() {
  static World w;
  return w;
}

// Servers that do no work: they touch no ledger and pass every coin of the
// check, the store and the remove; a peek lists the 1,000 coins from a body
// made once.
void NoWork(World& w, const std::string& code) {
  testnet::Bytes list;
  for (const auto& c : w.coins) {
    list.push_back(c.Denomination);
    for (int s = 24; s >= 0; s -= 8) list.push_back(static_cast<uint8_t>(c.Sn >> s));
  }
  auto pass = [](testnet::ServerView, const testnet::Request&) { return testnet::Answer{testnet::kStatusAllPass, {}}; };
  w.net->Register(1, 11, pass);
  w.net->Register(8, 82, pass);
  w.net->Register(8, 84, pass);
  w.net->Register(8, 83, [list](testnet::ServerView, const testnet::Request&) {
    return testnet::Answer{testnet::kStatusAllPass, list};
  });
  // A peek is keyed with the code's key of each server.
  const auto keys = locker::GetLockerIDsFromTransmitCode(kCtx, code).value();
  w.net->SetLockerKeyFinder([keys](int server, uint8_t, uint32_t) -> std::optional<testnet::Number> {
    return keys[server];
  });
}

void Restore(World& w) { testnet::RegisterLockerCommands(*w.net); }

void Check(benchmark::State& state, uint64_t total) {
  if (total != kCoins * kUnits) state.SkipWithError("not every coin went through");
  state.counters["coins"] = kCoins;
}

// One store, or one remove of a locker that a store filled first; with
// `floor` the servers do no work.
void Measure(benchmark::State& state, bool remove, bool floor) {
  World& w = TheWorld();
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.Refill();
    const std::string code = w.NextCode();
    if (floor) NoWork(w, code);
    if (remove && !floor && w.Store(code) != kCoins * kUnits) std::abort();
    state.ResumeTiming();
    total = remove ? w.Remove(code) : w.Store(code);
    state.PauseTiming();
    if (floor) Restore(w);
    state.ResumeTiming();
  }
  Check(state, total);
}

void BM_Store1000(benchmark::State& state) { Measure(state, false, false); }
void BM_StoreFloor(benchmark::State& state) { Measure(state, false, true); }
void BM_Remove1000(benchmark::State& state) { Measure(state, true, false); }
void BM_RemoveFloor(benchmark::State& state) { Measure(state, true, true); }

BENCHMARK(BM_Store1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StoreFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Remove1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RemoveFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
