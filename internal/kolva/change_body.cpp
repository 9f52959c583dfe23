/*
 * Checks the coin count of an exchange and lays out its body for one server. Break and Join share
 * the layout: the two member pointers choose which number list each side sends, and so which side
 * is given up.
 */
#include "internal/kolva/change_body.h"

#include "internal/kolva/bodies.h"

namespace bd::kolva {

perror::Result<> RequireTenCoins(const logger::Context& ctx, size_t count) {
  if (count == kChangeCoins) return {};
  logger::L(ctx).Errorf("We need exactly 10 coins to make change but %d was provided", count);
  return perror::Fail(perror::ERROR_INTERNAL, "We need exactly 10 coins to make change");
}

packet::Bytes ExchangeBody(const SessionID& session, const brisel::Brisel& one, NumberField oneNumbers,
                           std::span<const brisel::Brisel> ten, NumberField tenNumbers, int server) {
  packet::Bytes b(session.begin(), session.end());
  // A coin takes 21 bytes, 5 of id and 16 of number, so eleven coins after the session id make 4 +
  // 11 * 21 = 235.
  b.reserve(session.size() + (1 + ten.size()) * 21);
  AppendCoinId(b, one);
  AppendNumber(b, (one.*oneNumbers)[server]);
  for (const auto& c : ten) {
    AppendCoinId(b, c);
    AppendNumber(b, (c.*tenNumbers)[server]);
  }
  return b;
}

}  // namespace bd::kolva
