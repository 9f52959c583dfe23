#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/kolva/change_break.h"
#include "internal/kolva/show_change.h"
#include "internal/worker/worker.h"

// Making change: one coin exchanged at the servers for ten coins of the
// next lower denomination.
namespace bd::worker {

namespace {

int Passes(const brisel::Brisel& coin) {
  int n = 0;
  for (const config::Verdict v : coin.Statuses) n += v == config::KOLVA_STATUS_PASS ? 1 : 0;
  return n;
}

// After a break that went out but failed, the servers that passed it hold
// the new coins under their proposed numbers: those coins are filed by
// their grades (mostly "Limbo", with the proposals), where limbo recovery
// can claim them. Coins that no server passed are worth nothing.
void KeepIssued(const logger::Context& ctx, const wallets::Wallet& wallet, std::vector<brisel::Brisel>& fresh) {
  const auto& log = logger::L(ctx);
  std::vector<brisel::Brisel> issued;
  for (auto& c : fresh) {
    if (Passes(c) == 0) continue;
    c.SetPownStringFromDetectStatus();
    issued.push_back(c);
  }
  if (issued.empty()) return;
  if (auto ok = wallet.UpdateStatusCommon(ctx, issued, false, false); !ok) {
    log.Errorf("Failed to keep the coins of a failed change: %s", ok.error().Text());
    return;
  }
  log.Warnf("Kept %d new coins of a failed change", issued.size());
}

// The broken coin may have keyed the requests; whatever came of the
// exchange, the servers that took it no longer know its numbers, so
// another coin of the wallet keys the next requests.
void ReplaceEncryptionCoin(const logger::Context& ctx, const wallets::Wallet& wallet, const brisel::Brisel& broken) {
  const wallets::CachedEncryption enc = wallet.GetCachedEncryption(ctx);
  if (enc.Denomination != broken.Denomination || enc.Sn != broken.Sn) return;
  for (const auto& [code, coins] : wallet.CoinsByDenomination) {
    for (const auto& c : coins) {
      if (c.Denomination == broken.Denomination && c.Sn == broken.Sn) continue;
      if (auto ok = wallet.SaveCachedEncryption(ctx, c.Denomination, c.Sn); !ok) {
        logger::L(ctx).Errorf("Failed to save encryption coin: %x:%d: %s", c.Denomination, c.Sn, ok.error().Text());
      }
      return;
    }
  }
}

}  // namespace

perror::Result<> Worker::Break(const logger::Context& ctx, wallets::Wallet& wallet, uint8_t denToBreak) {
  const auto& log = logger::L(ctx);
  log.Infof("We are making change for denomination %x", denToBreak);
  if (denToBreak == config::AllDenominations.front()) {
    log.Errorf("Failed to find a coin for making change");
    return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "Failed to find a coin for making change");
  }
  const auto list = wallet.CoinsByDenomination.find(denToBreak);
  if (list == wallet.CoinsByDenomination.end() || list->second.empty()) {
    log.Errorf("There are no coins of denomination %x in the wallet", denToBreak);
    return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "No coins of denomination in the wallet");
  }
  brisel::Brisel broken = list->second.front();

  auto change = kolva::ShowChange(kolva::NewServant(progressChannel)).Run(ctx, denToBreak, config::CHANGE_OP_BREAK);
  if (!change) return perror::Fail(change.error());
  if (change->SNs.size() < kolva::kChangeCoins) {
    log.Errorf("Too few coins to pick from. It must be greater than 10");
    return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "Too few coins returned by the change server");
  }

  std::vector<brisel::Brisel> fresh;
  for (size_t k = 0; k < kolva::kChangeCoins; ++k) {
    fresh.push_back(brisel::NewFromData(config::COIN_ID, change->Denomination, change->SNs[k], ""));
    if (auto ok = fresh.back().GenerateMyPans(); !ok) return ok;
  }

  auto made = kolva::Break(kolva::NewServant(nullptr)).Run(ctx, change->SessionIDBytes, broken, fresh);
  if (!made) {
    KeepIssued(ctx, wallet, fresh);
    ReplaceEncryptionCoin(ctx, wallet, broken);
    return perror::Fail(made.error());
  }

  // The ten new coins are in their folders, whole and flushed, before the
  // broken coin leaves: an interruption leaves value twice, never nowhere.
  for (auto& c : fresh) c.SetPownStringFromDetectStatus();
  if (auto ok = wallet.UpdateStatusCommon(ctx, fresh, false, false); !ok) {
    log.Errorf("Failed to move coins to Bank: %s", ok.error().Text());
    return ok;
  }
  std::vector<brisel::Brisel> sent{broken};
  if (auto ok = wallet.SetCoinsFolder(ctx, sent, wallets::kSent); !ok) {
    log.Errorf("Failed to move coin to Sent: %s", ok.error().Text());
    return ok;
  }

  if (auto ok = wallet.UpdateBalance(ctx); !ok) {
    log.Errorf("Failed to update balance after making change: %s", ok.error().Text());
    return ok;
  }
  if (auto ok = wallet.ReadAllCoinContents(ctx); !ok) {
    log.Errorf("Failed to update contents after making change: %s", ok.error().Text());
    return ok;
  }
  ReplaceEncryptionCoin(ctx, wallet, broken);
  log.Infof("The change has been made");
  return {};
}

}  // namespace bd::worker
