// The hot paths of the wallet store: the balance of a large wallet (built
// from folder listings, no file opened), the memory that the coin index of
// such a wallet holds once it is loaded with its contents, and the filing of
// a large batch of graded coins (one look-up, one new file and one removal
// per coin, one flush per batch). Each comes with the bare work that bounds
// it: the balance's in the same iterations, the others' measured on their
// own.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBD_BENCH=ON -DBD_TESTS=OFF
//   cmake --build build-bench --target wallets_bench && build-bench/bench/wallets_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/median.h"
#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/wallets/wallet.h"

namespace {

namespace fs = std::filesystem;
using bench::Median;
using namespace bd;

constexpr int kBalanceCoins = 100000;
constexpr int kFilingCoins = 10000;

// A store in a temporary folder with one wallet.
class Store {
 public:
  Store() {
    std::string tmpl = (fs::temp_directory_path() / "wallets_bench_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    config::ROOT_PATH.set(root_.string());
    if (!wallets::Init({}) || !wallets::CreateWallet({}, "B", "", "")) std::abort();
  }
  ~Store() { fs::remove_all(root_); }
  wallets::Wallet Wallet() const { return wallets::Load({}, "B", false).value(); }
  fs::path Folder(const char* name) const { return Wallet().Root() / name; }

 private:
  fs::path root_;
};

brisel::Brisel GradedCoin(uint32_t sn, const std::string& pown) {
  brisel::Brisel c = brisel::NewFromData(config::COIN_ID.load(), config::AllDenominations[sn % 15], sn, pown);
  brisel::Number an;
  an.fill(0xAA);
  for (int i = 0; i < brisel::kServers; ++i) c.SetAn(i, an);
  return c;
}

void EmptyFile(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) std::abort();
  ::close(fd);
}

// A store whose wallet holds 100,000 coin files (names only) in "Bank".
void FillBank(const Store& store) {
  const std::string pown(25, 'p');
  for (int sn = 1; sn <= kBalanceCoins; ++sn) EmptyFile(store.Folder(wallets::kBank) / GradedCoin(sn, pown).GetIntName());
}

// Bytes the heap holds in use, small and large blocks alike.
double HeapMiB() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// The sorted listings of "Bank", "Fracked" and "Limbo" alone: what bounds
// the balance from below.
size_t ListFolders(const Store& store) {
  size_t n = 0;
  for (const char* folder : {wallets::kBank, wallets::kFracked, wallets::kLimbo}) {
    n += files::Posix().List(store.Folder(folder))->size();
  }
  return n;
}

// Balance of the wallet, as its display makes it: counts, folder statistics
// and balance of "Bank", "Fracked" and "Limbo" from the names alone. Beside
// it in every iteration, in alternating order, its floor (the bare sorted
// listings); the benchmark's time is the balance's, and the counters give
// the medians of both and of their per-iteration ratios.
void BM_Balance100k(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Store store;
  FillBank(store);
  std::vector<double> balance, floor, ratios;
  for (auto _ : state) {
    double b = 0, f = 0;
    for (int k = 0; k < 2; ++k) {
      const auto t0 = Clock::now();
      if ((k == 0) == (balance.size() % 2 == 0)) {
        auto w = store.Wallet();
        if (!w.UpdateTotals({})) state.SkipWithError("UpdateTotals failed");
        benchmark::DoNotOptimize(w.Balance);
        b = std::chrono::duration<double>(Clock::now() - t0).count();
      } else {
        benchmark::DoNotOptimize(ListFolders(store));
        f = std::chrono::duration<double>(Clock::now() - t0).count();
      }
    }
    state.SetIterationTime(b);
    balance.push_back(b);
    floor.push_back(f);
    ratios.push_back(b / f);
  }
  state.counters["balance_ms"] = Median(balance) * 1000;
  state.counters["floor_ms"] = Median(floor) * 1000;
  state.counters["ratio"] = Median(ratios);
  state.SetItemsProcessed(state.iterations() * kBalanceCoins);
}

// The same with the coin index that operations pick from.
void BM_BalanceAndIndex100k(benchmark::State& state) {
  Store store;
  FillBank(store);
  for (auto _ : state) {
    auto w = store.Wallet();
    if (!w.UpdateBalance({})) state.SkipWithError("UpdateBalance failed");
    benchmark::DoNotOptimize(w.Balance);
  }
  state.SetItemsProcessed(state.iterations() * kBalanceCoins);
}

// Those listings on their own.
void BM_List100k(benchmark::State& state) {
  Store store;
  FillBank(store);
  for (auto _ : state) benchmark::DoNotOptimize(ListFolders(store));
  state.SetItemsProcessed(state.iterations() * kBalanceCoins);
}

// Load with contents, and the heap that the loaded record holds (its coin
// index, nearly all of it), beside the floor: the heap that the sorted
// names of the folder take while a listing holds them.
void BM_LoadFull100k(benchmark::State& state) {
  Store store;
  FillBank(store);
  double index = 0, names = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = HeapMiB();
    {
      auto listed = files::Posix().List(store.Folder(wallets::kBank));
      names = HeapMiB() - before;
    }
    state.ResumeTiming();
    {
      auto w = wallets::Load({}, "B", true);
      state.PauseTiming();
      if (!w) state.SkipWithError("Load failed");
      index = HeapMiB() - before;
    }  // freed while the clock stands
    state.ResumeTiming();
  }
  state.counters["index_MiB"] = index;
  state.counters["names_MiB"] = names;
  state.SetItemsProcessed(state.iterations() * kBalanceCoins);
}

