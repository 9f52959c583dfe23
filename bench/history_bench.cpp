// What the history costs against the floor of writing the same bytes to a
// file (open, write, fsync, close):
//
//   - one received message added to a conversation of 10 and of 10,000
//     records: the cost must not grow with the conversation;
//   - the thousand answers of 64 KiB of one AI get stored in one pass, and
//     the whole get (fetched from one chat server of the local network,
//     counted, stored) beside the floor of writing its file's bytes.
//
// The goal is at most twice the floor. The peak resident memory of the
// process is reported with the get.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBD_BENCH=ON -DBD_TESTS=OFF
//   cmake --build build-bench --target history_bench && build-bench/bench/history_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/chat_world.h"
#include "internal/billing/billing.h"
#include "internal/chat/messages/ai.h"
#include "internal/chat/storage/history.h"
#include "tests/support/chat_ai_commands.h"

namespace {

using namespace bd;
using bench::TheWorld;
namespace storage = chat::storage;
namespace fs = std::filesystem;

const logger::Context kCtx{};
constexpr uint32_t kAI = 26000;
constexpr int kAnswers = 1000;
constexpr size_t kAnswerBytes = 0xFFFF;  // the longest answer a header announces
constexpr size_t kShortText = 200;

// Writes `bytes` to `path` as the floor does: open for appending, one write
// per piece, fsync, close.
bool Floor(const fs::path& path, const std::string& bytes, size_t piece) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    ok = ::write(fd, bytes.data() + at, n) == static_cast<ssize_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

uint64_t FileSize(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

long PeakKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A conversation of `records` received messages of kShortText bytes, for
// contact `sn`.
bool MakeConversation(uint32_t sn, int records) {
  if (!storage::CreateMessagesFolder(kCtx)) return false;
  fs::remove(storage::GetMessageFilename(sn, 0));
  const std::string text(kShortText, 't');
  std::vector<storage::NewMessage> batch;
  for (int k = 0; k < records; ++k) batch.push_back({static_cast<uint32_t>(k + 1), text, false, -1, false});
  for (const auto& r : storage::AddMessages(kCtx, sn, 0, batch, storage::Clock::now())) {
    if (!r) return false;
  }
  return true;
}

// One more received message added to a conversation of range(0) records.
void BM_AddOneMessage(benchmark::State& state) {
  (void)TheWorld();  // the root folder
  const int records = static_cast<int>(state.range(0));
  const uint32_t sn = 40000 + static_cast<uint32_t>(records);
  if (!MakeConversation(sn, records)) return state.SkipWithError("conversation");
  const std::string text(kShortText, 'n');
  uint32_t id = 1000000;
  // A first store after the start reads the file once; the loop measures
  // the ones after it.
  if (!storage::AddMessage(kCtx, sn, id++, 0, text, false, -1, storage::Clock::now())) {
    return state.SkipWithError("first store");
  }
  for (auto _ : state) {
    if (!storage::AddMessage(kCtx, sn, id++, 0, text, false, -1, storage::Clock::now())) {
      return state.SkipWithError("store");
    }
  }
  state.counters["records"] = records;
}
BENCHMARK(BM_AddOneMessage)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The floor of one store: a line of the record's length appended to a file.
void BM_AddOneMessageFloor(benchmark::State& state) {
  (void)TheWorld();
  // "<seconds> I -1 <base64 of 200 bytes> <id>" and CR LF.
  const std::string line = std::string(10, '1') + " I -1 " + std::string((kShortText + 2) / 3 * 4, 'b') + " 1000000\r\n";
  const fs::path file = fs::path(config::ROOT_PATH.get()) / "floor-one.db";
  fs::remove(file);
  for (auto _ : state) {
    if (!Floor(file, line, line.size())) return state.SkipWithError("floor");
  }
}
BENCHMARK(BM_AddOneMessageFloor)->Unit(benchmark::kMicrosecond);

// The answers of one get: kAnswers texts of kAnswerBytes, each its own.
const std::vector<std::string>& Answers() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (int k = 0; k < kAnswers; ++k) {
      std::string t = "assistant: " + std::string(kAnswerBytes - 11, 'a');
      const std::string tag = std::to_string(k);
      t.replace(11, tag.size(), tag);
      out.push_back(std::move(t));
    }
    return out;
  }();
  return texts;
}

