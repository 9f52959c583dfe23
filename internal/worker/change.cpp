#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/kolva/change_break.h"
#include "internal/kolva/show_change.h"
#include "internal/wallets/in_flight.h"
#include "internal/worker/exchange.h"
#include "internal/worker/worker.h"

// Making change: one coin exchanged at the servers for ten coins of the
// next lower denomination.
namespace bd::worker {

tasks::ProgressChannel Worker::TakeBreakProgress() {
  if (!breakUnits) return progressChannel;
  if (*breakUnits < config::TOTAL_KOLVA_NUMBER) return nullptr;
  *breakUnits -= config::TOTAL_KOLVA_NUMBER;
  return progressChannel;
}

perror::Result<> Worker::Break(const logger::Context& ctx, wallets::Wallet& wallet, uint8_t denToBreak) {
  const auto& log = logger::L(ctx);
  log.Infof("We are making change for denomination %x", denToBreak);
  if (denToBreak == config::AllDenominations.front()) {
    log.Errorf("Failed to find a coin for making change");
    return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "Failed to find a coin for making change");
  }
  wallets::SetAsideInFlight(ctx, wallet);
  const auto list = wallet.CoinsByDenomination.find(denToBreak);
  if (list == wallet.CoinsByDenomination.end() || list->second.empty()) {
    log.Errorf("There are no coins of denomination %x in the wallet", denToBreak);
    return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "No coins of denomination in the wallet");
  }
  // Whatever its folder, and also when it keys the requests. Its numbers
  // are read from its file here, so that a caller that only moves files
  // need not read every coin's contents before picking.
  std::vector<brisel::Brisel> sent{list->second.front()};
  if (auto ok = wallet.ReadCoin(ctx, sent.front()); !ok) {
    log.Errorf("Failed to read the coin to break: %s", ok.error().Text());
    return ok;
  }
  const brisel::Brisel& broken = sent.front();

  auto change = kolva::ShowChange(kolva::NewServant(TakeBreakProgress())).Run(ctx, denToBreak, config::CHANGE_OP_BREAK);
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

  // The new coins and the coin given up are on disk, in "Limbo", before
  // the request leaves: whatever happens next, the value stays.
  auto flight = TakeOffExchange(ctx, wallet, wallets::FlightOp::Break, fresh, sent);
  if (!flight) return perror::Fail(flight.error());
  auto made = kolva::Break(kolva::NewServant(nullptr)).Run(ctx, change->SessionIDBytes, broken, fresh);
  const flight::Landing landing = LandExchange(ctx, wallet, *flight, fresh);
  if (!landing.Settled()) {
    inFlight += landing.awaiting;
    const auto code = made ? perror::ERROR_FAILED_TO_BREAK_COIN : made.error().CodeOr(perror::ERROR_INTERNAL);
    return std::unexpected(AwaitingRecovery(ctx, code, "The change", landing));
  }
  if (!made) return perror::Fail(made.error());
  if (landing.filed == 0) {
    log.Errorf("The servers took the change but it was not filed");
    return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to file the change");
  }

  if (auto ok = wallet.UpdateBalance(ctx); !ok) {
    log.Errorf("Failed to update balance after making change: %s", ok.error().Text());
    return ok;
  }
  if (auto ok = wallet.ReadAllCoinContents(ctx); !ok) {
    log.Errorf("Failed to update contents after making change: %s", ok.error().Text());
    return ok;
  }
  log.Infof("The change has been made");
  return {};
}

}  // namespace bd::worker
