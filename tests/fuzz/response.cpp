// The answer of one coin server to a request of ours, plain or encrypted
// with the encryption coin: the header check, the body's trailer, the
// challenge proof and the decryption. Input: one byte choosing the server
// (low 5 bits, modulo 25) and the keying (high bit), the 32-byte answer
// header, then the body as it came.
#include <algorithm>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/packet/request.h"
#include "internal/packet/response.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/frame.h"

namespace bd::fuzz {

namespace {

constexpr uint8_t kEncrypted = 0x80;

brisel::Brisel KeyCoin() {
  brisel::Brisel c = brisel::NewFromData(config::COIN_ID.load(), 0, 1234, "");
  for (int i = 0; i < 25; ++i) {
    brisel::Number an{};
    for (size_t k = 0; k < an.size(); ++k) an[k] = static_cast<uint8_t>(i * 16 + k);
    c.SetAn(i, an);
  }
  return c;
}

// The request of server `index`, its echo bytes fixed so that seeds written
// by one process fit the requests of another.
packet::RequestPacket Request(int index, bool encrypted) {
  const packet::Bytes body{1, 2, 3, 4, 5};
  const std::optional<brisel::Brisel> key = encrypted ? std::optional(KeyCoin()) : std::nullopt;
  packet::RequestPacket r = packet::NewRequestPacketCommon(kCtx, index, 0, 1, body, {}, key, 0);
  r.Header.NO[6] = 0x5A;
  r.Header.NO[7] = static_cast<uint8_t>(index);
  return r;
}

Bytes Answer(int index, bool encrypted, uint8_t status, Bytes body) {
  const packet::RequestPacket request = Request(index, encrypted);
  testnet::AnswerHead head;
  head.server = static_cast<uint8_t>(index);
  head.status = status;
  head.echo = {request.Header.NO[6], request.Header.NO[7]};
  std::array<uint8_t, 16> proof = request.Challenge;
  if (encrypted) {
    const brisel::Brisel key = KeyCoin();
    for (size_t i = 0; i < proof.size(); ++i) proof[i] ^= key.Ans[index][i];
    body = testnet::Ctr(key.Ans[index], key.Sn, body);
  }
  head.proof = proof;
  body.push_back('>');
  body.push_back('>');
  head.bodySize = static_cast<uint32_t>(body.size());
  Bytes out{static_cast<uint8_t>(index | (encrypted ? kEncrypted : 0))};
  const auto h = testnet::WriteAnswerHead(head);
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

std::vector<Bytes> Seeds() {
  return {Answer(0, false, 250, {}), Answer(3, false, 241, {9, 9, 9}), Answer(24, true, 243, {0xFF, 0x01}),
          Answer(7, true, 250, Bytes(40, 0x33))};
}

void One(Input data) {
  if (data.size() < 1 + packet::kResponseHeaderSize) return;
  const int index = (data[0] & 0x1F) % 25;
  const bool encrypted = (data[0] & kEncrypted) != 0;
  static const std::array<packet::RequestPacket, 50> requests = [] {
    std::array<packet::RequestPacket, 50> all;
    for (int i = 0; i < 25; ++i) {
      all[i] = Request(i, false);
      all[25 + i] = Request(i, true);
    }
    return all;
  }();
  const packet::RequestPacket& request = requests[index + (encrypted ? 25 : 0)];
  const auto header = data.subspan<1, packet::kResponseHeaderSize>();
  const Input body = data.subspan(1 + packet::kResponseHeaderSize);

  auto response = packet::ParseResponse(kCtx, index, request, header);
  if (!response) return;
  Require(header[0] == index, "an answer is taken only from the server asked");
  Require(header[6] == request.Header.NO[6] && header[7] == request.Header.NO[7], "the echo bytes match");
  Require(response->Data.size() == response->Header.BodySize, "the body buffer has the announced size");
  Require(response->Header.BodySize <= packet::kMaxResponseBodySize, "the body size has 24 bits");

  // The transport reads the announced size; here the input gives what came.
  const size_t got = std::min(body.size(), response->Data.size());
  std::copy_n(body.begin(), got, response->Data.begin());
  response->Data.resize(got);
  const size_t before = response->Data.size();
  if (!packet::CutTrailer(*response)) return;
  Require(before == 0 || response->Data.size() == before - 2, "only the trailer is cut");
  if (!packet::ValidateChallenge(kCtx, index, request, response->Header.Hash)) return;
  if (encrypted) {
    static const brisel::Brisel key = KeyCoin();
    const Bytes cipher = response->Data;
    if (response->Decrypt(kCtx, key)) {
      Require(response->Data.size() == cipher.size(), "decryption keeps the length");
      // The same key stream encrypts and decrypts.
      Require(testnet::Ctr(key.Ans[index], key.Sn, response->Data) == cipher || cipher.empty(),
              "decryption undoes the server's encryption");
    }
  }
}

}  // namespace bd::fuzz