fs::path AnswersFile() { return storage::GetMessageFilename(kAI, 3); }

// The thousand answers stored in one pass into a fresh conversation.
void BM_StoreAThousandAnswers(benchmark::State& state) {
  (void)TheWorld();
  if (!storage::CreateMessagesFolder(kCtx)) return state.SkipWithError("folder");
  std::vector<storage::NewMessage> batch;
  for (int k = 0; k < kAnswers; ++k) batch.push_back({static_cast<uint32_t>(k + 1), Answers()[k], false, 4, false});
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(AnswersFile());
    state.ResumeTiming();
    for (const auto& r : storage::AddMessages(kCtx, kAI, 3, batch, storage::Clock::now())) {
      if (!r) return state.SkipWithError("store");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(AnswersFile())));
}
BENCHMARK(BM_StoreAThousandAnswers)->Unit(benchmark::kMillisecond);

// The floor of the get: the bytes of the conversation's file written in
// pieces of 4 MiB, as the history appends them.
void BM_StoreAThousandAnswersFloor(benchmark::State& state) {
  (void)TheWorld();
  if (!storage::CreateMessagesFolder(kCtx)) return state.SkipWithError("folder");
  fs::remove(AnswersFile());
  std::vector<storage::NewMessage> batch;
  for (int k = 0; k < kAnswers; ++k) batch.push_back({static_cast<uint32_t>(k + 1), Answers()[k], false, 4, false});
  (void)storage::AddMessages(kCtx, kAI, 3, batch, storage::Clock::now());
  const std::string bytes(FileSize(AnswersFile()), 'f');
  if (bytes.empty()) return state.SkipWithError("no file");
  const fs::path file = fs::path(config::ROOT_PATH.get()) / "floor-get.db";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(file);
    state.ResumeTiming();
    if (!Floor(file, bytes, size_t{4} << 20)) return state.SkipWithError("floor");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_StoreAThousandAnswersFloor)->Unit(benchmark::kMillisecond);

// The whole get: a thousand finished answers held by chat server 4, polled
// once, then fetched, counted and stored by one AIGet.
void BM_AIGetAThousandAnswers(benchmark::State& state) {
  auto& world = TheWorld();
  static auto ai = testnet::chat::AiService::Install(*world.net, nullptr);
  if (!storage::CreateMessagesFolder(kCtx)) return state.SkipWithError("folder");
  chat::chatcoin::Brisel id = world.coin;
  id.Statuses.fill(config::KOLVA_STATUS_PASS);
  billing::Billing bill(billing::DefaultDeps());
  uint32_t next = 1;
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(AnswersFile());
    for (int k = 0; k < kAnswers; ++k) {
      ai->Hold(4, id.Sn, {.id = next++, .from = kAI, .conversation = 3, .consumedTokens = 1, .text = Answers()[k]});
    }
    auto polled = chat::messages::AIPoll(kCtx, id);
    if (!polled || polled->size() != static_cast<size_t>(kAnswers)) return state.SkipWithError("poll");
    state.ResumeTiming();
    auto got = chat::messages::AIGet(kCtx, id, *polled, bill);
    if (!got || got->Messages.size() != static_cast<size_t>(kAnswers) || !got->Errors.empty()) {
      return state.SkipWithError("get");
    }
    benchmark::DoNotOptimize(got->Messages.data());
    peak = std::max(peak, PeakKb());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(AnswersFile())));
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_AIGetAThousandAnswers)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
