#include "internal/worker/exchange.h"

#include <string>

#include "internal/config/config.h"

namespace bd::worker {

namespace {

bool Among(const brisel::Brisel& c, std::span<const brisel::Brisel> coins) {
  for (const auto& g : coins) {
    if (g.Denomination == c.Denomination && g.Sn == c.Sn) return true;
  }
  return false;
}

}  // namespace

perror::Error AwaitingRecovery(const logger::Context& ctx, int64_t code, std::string_view what,
                               const wallets::Landing& landing) {
  const std::string message = std::string(what) + " awaits limbo recovery: " + landing.Text();
  logger::L(ctx).Errorf("%s", message);
  return perror::New(code, message);
}

void ReplaceEncryptionCoin(const logger::Context& ctx, const wallets::Wallet& wallet,
                           std::span<const brisel::Brisel> givenUp) {
  const wallets::CachedEncryption enc = wallet.GetCachedEncryption(ctx);
  brisel::Brisel cached;
  cached.Denomination = enc.Denomination;
  cached.Sn = enc.Sn;
  if (!Among(cached, givenUp)) return;
  for (const auto& [code, coins] : wallet.CoinsByDenomination) {
    for (const auto& c : coins) {
      if (Among(c, givenUp)) continue;
      if (auto ok = wallet.SaveCachedEncryption(ctx, c.Denomination, c.Sn); !ok) {
        logger::L(ctx).Errorf("Failed to save encryption coin: %x:%d: %s", c.Denomination, c.Sn, ok.error().Text());
      }
      return;
    }
  }
  logger::L(ctx).Warnf("No coin is left to key the requests of wallet %s", wallet.Name);
}

transactions::Transaction Booking(uint64_t amount, std::string_view message, std::string_view type,
                                  std::string_view from, std::string_view receiptID, bool negative,
                                  std::span<const brisel::Brisel> coins) {
  transactions::Transaction t =
      transactions::New(amount, std::string(message), std::string(type), std::string(from), std::string(receiptID));
  t.Negative = negative;
  for (const auto& coin : coins) {
    brisel::Brisel graded = coin;
    graded.Grade();
    t.AddDetail(graded.Denomination, graded.Sn, graded.GetPownString(), graded.GetGradeStatusString());
  }
  return t;
}

}  // namespace bd::worker