// Filing 10,000 coins from "Suspect" after a pown: 9,000 authentic, 1,000
// fracked, as one batch.
void BM_File10k(benchmark::State& state) {
  Store store;
  const auto w = store.Wallet();
  const std::string fracked = "f" + std::string(24, 'p');
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<brisel::Brisel> coins;
    coins.reserve(kFilingCoins);
    for (int sn = 1; sn <= kFilingCoins; ++sn) coins.push_back(GradedCoin(sn, std::string(25, 'u')));
    if (!w.PutInSuspect({}, coins)) std::abort();
    for (size_t i = 0; i < coins.size(); ++i) {
      (void)coins[i].SetPownString(i % 10 == 0 ? fracked : std::string(25, 'p'));
      coins[i].Grade();
    }
    state.ResumeTiming();
    if (!w.UpdateStatus({}, coins)) state.SkipWithError("UpdateStatus failed");
    state.PauseTiming();
    for (const char* f : {wallets::kBank, wallets::kFracked}) {
      fs::remove_all(store.Folder(f));
      fs::create_directory(store.Folder(f));
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFilingCoins);
}

// The bare file work of that filing: create 10,000 439-byte files
// exclusively, flush once, remove 10,000 839-byte files that were on disk.
void BM_CreateRemove10k(benchmark::State& state) {
  Store store;
  auto& env = files::Posix();
  const std::vector<uint8_t> data(439, 0x5A), old(839, 0x33);
  const fs::path src = store.Folder(wallets::kSuspect), dst = store.Folder(wallets::kBank);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kFilingCoins; ++i) (void)env.CreateExclusive(src / std::to_string(i), old, files::kFileMode);
    (void)env.Sync(src);
    state.ResumeTiming();
    for (int i = 0; i < kFilingCoins; ++i) {
      if (!env.CreateExclusive(dst / std::to_string(i), data, files::kFileMode)) std::abort();
    }
    if (!env.Sync(dst)) std::abort();
    for (int i = 0; i < kFilingCoins; ++i) (void)env.Remove(src / std::to_string(i));
    state.PauseTiming();
    fs::remove_all(dst);
    fs::create_directory(dst);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFilingCoins);
}

BENCHMARK(BM_Balance100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_BalanceAndIndex100k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_List100k)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadFull100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_File10k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CreateRemove10k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
