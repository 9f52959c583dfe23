/*
 * Trades ten small coins of a wallet for one of the next denomination, at most once per call.
 * JoinWallet loads the wallet and hands it to a Joiner; CheckJoin picks the denomination and Join
 * carries out the exchange. Join first gets a session and a free serial number from the servers,
 * then records the exchange on disk, sends it, and settles the files by the outcome.
 */
#include "internal/join/joiner.h"

#include <vector>

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/kolva/change_join.h"
#include "internal/kolva/show_change.h"
#include "internal/wallets/in_flight.h"
#include "internal/worker/exchange.h"

namespace bd::join {

// Leaves Wallet empty: it must be set before CheckJoin or Join, which both dereference it.
Joiner New(tasks::ProgressChannel progressChannel, tasks::TaskPtr task) {
  Joiner j;
  j.progressChannel = std::move(progressChannel);
  j.Task = std::move(task);
  return j;
}

perror::Result<> Joiner::CheckJoin(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  // Coins of an exchange that is still open must neither count towards the threshold nor be given
  // up again.
  wallets::SetAsideInFlight(ctx, *Wallet);
  // From the smallest denomination up: the same wallet always joins the
  // same coins, whatever order the index keeps.
  for (uint8_t code : config::AllDenominations) {
    if (code == config::AllDenominations.back()) continue;
    const auto list = Wallet->CoinsByDenomination.find(code);
    const size_t n = list == Wallet->CoinsByDenomination.end() ? 0 : list->second.size();
    log.Debugf("Denomination %x holds %d coins", code, n);
    // With 20 coins nothing happens; with 21, ten go and 11 stay. If the new coin lifts the next
    // denomination over the threshold, that one waits for a later call, since the loop ends after
    // one attempt, failed or not.
    if (n <= kJoinThreshold) continue;
    if (auto ok = Join(ctx, code); !ok) {
      log.Warnf("Join failed: %s", ok.error().Text());
      return ok;
    }
    log.Debugf("Join succeeded");
    return {};
  }
  return {};
}

perror::Result<> Joiner::Join(const logger::Context& ctx, uint8_t denToJoin) {
  const auto& log = logger::L(ctx);
  auto change = kolva::ShowChange(kolva::NewServant(progressChannel)).Run(ctx, denToJoin, config::CHANGE_OP_JOIN);
  if (!change) {
    log.Debugf("Failed to find change coins: %s", change.error().Text());
    return perror::Fail(change.error());
  }
  log.Infof("Got %d avaliable coins from the ShowChange", change->SNs.size());
  if (change->SNs.empty()) {
    log.Errorf("Too few coins to pick from. It must be greater than 1");
    return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "Too few coins returned by the change server");
  }
  // The next denomination's code is one higher. The cast keeps the sum in one byte: 0xFF is
  // followed by 0x00, where the plain int sum would be 256 and match no code.
  if (change->Denomination != static_cast<uint8_t>(denToJoin + 1)) {
    log.Errorf("Invalid denomination returned from KOLVA %x", change->Denomination);
    return perror::Fail(perror::ERROR_INVALID_DENOMINATION, "Invalid denomination returned by KOLVA");
  }
  const auto list = Wallet->CoinsByDenomination.find(denToJoin);
  // CheckJoin has already counted more than this, but Join can be called directly, and the
  // iterator range below needs at least kChangeCoins elements.
  if (list == Wallet->CoinsByDenomination.end() || list->second.size() < kolva::kChangeCoins) {
    log.Errorf("There are fewer than ten coins of denomination %x in the wallet", denToJoin);
    return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "No coins of denomination in the wallet");
  }

  // Only the first serial number offered is used.
  std::vector<brisel::Brisel> fresh{brisel::NewFromData(config::COIN_ID, change->Denomination, change->SNs.front(), "")};
  if (auto ok = fresh.front().GenerateMyPans(); !ok) return ok;
  // The first ten, whatever their folder, the encryption coin included.
  std::vector<brisel::Brisel> given(list->second.begin(), list->second.begin() + kolva::kChangeCoins);
  const std::vector<brisel::Brisel> givenUp = given;

  // The new coin and the ten given up are on disk, in "Limbo", before the
  // request leaves: whatever happens next, the value stays.
  auto flight = worker::TakeOffExchange(ctx, *Wallet, wallets::FlightOp::Join, fresh, givenUp);
  if (!flight) return perror::Fail(flight.error());
  auto made = kolva::Join(kolva::NewServant(nullptr)).Run(ctx, change->SessionIDBytes, fresh.front(), given);
  // Runs whether or not the request succeeded, because servers may have applied a join that was
  // reported as failed.
  const flight::Landing landing = worker::LandExchange(ctx, *Wallet, *flight, fresh);
  if (!landing.Settled()) {
    // A join that succeeded but could not be settled is reported as a save error; a failed one
    // keeps its own code, or ERROR_INTERNAL if it has none.
    const auto code = made ? perror::ERROR_SAVE_COIN : made.error().CodeOr(perror::ERROR_INTERNAL);
    return std::unexpected(worker::AwaitingRecovery(ctx, code, "The join", landing));
  }
  // Here the files are settled, but the caller must still learn that the join itself failed.
  if (!made) {
    log.Errorf("Failed to make actual join for coins: %s", made.error().Text());
    return perror::Fail(made.error());
  }
  log.Infof("The join has been made");
  return {};
}

perror::Result<> JoinWallet(const logger::Context& ctx, tasks::ProgressChannel progressChannel,
                            std::string_view name) {
  const auto& log = logger::L(ctx);
  auto wallet = wallets::Load(ctx, name, true);
  if (!wallet) {
    log.Errorf("Failed to load wallet: %s", wallet.error().Text());
    return perror::Fail(wallet.error());
  }
  // A second step after loading, as the exchange needs the coins' contents and not just the index.
  if (auto ok = wallet->ReadAllCoinContents(ctx); !ok) {
    log.Errorf("Failed to read coins: %s", ok.error().Text());
    return ok;
  }
  Joiner joiner = New(std::move(progressChannel), nullptr);
  joiner.Wallet = std::move(*wallet);
  // Success includes a wallet in which no denomination qualified.
  if (auto ok = joiner.CheckJoin(ctx); !ok) {
    log.Errorf("Failed to join: %s", ok.error().Text());
    return ok;
  }
  log.Infof("Joined");
  return {};
}

}  // namespace bd::join
