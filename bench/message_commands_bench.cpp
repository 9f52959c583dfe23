// Post and get of one 64 KiB message (encrypted and split into its 25
// parts beforehand) through the local chat network, beside the floor: the
// same 25 post frames and 25 get frames exchanged by a bare loop of 25
// threads, with no servant, fan-out, agent or reading of the answers.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBD_BENCH=ON -DBD_TESTS=OFF
//   cmake --build build-bench --target message_commands_bench && build-bench/bench/message_commands_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/chat_world.h"
#include "internal/chat/messages/messages.h"
#include "internal/chatkolva/commands.h"
#include "internal/chatkolva/message_commands.h"
#include "internal/netio/tcp_conn.h"

namespace {

using namespace bd;
using bench::Parallel;
using bench::TheWorld;
using chatkolva::Bytes;

constexpr size_t kMessage = 64 * 1024;
constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff";
constexpr auto kLimit = std::chrono::seconds(10);
const logger::Context kCtx{};

// The sender (the world's coin), the recipient, and the parts of the
// message.
struct Road {
  chat::chatcoin::Brisel to = TheWorld().Coin(31000);
  std::vector<Bytes> parts = [] {
    const std::string text(kMessage, 'm');
    const chat::messages::Parties parties{TheWorld().coin.Sn, 31000};
    return chat::messages::SplitMessageBitByBitNew(chat::messages::Encrypt(kCtx, text, kSecret, parties).value());
  }();
  chatkolva::MessageHeader header;  // of the message posted first

  Road() {
    if (!chatkolva::Post(kCtx, TheWorld().coin, to.Sn, parts)) std::abort();
    auto headers = chatkolva::Poll(kCtx, to);
    if (!headers || headers->size() != 1) std::abort();
    header = headers->front();
  }
};

Road& TheRoad() {
  static Road r;
  return r;
}

void BM_Post64KiB(benchmark::State& state) {
  Road& r = TheRoad();
  for (auto _ : state) {
    if (!chatkolva::Post(kCtx, TheWorld().coin, r.to.Sn, r.parts)) return state.SkipWithError("post");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
}

void BM_Get64KiB(benchmark::State& state) {
  Road& r = TheRoad();
  for (auto _ : state) {
    auto got = chatkolva::Get(kCtx, r.to, std::vector<chatkolva::MessageHeader>{r.header});
    if (!got || got->size() != 1 || got->front().Data != r.parts) return state.SkipWithError("get");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
}

// One bare exchange: dial, write, read the header and the rest its size
// names.
Bytes Exchange(int i, Bytes request) {
  chatkolva::WriteLengthField(request);
  const auto deadline = netio::Clock::now() + kLimit;
  auto conn = netio::TcpConn::Dial(TheWorld().net->Addresses()[i], kLimit);
  if (!conn || conn->WriteAll(request, deadline).outcome != netio::Io::Done) return {};
  Bytes answer(chatkolva::kAnswerHeaderSize);
  if (conn->ReadFull(answer, deadline).outcome != netio::Io::Done) return {};
  const uint32_t size = chatkolva::ReadAnswerHeader(answer)->size;
  if (size <= answer.size()) return answer;
  Bytes rest(size - answer.size());
  if (conn->ReadFull(rest, deadline).outcome != netio::Io::Done) return {};
  answer.insert(answer.end(), rest.begin(), rest.end());
  return answer;
}

void BM_PostGetFloor(benchmark::State& state) {
  Road& r = TheRoad();
  const auto& from = TheWorld().coin;
  chatkolva::Requests posts;
  chatkolva::Requests gets;
  for (int i = 0; i < chatkolva::kServers; ++i) {
    Bytes post;
    chatkolva::AppendSn(post, from.Sn);
    Bytes get;
    chatkolva::AppendSn(get, r.to.Sn);
    if (!chatkolva::AppendAn(post, from.Ans[i]) || !chatkolva::AppendAn(get, r.to.Ans[i])) {
      return state.SkipWithError("numbers");
    }
    chatkolva::AppendSn(post, r.to.Sn);
    chatkolva::AppendUint32(post, 0x5EED0000u + static_cast<uint32_t>(i));  // never the message that is fetched
    chatkolva::AppendUint16(post, static_cast<uint16_t>(i));
    chatkolva::AppendUint32(post, 1700000000);
    post.insert(post.end(), r.parts[i].begin(), r.parts[i].end());
    posts[i] = chatkolva::ChatRequest(chatkolva::COMMAND_POST_MESSAGE, i, post);
    chatkolva::AppendUint32(get, r.header.ID);
    gets[i] = chatkolva::ChatRequest(chatkolva::COMMAND_GET_MESSAGES, i, get);
  }
  int posted = 0;
  int got = 0;
  for (auto _ : state) {
    posted = Parallel([&](int i) { return Exchange(i, posts[i]); }, 250);
    got = Parallel([&](int i) { return Exchange(i, gets[i]); }, 250);
  }
  if (posted != chatkolva::kServers || got != chatkolva::kServers) state.SkipWithError("not every server answered");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
}

BENCHMARK(BM_Post64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Get64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PostGetFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
