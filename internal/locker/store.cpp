#include <fmt/format.h>

#include "internal/config/config.h"
#include "internal/kolva/detect_sum.h"
#include "internal/kolva/store_sum.h"
#include "internal/locker/locker.h"
#include "internal/utils/utils.h"
#include "internal/fix/settle.h"
#include "internal/flight/own_codes.h"

namespace bd::locker {

namespace {

bool IsBad(const Brisel& coin) {
  const auto grade = coin.GetGradeStatus();
  return grade == config::COIN_STATUS_COUNTERFEIT || grade == config::COIN_STATUS_LIMBO;
}

}  // namespace

perror::Result<> Locker::DetectBatchFunction(const logger::Context& ctx, std::span<Brisel> coins) {
  if (coins.empty()) return {};
  if (!RecheckOneByOne(ctx, coins, coins.front().Statuses)) {
    // Nothing is known of the coins one by one: none is condemned, and
    // the store's own batches will tell.
    precheckFoundBad_ = true;
    return {};
  }
  for (auto& coin : coins) {
    precheckFoundBad_ |= IsBad(coin);
    FileByGrade(ctx, coin, true, true);
  }
  return {};
}

perror::Result<> Locker::PreCheck(const logger::Context& ctx, std::span<Brisel> coins) {
  const auto& log = logger::L(ctx);
  precheckFoundBad_ = false;
  kolva::DetectSum detect(kolva::NewServant(nullptr));
  detect.batchFunction = [this](const logger::Context& c, std::span<Brisel> batch) {
    return DetectBatchFunction(c, batch);
  };
  auto out = detect.Run(ctx, coins);
  if (!out) {
    log.Errorf("Failed to detect the coins: %s", out.error().Text());
    return perror::Fail(perror::ERROR_DETECT, "Failed to do detect");
  }
  if (out->TotalUnknown > 0 || precheckFoundBad_) {
    log.Warnf("The check before the store found coins that are not authentic");
    return perror::Fail(perror::ERROR_DETECT, "Failed to do detect");
  }
  return {};
}

perror::Result<> Locker::TakeOffStoreBatch(const logger::Context& ctx, std::span<Brisel> coins) {
  // A server that takes a coin into the locker holds its locker key as the
  // coin's number from then on: the copies propose the keys.
  flight::Boarding boarding;
  boarding.record.op = wallets::FlightOp::LockerStore;
  boarding.record.code = ownCode_;
  for (const auto& coin : coins) {
    Brisel copy = coin;
    for (int i = 0; i < kolva::kServers; ++i) copy.SetPan(i, (*keys_)[i]);
    boarding.Add(copy, wallets::Role::Stored, &coin);
  }
  return TakeOffBatch(ctx, std::move(boarding));
}

perror::Result<> Locker::BatchFunction(const logger::Context& ctx, std::span<Brisel> coins) {
  const auto& log = logger::L(ctx);
  if (!flight_) {
    log.Errorf("A batch of %d coins came back without being in flight", coins.size());
    return {};
  }
  std::vector<brisel::StatusList> statuses;
  for (const auto& coin : coins) statuses.push_back(coin.Statuses);
  flight::FlightView view = flight::LandingView(*flight_, statuses, flight::Send::Store);
  // Under the wallet's own code every copy stays until the caller has the
  // result that carries the code; under the caller's, the record stays
  // until the store is booked.
  view.holdForCaller = !ownCode_.empty();
  view.keepRecord = ownCode_.empty();
  fix::Settled settled = fix::SettleFlight(ctx, *Wallet, std::move(view), nullptr);
  const flight::Landing landed = flight::Summary(settled.view, settled.applied);
  storeAwaiting_ += landed.awaiting;
  Keep(settled);
  const std::string record = flight_->record;
  flight_.reset();
  // Held for the caller: the plan kept the flight open until the result
  // reaches it.
  if (!ownCode_.empty() && !settled.applied.waits.empty()) {
    std::vector<flight::Sight> seen;
    for (const auto& c : settled.view.coins) seen.push_back(c.seen);
    heldForCaller_.emplace_back(record, std::move(seen));
  }
  // Back in the balance: a store's refusal tells that a server did not
  // store the coin, not that it holds the coin's own number, which a check
  // coin by coin tells before the coin is refiled.
  std::vector<Brisel> back;
  for (size_t i = 0; i < settled.filed.size() && i < settled.applied.ends.size(); ++i) {
    if (settled.applied.ends[i] == flight::End::Entered && !settled.filed[i].Folder.empty()) {
      back.push_back(settled.filed[i]);
    }
  }
  if (back.empty()) return {};
  if (!RecheckOneByOne(ctx, back, statuses.front())) {
    log.Errorf("%d coins that were not stored stay where they are", back.size());
    return {};
  }
  for (auto& coin : back) FileByGrade(ctx, coin, true, false);
  return {};
}

void Locker::HoldForCaller(flight::BookStored book) {
  if (heldForCaller_.empty()) return;
  std::vector<std::string> records;
  for (auto& [record, seen] : heldForCaller_) {
    flight::HoldOwnCode(Wallet->Name, record, std::move(seen));
    records.push_back(record);
  }
  heldForCaller_.clear();
  if (!Task) {
    callerHold_.Hold(Wallet->Name, std::move(records), std::move(book));
    return;
  }
  Task->OnDelivered([wallet = Wallet->Name, records, book = std::move(book)](bool delivered) {
    flight::ReleaseOwnCodes(wallet, records, delivered, book);
  });
}

void Locker::ResultRead(const logger::Context& ctx) {
  if (Wallet) callerHold_.Release(ctx, *Wallet);
}

perror::Result<LockerStoreResult> Locker::StorePicked(const logger::Context& ctx, std::span<Brisel> coins,
                                                      const kolva::LockerKeys& keys, std::string_view tag) {
  const auto& log = logger::L(ctx);
  RestartProgress(coins.size(), kolva::StoreSum::kBytesPerCoin, "Storing Coins");
  keys_ = &keys;
  storeAwaiting_ = 0;
  notSent_ = 0;
  flight_.reset();
  heldForCaller_.clear();
  kept_.clear();
  kolva::StoreSum store(kolva::NewServant(progressChannel));
  store.beforeBatch = [this](const logger::Context& c, std::span<Brisel> batch) {
    return TakeOffStoreBatch(c, batch);
  };
  store.batchFunction = [this](const logger::Context& c, std::span<Brisel> batch) { return BatchFunction(c, batch); };
  auto out = store.Run(ctx, coins, keys);
  keys_ = nullptr;
  if (!out) {
    // No result with the code: every store under it is taken back by the
    // recovery.
    heldForCaller_.clear();
    return std::unexpected(out.error());
  }
  // Batches that could not be put in flight were not sent: not stored.
  out->TotalFailed += notSent_;

  LockerStoreResult result;
  const std::string message = tag.empty() ? std::string(kStoreTag) : std::string(tag);
  if (ownCode_.empty()) {
    auto rid = Wallet->AppendNewTransaction(ctx, out->TotalStored, kStoreType, message, kLockerFrom, coins, true);
    if (!rid) {
      // The flights' records stay: the recovery books what the store did.
      log.Warnf("Failed to save transaction: %s", rid.error().Text());
    } else {
      result.ReceiptID = *rid;
      EndKept(ctx);
    }
  } else if (!heldForCaller_.empty()) {
    // Under the wallet's own code nothing is booked before the caller has
    // the result that carries the code: the release books what was stored,
    // under the receipt the result names (none when no id could be drawn;
    // the release then draws its own).
    result.ReceiptID = utils::GenerateHex(16).value_or("");
    HoldForCaller([receipt = result.ReceiptID, message](const logger::Context& c, wallets::Wallet& wallet,
                                                         std::span<const Brisel> stored) {
      auto rid = wallet.AppendNewTransaction(c, brisel::GetTotalAmount(stored), kStoreType, message, kLockerFrom,
                                             stored, true, receipt);
      if (!rid) logger::L(c).Warnf("Failed to save transaction: %s", rid.error().Text());
      return rid.has_value();
    });
  }
  result.TotalStored = out->TotalStored;
  result.TotalFailed = out->TotalFailed;
  result.TotalAwaiting = storeAwaiting_;
  result.TotalStoredFloat = utils::GetBalanceFloat(result.TotalStored);
  result.TotalFailedFloat = utils::GetBalanceFloat(result.TotalFailed);
  result.TotalAwaitingFloat = utils::GetBalanceFloat(result.TotalAwaiting);
  if (result.TotalAwaiting > 0 || notSent_ > 0) {
    log.Warnf("The locker store awaits limbo recovery: %s of %s stored, %s awaits limbo recovery, %s not sent",
              fmt::format("{}", result.TotalStoredFloat),
              fmt::format("{}", utils::GetBalanceFloat(result.TotalStored + result.TotalFailed)),
              fmt::format("{}", result.TotalAwaitingFloat), fmt::format("{}", utils::GetBalanceFloat(notSent_)));
  }
  return result;
}

perror::Result<LockerStoreResult> Locker::DoStoreSum(const logger::Context& ctx, std::string_view name,
                                                     uint64_t amount, std::string_view tag,
                                                     std::string_view transmitCode, int iter) {
  if (auto loaded = LoadWallet(ctx, name); !loaded) return std::unexpected(loaded.error());
  if (Wallet->Balance < amount) {
    return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "Not enough coins in the Wallet");
  }
  if (auto read = Wallet->ReadAllCoinContents(ctx); !read) return std::unexpected(read.error());
  auto picked = GetCoinsToDealWith(ctx, *Wallet, amount);
  if (!picked) return std::unexpected(picked.error());
  if (picked->empty()) return perror::Fail(perror::ERROR_NO_COINS, "No coins were picked");

