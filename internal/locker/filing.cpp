#include <utility>

#include "internal/config/config.h"
#include "internal/kolva/detect.h"
#include "internal/locker/locker.h"
#include "internal/utils/utils.h"
#include "internal/wallets/lock.h"

// What the store and the remove share: the wallet, the task's progress and
// the filing of one coin.
namespace bd::locker {

perror::Result<> Locker::RequireLock(std::string_view name) {
  if (wallets::HeldByThisThread(name)) return {};
  return perror::Fail(perror::ERROR_INTERNAL,
                      "The locker operation must hold the lock of wallet " + std::string(name));
}

perror::Result<> Locker::LoadWallet(const logger::Context& ctx, std::string_view name) {
  auto loaded = wallets::Load(ctx, name, true);
  if (!loaded) return std::unexpected(loaded.error());
  Wallet = std::move(*loaded);
  return {};
}

void Locker::RestartProgress(size_t coins, size_t bytesPerCoin, const std::string& message) const {
  if (!Task) return;
  const auto batch = static_cast<int64_t>(kolva::Servant::BatchSize(bytesPerCoin));
  Task->SetTotalIterations(utils::GetTotalIterations(static_cast<int64_t>(coins), batch));
  Task->SetProgress(0);
  Task->SetMessage(message);
}

bool Locker::RecheckOneByOne(const logger::Context& ctx, std::span<Brisel> coins,
                             const brisel::StatusList& failed) const {
  const auto& log = logger::L(ctx);
  bool failedWhole = false;
  for (const auto& st : failed) failedWhole |= st == config::KOLVA_STATUS_FAIL;
  // A fail in a store's answer tells that the server did not store the
  // coin, not that it fails the coin's own number: even a single coin is
  // checked again before it is refiled.
  if (!failedWhole) return true;

  log.Infof("A server failed the sum of %d coins; checking them one by one", coins.size());
  std::vector<Brisel> probes(coins.begin(), coins.end());
  kolva::Detect detect(kolva::NewServant(nullptr));
  auto out = detect.Run(ctx, probes);
  if (!out) {
    log.Errorf("Failed to check the coins one by one: %s", out.error().Text());
    return false;
  }
  // A batch without quorum is counted as unknown: nothing is known of it.
  if (out->TotalUnknown > 0) {
    log.Errorf("Too few servers checked the coins one by one");
    return false;
  }
  for (size_t k = 0; k < coins.size(); ++k) {
    coins[k].Statuses = probes[k].Statuses;
    coins[k].Grade();
    coins[k].SetPownStringFromDetectStatus();
  }
  return true;
}

void Locker::FileByGrade(const logger::Context& ctx, Brisel& coin, bool needRemove, bool keepLimbo) const {
  const auto& log = logger::L(ctx);
  // The usual case of a good coin: it lies in its grade's folder under the
  // name its statuses give, and nothing is to be done.
  if (coin.Folder == wallets::Wallet::GetTargetDir(coin) && coin.OrigFilename == coin.GetIntName()) return;
  auto ok = Wallet->UpdateStatusCommon(ctx, std::span<Brisel>(&coin, 1), needRemove, keepLimbo);
  if (ok) return;
  if (ok.error().CodeOr(0) == perror::ERROR_COIN_ALREADY_EXISTS) {
    log.Debugf("Coin %d:%d stays where it is: %s", coin.Denomination, coin.Sn, ok.error().Text());
    return;
  }
  log.Errorf("Failed to move coin %d: %s", coin.Sn, ok.error().Text());
}

perror::Result<> Locker::TakeOffBatch(const logger::Context& ctx, flight::Boarding boarding) {
  const uint64_t value = brisel::GetTotalAmount(boarding.copies);
  auto flight = flight::TakeOff(ctx, *Wallet, std::move(boarding));
  if (!flight) {
    notSent_ += value;
    return perror::Fail(flight.error());
  }
  flight_ = std::move(*flight);
  return {};
}

void Locker::Keep(const fix::Settled& settled) {
  if (settled.applied.recordKept) kept_.push_back(settled.view);
}

void Locker::EndKept(const logger::Context& ctx) {
  for (const auto& v : std::exchange(kept_, {})) flight::EndFlight(ctx, *Wallet, v);
}

}  // namespace bd::locker
