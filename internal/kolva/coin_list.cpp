/*
 * Builds the bodies of commands that name many coins, and judges their answers as a whole.
 * SessionCoinListBody only prepares a head and passes it to CoinListBody, so the size limit is
 * checked in one place for both.
 */
#include "internal/kolva/coin_list.h"

#include "internal/config/constants.h"
#include "internal/kolva/admin_key.h"
#include "internal/kolva/bodies.h"
#include "internal/kolva/commands.h"

namespace bd::kolva {

namespace {
// One denomination byte and four of serial number, as AppendCoinId writes them; the size check
// below relies on the two agreeing.
constexpr size_t kBytesPerCoin = 5;
}  // namespace

perror::Result<packet::Bytes> SessionCoinListBody(const logger::Context& ctx, std::span<const uint8_t> sessionID,
                                                  std::span<const brisel::Brisel> coins) {
  auto key = GetAdminKey();
  if (!key) return perror::Fail(key.error());
  packet::Bytes head(sessionID.begin(), sessionID.end());
  head.insert(head.end(), key->begin(), key->end());
  return CoinListBody(ctx, head, coins);
}

perror::Result<packet::Bytes> CoinListBody(const logger::Context& ctx, std::span<const uint8_t> head,
                                           std::span<const brisel::Brisel> coins) {
  // Dividing the room left rounds down to whole coins and avoids a product that could overflow: 12
  // free bytes take 12 / 5 = 2 coins. The head must not be longer than kMaxBodySize, or the
  // unsigned subtraction would wrap.
  if (coins.size() > (packet::kMaxBodySize - head.size()) / kBytesPerCoin) {
    logger::L(ctx).Errorf("%d coins do not fit one request", coins.size());
    return perror::Fail(perror::ERROR_INTERNAL, "Too many coins for one request");
  }
  packet::Bytes body(head.begin(), head.end());
  body.reserve(head.size() + coins.size() * kBytesPerCoin);
  for (const auto& c : coins) AppendCoinId(body, c);
  return body;
}

config::Verdict JudgeWholeList(const logger::Context& ctx, std::span<brisel::Brisel> coins,
                               const packet::Response& response) {
  const int r = response.Header.KolvaID;
  config::Verdict status = config::KOLVA_STATUS_PASS;
  if (response.Header.Status != RESPONSE_STATUS_SUCCESS) {
    logger::L(ctx).Errorf("KOLVA%d Invalid Status %d", r, response.Header.Status);
    status = config::KOLVA_STATUS_ERROR;
  }
  for (auto& c : coins) c.SetDetectStatus(r, status);
  return status;
}

}  // namespace bd::kolva