  std::string code(transmitCode);
  if (code.empty()) {
    auto made = GenerateTransmitCode(ctx);
    if (!made) return std::unexpected(made.error());
    code = std::move(*made);
    ownCode_ = code;
  }
  auto keys = GetLockerIDsFromTransmitCode(ctx, code);
  if (!keys) return perror::Fail(perror::ERROR_INVALID_REGEX, "Invalid transmit code");

  if (iter == 0) {
    if (auto checked = PreCheck(ctx, *picked); !checked) return std::unexpected(checked.error());
    return LockerStoreResult{};
  }
  auto stored = StorePicked(ctx, *picked, *keys, tag);
  if (!stored) return stored;
  stored->TransmitCode = std::move(code);
  return stored;
}

perror::Result<LockerStoreResult> Locker::StoreSum(const logger::Context& ctx, std::string_view name,
                                                   uint64_t amount, std::string_view tag,
                                                   std::string_view transmitCode) {
  if (auto locked = RequireLock(name); !locked) return std::unexpected(locked.error());
  // One code for both passes: the check needs none, the store the one it
  // returns.
  std::string code(transmitCode);
  ownCode_.clear();
  if (code.empty()) {
    auto made = GenerateTransmitCode(ctx);
    if (!made) return std::unexpected(made.error());
    code = std::move(*made);
    ownCode_ = code;
  }
  auto checked = DoStoreSum(ctx, name, amount, tag, code, 0);
  if (!checked) {
    if (checked.error().CodeOr(0) != perror::ERROR_DETECT) return checked;
    logger::L(ctx).Debug("Initial detect failed. Giving it another chance");
  }
  return DoStoreSum(ctx, name, amount, tag, code, 1);
}

}  // namespace bd::locker
