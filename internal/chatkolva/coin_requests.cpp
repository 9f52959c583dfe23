/*
 * Lays the same coins out once per server, so that the bodies differ only in their authenticity
 * numbers.
 */
#include "internal/chatkolva/coin_requests.h"

namespace bd::chatkolva {

perror::Result<Requests> CoinRequests(const logger::Context& ctx, uint16_t code, Coins coins) {
  Requests requests;
  for (int i = 0; i < kServers; ++i) {
    Bytes body;
    body.reserve(coins.size() * (kSnSize + kAnSize));
    for (const auto& c : coins) {
      AppendSn(body, c.Sn);
      if (auto ok = AppendAn(body, c.Ans[i]); !ok) {
        logger::L(ctx).Errorf("Coin %d: the authenticity number for KOLVA%d is not 32 hex digits", c.Sn, i);
        return perror::Fail(ok.error());
      }
    }
    requests[i] = ChatRequest(code, i, body);
  }
  // Runs after the loop, because it marks requests by their finished length.
  UpdateHeaderUdpPackets(requests);
  return requests;
}

}  // namespace bd::chatkolva
