// A read-only synchronisation of one denomination whose 1,000,000 serial
// numbers (1 to 1,000,000) all 25 servers of the local test network hold,
// up to the answer's "map" as the task keeps it; beside it the floor: the
// same 25 answers received and decoded, their bitmaps not read. The servers
// answer a bitmap made once, so their own work stays out of the figures.
//
//   globalsync_bench [--benchmark_repetitions=N]
//
// Reports the wall time per run and the growth of the process's peak
// resident memory during one run (the client and the 25 servers together):
// up to the end of the sync itself, and with the answer's map.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "internal/config/config.h"
#include "internal/globalsync/globalsync.h"
#include "internal/kolva/kolva_list.h"
#include "tests/support/testnet.h"

namespace {

namespace fs = std::filesystem;
using namespace bd;

constexpr uint32_t kSerialNumbers = 1000000;
constexpr const char* kAdminKey = "00112233445566778899aabbccddeeff";

// A "Vm...:" field of /proc/self/status in KiB: "VmHWM:" the peak resident
// memory since the last reset, "VmRSS:" the resident memory now.
long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return 0;
}
long PeakKiB() { return StatusKiB("VmHWM:"); }
long CurrentKiB() { return StatusKiB("VmRSS:"); }
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct World {
  fs::path root;
  std::unique_ptr<testnet::Network> net;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "globalsync-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    config::ROOT_PATH.set(root.string());
    config::COIN_ID = 6;
    config::ADMIN_KEY.set(kAdminKey);
    net = std::move(testnet::Network::Start().value());
    kolva::KolvaList.UsePrivateList(net->Addresses());
    kolva::KolvaList.ActivateAll();
    // One bitmap record of denomination 0: bits 1 to 1,000,000.
    auto answer = std::make_shared<testnet::Bytes>();
    const uint32_t bytes = kSerialNumbers / 8 + 1;
    *answer = {0, static_cast<uint8_t>(bytes >> 24), static_cast<uint8_t>(bytes >> 16),
               static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes)};
    answer->resize(5 + bytes, 0);
    for (uint32_t sn = 1; sn <= kSerialNumbers; ++sn) (*answer)[5 + sn / 8] |= static_cast<uint8_t>(1u << (sn % 8));
    net->Register(3, 160, [answer](testnet::ServerView, const testnet::Request&) {
      return testnet::Answer{testnet::kStatusSuccess, *answer};
    });
  }
  ~World() {
    net.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

void Report(benchmark::State& state, long before) {
  state.counters["peak_growth_MiB"] = static_cast<double>(PeakKiB() - before) / 1024.0;
}

void BM_ReadOnlySync(benchmark::State& state) {
  TheWorld();
  const logger::Context ctx;
  for (auto _ : state) {
    ResetPeak();
    const long before = CurrentKiB();
    globalsync::GlobalSyncer syncer(nullptr);
    auto out = syncer.GlobalSync(ctx, true, 0);
    if (!out || out->FailedKOLVAs != 0) std::abort();
    state.counters["peak_growth_sync_MiB"] = static_cast<double>(PeakKiB() - before) / 1024.0;
    const auto j = out->Json();
    if (j["map"][8].size() != kSerialNumbers) std::abort();
    benchmark::DoNotOptimize(j);
    state.PauseTiming();
    Report(state, before);
    state.ResumeTiming();
  }
}

// The same request and answers; every answer is refused at its first
// record, so only the fan-out and the packets' decoding remain.
void BM_ReceiveAndDecodeFloor(benchmark::State& state) {
  TheWorld();
  const logger::Context ctx;
  for (auto _ : state) {
    ResetPeak();
    const long before = CurrentKiB();
    globalsync::GlobalSyncer syncer(nullptr);
    syncer.limits.perServerBytes = 0;
    auto out = syncer.GlobalSync(ctx, true, 0);
    if (out) std::abort();
    state.PauseTiming();
    Report(state, before);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ReadOnlySync)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReceiveAndDecodeFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
