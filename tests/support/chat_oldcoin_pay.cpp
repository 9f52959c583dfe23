/*
 * Accepts old coin payments and keeps each accepted one under the server that got it. Pay checks
 * the length, then the identity coin, then the refused types, and records the payment only when
 * all three pass.
 */
#include "tests/support/chat_oldcoin_pay.h"

#include <algorithm>

namespace bd::testnet::chat {

namespace {

constexpr uint16_t kAiPay = 185;
constexpr size_t kSnSize = 3;
constexpr size_t kIdentity = kSnSize + 16;

}  // namespace

std::shared_ptr<OldCoinPayments> OldCoinPayments::Install(Network& chat) {
  auto svc = std::shared_ptr<OldCoinPayments>(new OldCoinPayments());
  // The handler holds the service too, so it outlives a caller that lets go of its pointer.
  chat.Register(kAiPay, [svc](ServerView s, const Request& r) { return svc->Pay(s, r); });
  return svc;
}

void OldCoinPayments::Refuse(uint8_t type) {
  std::lock_guard lock(mu_);
  refused_.insert(type);
}

std::vector<OldCoinPayments::Payment> OldCoinPayments::Payments(int server) const {
  std::lock_guard lock(mu_);
  // A copy made under the lock; the index is not checked and must be below kServers.
  return payments_[server];
}

Answer OldCoinPayments::Pay(ServerView s, const Request& r) {
  const Bytes& body = r.frame.body;
  if (body.size() < kIdentity + 1) return Answer{kInvalidLength, {}};
  const uint32_t payer = uint32_t{body[0]} << 16 | uint32_t{body[1]} << 8 | body[2];
  const auto held = s.ledger.Get(payer);
  if (!held || !std::equal(held->begin(), held->end(), body.begin() + kSnSize)) return Answer{kFail, {}};
  std::lock_guard lock(mu_);
  const uint8_t type = body[kIdentity];
  if (refused_.contains(type)) return Answer{kFail, {}};
  // The payload starts at byte 20, so a body of 25 bytes stores 5, and one of 20 stores an empty
  // payload.
  payments_[s.index].push_back(Payment{payer, type, Bytes(body.begin() + kIdentity + 1, body.end())});
  return Answer{kSuccess, {}};
}

}  // namespace bd::testnet::chat
