#include <fmt/format.h>

#include "internal/config/config.h"
#include "internal/kolva/locker_peek.h"
#include "internal/kolva/locker_remove.h"
#include "internal/locker/locker.h"
#include "internal/utils/utils.h"
#include "internal/fix/settle.h"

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
  if (!flight_) {
    log.Errorf("A batch of %d coins came back without being in flight", coins.size());
    return {};
  }
  for (auto& coin : coins) {
    coin.Grade();
    if (coin.passed == 0) log.Warnf("Coin %d:%d was handed over by no server", coin.Denomination, coin.Sn);
  }
  // Handed over by 14 servers or more: filed by grade as a new coin of the
  // wallet; refused by every server: its copy goes; split with every server
  // answering: asked for again at the servers that did not hand it over;
  // any other coin (a server that did not answer may have taken our
  // number) keeps its copy in "Limbo", with the locker keys as its numbers
  // and ours as its proposals, for the limbo recovery.
  std::vector<brisel::StatusList> statuses;
  for (const auto& coin : coins) statuses.push_back(coin.Statuses);
  flight::FlightView view = flight::LandingView(*flight_, statuses, flight::Send::Remove);
  // The record stays until the remove is booked.
  view.keepRecord = true;
  fix::Settled settled = fix::SettleFlight(ctx, *Wallet, std::move(view), nullptr);
  removed_ += flight::Summary(settled.view, settled.applied);
  Keep(settled);
  flight_.reset();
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
    // Until a server hands a coin over, it knows the coin by its locker key.
    for (int i = 0; i < kolva::kServers; ++i) c.SetAn(i, (*keys)[i]);
  }

  RestartProgress(coins.size(), kolva::Remove::kBytesPerCoin, "Downloading Coins");
  removed_ = {};
  notSent_ = 0;
  flight_.reset();
  kept_.clear();
  kolva::Remove remove(kolva::NewServant(progressChannel));
  // The coins are on disk with the numbers they will be sent with before
  // the request leaves: a server that takes them holds our numbers only.
  remove.beforeBatch = [this](const logger::Context& c, std::span<Brisel> batch) {
    flight::Boarding boarding;
    boarding.record.op = wallets::FlightOp::LockerRemove;
    for (const auto& coin : batch) boarding.Add(coin, wallets::Role::OutOfLocker);
    return TakeOffBatch(c, std::move(boarding));
  };
  remove.batchFunction = [this](const logger::Context& c, std::span<Brisel> batch) {
    return RemoveBatchFunction(c, batch);
  };
  auto out = remove.Run(ctx, coins, *keys);
  const bool whole = removed_.Settled() && notSent_ == 0;
  // Nothing entered the wallet and nothing awaits: the command's error
  // (too few servers, or every coin refused) is the whole story.
  if (!out && whole && removed_.filed == 0) {
    EndKept(ctx);
    return std::unexpected(out.error());
  }

  LockerRemoveResult result;
  result.Total = removed_.filed;
  result.TotalFloat = utils::GetBalanceFloat(result.Total);
  if (out || result.Total > 0) {
    const std::string message = tag.empty() ? std::string(kRemoveTag) : std::string(tag);
    auto rid = Wallet->AppendNewTransaction(ctx, result.Total, kRemoveType, message, kLockerFrom, coins, false);
    if (!rid) {
      // The flights' records stay: the recovery books what came in.
      log.Warnf("Failed to save transaction: %s", rid.error().Text());
    } else {
      result.ReceiptID = *rid;
      EndKept(ctx);
    }
  } else {
    EndKept(ctx);  // nothing entered: nothing to book
  }
  result.TotalAwaiting = removed_.awaiting;
  result.TotalAwaitingFloat = utils::GetBalanceFloat(result.TotalAwaiting);
  if (whole) return result;

  // Part of the locker awaits the limbo recovery, or was never sent: the
  // caller learns how much came in and how much did not.
  std::string message = "The locker remove awaits limbo recovery: " + removed_.Text();
  if (notSent_ > 0) {
    message += fmt::format(", {} stays in the locker (not sent)", utils::GetBalanceFloat(notSent_));
  }
  log.Warnf("%s", message);
  // Coins entered the wallet: the remove completes with what it did.
  if (result.Total > 0) return result;
  log.Errorf("No coin of the locker entered the wallet");
  const int64_t code_ = out ? perror::ERROR_SAVE_COIN : out.error().CodeOr(perror::ERROR_INTERNAL);
  return perror::Fail(code_, message);
}

}  // namespace bd::locker
