// The road of one 1 MiB file between two contacts: encryption, the split
// into 25 parts, the assembly (with one data part lost, so a rebuild runs)
// and decryption, beside the floor: AES-GCM sealing and opening of the same
// bytes alone. Each step is also measured on its own.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBD_BENCH=ON -DBD_TESTS=OFF
//   cmake --build build-bench --target messages_bench && build-bench/bench/messages_bench
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "internal/chat/messages/messages.h"
#include "internal/utils/utils.h"

namespace {

using namespace bd;
using chat::messages::Bytes;

// 1 << 20 is 1,048,576 bytes, the size that each benchmark here also multiplies by its iterations
// for the byte rate.
constexpr size_t kFile = 1 << 20;
constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff";
constexpr chat::messages::Parties kParties{30001, 30002};
const logger::Context kCtx{};

// Filled on the first call and shared by all later ones. The fixed seed 1 gives the same bytes in
// every run, so figures from separate runs compare like with like.
const std::string& File() {
  static const std::string file = [] {
    std::mt19937 gen(1);
    std::string s(kFile, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
  }();
  return file;
}

// SkipWithError marks the run as failed but does not leave the function, so callers write `return
// Fail(...)` to end the loop at once.
void Fail(benchmark::State& state, const char* what) { state.SkipWithError(what); }

void BM_GcmFloor(benchmark::State& state) {
  // The 32 hex digits decode to a 16-byte key, which selects AES-128.
  const Bytes key = utils::HexDecode(kSecret).value();
  const Bytes nonce(utils::kGcmNonceSize, 7);
  const std::span<const uint8_t> plain(reinterpret_cast<const uint8_t*>(File().data()), kFile);
  // Allocated once, before the loop, so the floor holds no allocation of these buffers. GCM
  // ciphertext is as long as its plaintext and the tag is kept apart, hence kFile for both.
  Bytes sealed(kFile), opened(kFile), tag(utils::kGcmTagSize);
  for (auto _ : state) {
    // value_or(false) folds an error and a tag that does not match into the same failure.
    if (!utils::AesGcmSeal(key, nonce, {plain}, sealed, tag) ||
        !utils::AesGcmOpen(key, nonce, sealed, tag, opened).value_or(false)) {
      return Fail(state, "gcm");
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFile));
}

void BM_WholeRoad(benchmark::State& state) {
  for (auto _ : state) {
    auto enc = chat::messages::Encrypt(kCtx, File(), kSecret, kParties);
    if (!enc) return Fail(state, "encrypt");
    auto parts = chat::messages::SplitMessageBitByBitNew(*enc);
    // The parts are split anew in each pass, so emptying this one never carries over to the next.
    parts[11].clear();
    auto assembled = chat::messages::AssembleMessageNew(kCtx, parts);
    if (!assembled) return Fail(state, "assemble");
    auto plain = chat::messages::Decrypt(kCtx, *assembled, kSecret, kParties);
    if (!plain || plain->size() != kFile) return Fail(state, "decrypt");
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFile));
}

void BM_Encrypt(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(chat::messages::Encrypt(kCtx, File(), kSecret, kParties));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFile));
}

// Encryption runs once, ahead of the loop, and stays out of the figure.
void BM_Split(benchmark::State& state) {
  const Bytes enc = chat::messages::Encrypt(kCtx, File(), kSecret, kParties).value();
  for (auto _ : state) benchmark::DoNotOptimize(chat::messages::SplitMessageBitByBitNew(enc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFile));
}

void BM_AssembleWithARebuild(benchmark::State& state) {
  const auto sent =
      chat::messages::SplitMessageBitByBitNew(chat::messages::Encrypt(kCtx, File(), kSecret, kParties).value());
  for (auto _ : state) {
    // The copy and the clearing are left out of the timing, and `sent` keeps all its parts for the
    // next pass.
    state.PauseTiming();
    auto parts = sent;
    parts[11].clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(chat::messages::AssembleMessageNew(kCtx, parts));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFile));
}

void BM_Decrypt(benchmark::State& state) {
  const Bytes enc = chat::messages::Encrypt(kCtx, File(), kSecret, kParties).value();
  // The secret and parties must be those given to Encrypt above.
  for (auto _ : state) benchmark::DoNotOptimize(chat::messages::Decrypt(kCtx, enc, kSecret, kParties));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFile));
}

// Without UseRealTime, the iteration count and the byte rate follow the CPU time of the main
// thread.
BENCHMARK(BM_GcmFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeRoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Split)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssembleWithARebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decrypt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
