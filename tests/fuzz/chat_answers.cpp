// The answers of the chat servers as a call reads them: the 12-byte answer
// header and body, then one of the commands' status parsers through the
// servant's processing of all 25 results (message and AI commands, the free
// identity, detect with its bitmap, echo).
//
// Input: the parser (byte 0, modulo 4), the coin count (byte 1, 1..64), then
// per server in index order its answer's length (1 byte) and the answer,
// header included. Servers past the end of the input did not answer.
#include <algorithm>

#include "internal/chatkolva/frame.h"
#include "internal/chatkolva/servant.h"
#include "internal/config/answer_statuses.h"
#include "tests/fuzz/fuzz_support.h"

namespace bd::fuzz {

namespace ck = chatkolva;

namespace {

using Method = ck::Parsed (ck::Servant::*)(const logger::Context&, int, uint8_t, ck::Coins, std::span<const uint8_t>);
// The position in this table is part of the input format. The modulo 4 in One and kMixedParser
// must change along with it.
constexpr Method kParsers[] = {&ck::Servant::SuccessFunction, &ck::Servant::CommonSuccessFunction,
                               &ck::Servant::CommonMixedSuccessFunction, &ck::Servant::EchoSuccessFunction};
constexpr uint8_t kMixedParser = 2;

// Runs on answers of any length, also empty ones. Under 12 bytes there must be no header and an
// empty body, and the return comes before the fixed positions are read.
void CheckHeader(std::span<const uint8_t> answer) {
  const auto head = ck::ReadAnswerHeader(answer);
  Require(head.has_value() == (answer.size() >= ck::kAnswerHeaderSize), "a header from 12 bytes or more");
  const auto body = ck::AnswerBody(answer);
  Require(body.size() == (head ? answer.size() - ck::kAnswerHeaderSize : 0), "the body follows the header");
  if (!head) return;
  Require(head->index == answer[0] && head->status == answer[2] && head->echo == answer[6], "header fields");
  // Highest byte first: 0, 1, 2 is 258. The size is only compared with these bytes, not with the
  // answer's real length.
  Require(head->size == ((uint32_t{answer[9]} << 16) | (uint32_t{answer[10]} << 8) | answer[11]), "a 24-bit size");
}

Bytes Answer(uint8_t server, uint8_t status, const Bytes& body) {
  Bytes a(ck::kAnswerHeaderSize, 0);
  a[0] = server;
  a[2] = status;
  // The size counts the header too, so a body of 2 bytes is declared as 14.
  const uint32_t size = static_cast<uint32_t>(a.size() + body.size());
  a[9] = static_cast<uint8_t>(size >> 16);
  a[10] = static_cast<uint8_t>(size >> 8);
  a[11] = static_cast<uint8_t>(size);
  a.insert(a.end(), body.begin(), body.end());
  return a;
}

Bytes Seed(uint8_t parser, uint8_t coins, uint8_t status, const Bytes& body) {
  Bytes out{parser, coins};
  for (int i = 0; i < ck::kServers; ++i) {
    const Bytes a = Answer(static_cast<uint8_t>(i), status, body);
    // One length byte covers header and body, which leaves at most 243 bytes for the body.
    out.push_back(static_cast<uint8_t>(a.size()));
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

}  // namespace

std::vector<Bytes> Seeds() {
  return {Seed(0, 1, config::answer_statuses::RESPONSE_STATUS_SUCCESS, ToBytes("hello")), Seed(1, 1, config::answer_statuses::RESPONSE_STATUS_SUCCESS, Bytes(16, 7)),
          Seed(2, 12, config::answer_statuses::RESPONSE_STATUS_MIX, {0x5A, 0x0F}), Seed(3, 1, config::answer_statuses::RESPONSE_STATUS_SUCCESS, {})};
}

void One(Input data) {
  if (data.size() < 2) return;
  const uint8_t parser = data[0] % 4;
  std::vector<ck::Result> results;
  size_t at = 2;
  for (int i = 0; i < ck::kServers; ++i) {
    ck::Result r;
    r.Index = i;
    // A length byte alone is enough for an answer: a length of 0 is a server that answered with
    // nothing, not a timeout.
    if (at < data.size()) {
      const size_t len = std::min<size_t>(data[at], data.size() - at - 1);
      r.Data.assign(data.begin() + at + 1, data.begin() + at + 1 + len);
      r.ErrCode = config::REMOTE_RESULT_ERROR_NONE;
      at += 1 + len;
      CheckHeader(r.Data);
    } else {
      r.ErrCode = config::REMOTE_RESULT_ERROR_TIMEOUT;
    }
    results.push_back(std::move(r));
  }
  // Made on the first input and kept for the later ones, while the coins and results are new each
  // time.
  static ck::Servant servant = ck::NewServant(nullptr);
  std::vector<chat::chatcoin::Brisel> coins;
  for (size_t k = 0; k < 1u + data[1] % 64; ++k) coins.push_back(chat::chatcoin::NewFromData(static_cast<uint32_t>(k + 1)));
  const ck::Processed p = servant.ProcessGenericResponses(kCtx, coins, results, servant.Parser(kParsers[parser]));
  for (int i = 0; i < ck::kServers; ++i) {
    const auto& a = results[i].Data;
    // An answer too short for its header counts as none, although its error code says it arrived.
    if (results[i].ErrCode != config::REMOTE_RESULT_ERROR_NONE || a.size() < ck::kAnswerHeaderSize) {
      Require(!p.values[i].has_value(), "no value without an answer");
      continue;
    }
    if (p.values[i]) {
      const auto body = ck::AnswerBody(a);
      // Comparing with both ends also fails on a value of another length.
      Require(std::equal(body.begin(), body.end(), p.values[i]->begin(), p.values[i]->end()), "the value is the body");
    }
    // Only a pass is checked coin by coin. The index into the body below has no bounds test of its
    // own and relies on a pass meaning that the bitmap covers every coin.
    if (parser == kMixedParser && a[2] == config::answer_statuses::RESPONSE_STATUS_MIX && p.statuses[i] == config::KOLVA_STATUS_PASS) {
      const auto body = ck::AnswerBody(a);
      for (size_t k = 0; k < coins.size(); ++k) {
        // Lowest bit first: with the seed {0x5A, 0x0F} and 1 + 12 = 13 coins, coins 1, 3, 4, 6 and
        // 8 to 11 pass, and coin 12 fails.
        const bool bit = (body[k / 8] >> (k % 8)) & 1;
        Require(coins[k].Statuses[i] == (bit ? config::KOLVA_STATUS_PASS : config::KOLVA_STATUS_FAIL),
                "a coin's status is its bit of the bitmap");
      }
    }
  }
}

}  // namespace bd::fuzz
