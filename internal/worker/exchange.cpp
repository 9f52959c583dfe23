#include "internal/worker/exchange.h"

#include <string>

#include "internal/config/config.h"

namespace bd::worker {

namespace {

bool AnyPass(const brisel::Brisel& coin) {
  for (const config::Verdict v : coin.Statuses) {
    if (v == config::KOLVA_STATUS_PASS) return true;
  }
  return false;
}

bool Among(const brisel::Brisel& c, std::span<const brisel::Brisel> coins) {
  for (const auto& g : coins) {
    if (g.Denomination == c.Denomination && g.Sn == c.Sn) return true;
  }
  return false;
}

}  // namespace

size_t KeepIssued(const logger::Context& ctx, const wallets::Wallet& wallet, std::span<brisel::Brisel> fresh) {
  const auto& log = logger::L(ctx);
  std::vector<brisel::Brisel> issued;
  for (auto& c : fresh) {
    if (!AnyPass(c)) continue;
    c.SetPownStringFromDetectStatus();
    issued.push_back(c);
  }
  if (issued.empty()) return 0;
  if (auto ok = wallet.UpdateStatusCommon(ctx, issued, false, false); !ok) {
    log.Errorf("Failed to keep the coins of a failed change: %s", ok.error().Text());
    // The filing writes the folder back into each coin it filed.
    size_t kept = 0;
    for (const auto& c : issued) kept += c.Folder != fresh.front().Folder ? 1 : 0;
    return kept;
  }
  log.Warnf("Kept %d new coins of a failed change", issued.size());
  return issued.size();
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
