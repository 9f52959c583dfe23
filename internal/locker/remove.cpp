#include "internal/config/config.h"
#include "internal/kolva/locker_peek.h"
#include "internal/kolva/locker_remove.h"
#include "internal/locker/locker.h"
#include "internal/utils/utils.h"

namespace bd::locker {

perror::Result<LockerPeekResult> Locker::Peek(const logger::Context& ctx, std::string_view code) {
  auto keys = GetLockerIDsFromTransmitCode(ctx, code);
  if (!keys) return std::unexpected(keys.error());
  kolva::Peek peek(kolva::NewServant(progressChannel));
  auto out = peek.Run(ctx, *keys);
  if (!out) return std::unexpected(out.error());
  LockerPeekResult result;
  result.Coins = std::move(out->Coins);
  result.Total = brisel::GetTotalAmount(result.Coins);
  result.TotalFloat = utils::GetBalanceFloat(result.Total);
  logger::L(ctx).Debugf("The locker holds %d coins", result.Coins.size());
  return result;
}

perror::Result<> Locker::RemoveBatchFunction(const logger::Context& ctx, std::span<Brisel> coins) {
  const auto& log = logger::L(ctx);
  // The coins that 14 or more servers handed over are filed together, so
  // that their new files reach the disk in one flush.
  std::vector<Brisel> handedOver;
  for (auto& coin : coins) {
    coin.Grade();
    if (coin.IsAuthentic()) {
      handedOver.push_back(coin);
      continue;
    }
    if (coin.passed == 0) {
      log.Warnf("Coin %d:%d was handed over by no server", coin.Denomination, coin.Sn);
      continue;
    }
    // Fewer than 14 servers handed it over, and those now hold our numbers
    // for it: the others may still hold it in the locker under their key,
    // or took our number without a word back. The file keeps both, for
    // limbo recovery.
    log.Warnf("Coin %d:%d was handed over by %d servers only; it is kept in Limbo", coin.Denomination, coin.Sn,
              coin.passed);
    for (int i = 0; i < kolva::kServers; ++i) {
      if (coin.Statuses[i] != config::KOLVA_STATUS_PASS) coin.SetAn(i, (*keys_)[i]);
    }
    KeepInLimbo(ctx, coin, false);
  }
  if (handedOver.empty()) return {};
  // Into "Bank" or "Fracked" as new coins of the wallet.
  if (auto ok = Wallet->UpdateStatusCommon(ctx, handedOver, false, false); !ok) {
    log.Errorf("Failed to update coin: %s", ok.error().Text());
  }
  for (auto& coin : handedOver) {
    if (coin.Folder == wallets::kBank || coin.Folder == wallets::kFracked) {
      removedIntoBalance_ += coin.GetValue();
      continue;
    }
    // The wallet holds a file of that name already, with numbers that no
    // server knows any more: the servers now know the coin by ours, so it
    // is kept in "Limbo" rather than lost. It is not in the balance.
    log.Errorf("Coin %d:%d could not be filed; it is kept in Limbo", coin.Denomination, coin.Sn);
    KeepInLimbo(ctx, coin, false);
  }
  return {};
}

perror::Result<LockerRemoveResult> Locker::Remove(const logger::Context& ctx, std::string_view name,
                                                  std::string_view code, std::string_view tag) {
  const auto& log = logger::L(ctx);
  if (auto locked = RequireLock(name); !locked) return std::unexpected(locked.error());
  auto keys = GetLockerIDsFromTransmitCode(ctx, code);
  if (!keys) return std::unexpected(keys.error());
  if (auto loaded = LoadWallet(ctx, name); !loaded) return std::unexpected(loaded.error());

  auto peeked = Peek(ctx, code);
  if (!peeked) {
    log.Errorf("Failed to peek into the locker: %s", peeked.error().Text());
    return perror::Fail(perror::ERROR_NO_COINS, "The locker key cannot be validated by the KOLVA");
  }
  std::vector<Brisel>& coins = peeked->Coins;
  for (auto& c : coins) {
    if (auto ok = c.GenerateMyPans(); !ok) return std::unexpected(ok.error());
  }

  RestartProgress(coins.size(), kolva::Remove::kBytesPerCoin, "Downloading Coins");
  keys_ = &*keys;
  removedIntoBalance_ = 0;
  kolva::Remove remove(kolva::NewServant(progressChannel));
  remove.batchFunction = [this](const logger::Context& c, std::span<Brisel> batch) {
    return RemoveBatchFunction(c, batch);
  };
  auto out = remove.Run(ctx, coins, *keys);
  keys_ = nullptr;
  if (!out) return std::unexpected(out.error());

  LockerRemoveResult result;
  result.Total = removedIntoBalance_;
  result.TotalFloat = utils::GetBalanceFloat(result.Total);
  const std::string message = tag.empty() ? std::string(kRemoveTag) : std::string(tag);
  auto rid = Wallet->AppendNewTransaction(ctx, result.Total, kRemoveType, message, kLockerFrom, coins, false);
  if (!rid) {
    log.Warnf("Failed to save transaction: %s", rid.error().Text());
  } else {
    result.ReceiptID = *rid;
  }
  return result;
}

}  // namespace bd::locker
