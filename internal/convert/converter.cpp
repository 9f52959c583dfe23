#include "internal/convert/converter.h"

#include <string>
#include <utility>
#include <vector>

#include "internal/config/config.h"
#include "internal/convert/needs.h"
#include "internal/kolva/pickup_coins.h"
#include "internal/kolva/sn_votes.h"
#include "internal/kolva/switch_shard.h"
#include "internal/wallets/lock.h"
#include "internal/worker/worker.h"

namespace bd::convert {

namespace {

constexpr uint64_t kUnitsPerCoin = 100000000;

perror::Error TooMany(int64_t limit) {
  return perror::New(perror::ERROR_TOO_MANY_COINS,
                     "Too many coins. We can only convert " + std::to_string(limit) + " notes at a time");
}

// A server may hold the coin: it took the request, whatever came back.
bool ReachedAServer(const brisel::Brisel& coin) {
  for (const config::Verdict st : coin.Statuses) {
    if (st != config::KOLVA_STATUS_UNTRIED) return true;
  }
  return false;
}

// The value of the legacy coins in whole coins, or why they cannot be
// converted.
perror::Result<uint64_t> LegacyValue(const logger::Context& ctx, std::span<const brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  if (coins.empty()) return perror::Fail(perror::ERROR_NO_COINS, "No coins requested for conversion");
  if (coins.size() > static_cast<size_t>(config::MAX_NOTES_TO_CONVERT)) {
    return perror::Fail(TooMany(config::MAX_NOTES_TO_CONVERT));
  }
  const uint8_t shard = coins.front().SplitNumber;
  for (const auto& c : coins) {
    if (c.SplitNumber != shard) return perror::Fail(perror::ERROR_NO_COINS, "All coins must have the same shard ID");
  }
  // A current coin's denomination byte is a denomination code, not a face
  // value: valuing it as one would mint coins out of nothing or lose them.
  if (!IsLegacyShard(shard)) {
    log.Errorf("Coins of shard %d are current coins", shard);
    return perror::Fail(perror::ERROR_CONVERT, "Only coins of a legacy shard can be converted");
  }
  const uint64_t total = LegacyTotal(coins);
  log.Debugf("Converting %d coins of shard %d worth %d coins", coins.size(), shard, total);
  if (total >= static_cast<uint64_t>(config::MAX_BRISELS_TO_CONVERT)) {
    return perror::Fail(TooMany(config::MAX_BRISELS_TO_CONVERT));
  }
  return total;
}

// The new coins that make `total` whole coins, taken from the offer by the
// digits of the total: smallest denomination first, each offered list in
// its ascending order. ERROR_NOT_ENOUGH_COINS when the offer cannot make it.
perror::Result<std::vector<brisel::Brisel>> Collect(const logger::Context& ctx, uint64_t total,
                                                    const kolva::SnLists& offered) {
  const auto& log = logger::L(ctx);
  Needs needs = NeedsOf(total);
  const uint64_t wanted = total * kUnitsPerCoin;
  uint64_t collected = 0;
  std::vector<brisel::Brisel> fresh;
  for (size_t d = 0; d < kolva::kDenominationCount; ++d) {
    const uint8_t code = config::AllDenominations[d];
    if (code >= kNeededDenominations) {
      if (!offered[d].empty()) log.Warnf("Skipping unknwon denomination %d", code);
      continue;
    }
    NeedItem& need = needs[code];
    if (need.Done) continue;
    for (uint32_t sn : offered[d]) {
      fresh.push_back(brisel::NewFromData(config::COIN_ID, code, sn, ""));
      ++need.Collected;
      collected += fresh.back().GetValue();
      if (collected >= wanted) return fresh;
      if (need.Collected >= need.Count) break;
    }
  }
  log.Errorf("The offer cannot make %d coins: %d units collected", total, collected);
  return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "Failed to pick the required amount of coins");
}

}  // namespace

nlohmann::ordered_json ConvertResponse::Json() const {
  nlohmann::ordered_json coins = nlohmann::ordered_json::array();
  for (const auto& c : Coins) coins.push_back(c.Json());
  nlohmann::ordered_json j;
  j["coins"] = std::move(coins);
  return j;
}

perror::Result<> ConvertResponse::RequireAllSaved() const {
  if (NotSaved.empty()) return {};
  std::vector<std::string> lost;
  for (const auto& c : NotSaved) lost.push_back(std::to_string(c.Denomination) + ":" + std::to_string(c.Sn));
  const std::string message = "Failed to save " + std::to_string(lost.size()) + " of " +
                              std::to_string(lost.size() + Coins.size()) + " new coins";
  return perror::Fail(perror::NewWithDetails(perror::ERROR_SAVE_COIN, message, std::move(lost)));
}

Converter New(tasks::ProgressChannel progressChannel) {
  Converter c;
  c.progressChannel = std::move(progressChannel);
  return c;
}

perror::Result<> Converter::Save(const logger::Context& ctx, brisel::Brisel& coin) const {
  coin.SetPownStringFromDetectStatus();
  const std::string folder = wallets::Wallet::GetTargetDir(coin);
  auto ok =
      folder == wallets::kLimbo ? Wallet->SaveCoinWithPans(ctx, coin, folder) : Wallet->SaveCoin(ctx, coin, folder);
  if (!ok) return ok;
  coin.SetFolder(folder);
  return {};
}

perror::Error Converter::KeepInLimbo(const logger::Context& ctx, std::span<brisel::Brisel> fresh,
                                     const perror::Error& failure) const {
  const auto& log = logger::L(ctx);
  int kept = 0;
  for (auto& c : fresh) {
    if (!ReachedAServer(c)) continue;
    c.SetPownStringFromDetectStatus();
    if (auto ok = Wallet->SaveCoinWithPans(ctx, c, wallets::kLimbo); !ok) {
      log.Errorf("Failed to keep coin %x:%d in Limbo: %s", c.Denomination, c.Sn, ok.error().Text());
      continue;
    }
    ++kept;
  }
  if (kept == 0) return failure;
  const perror::ProgramError e = failure.AsCoded();
  log.Warnf("Kept %d new coins in Limbo", kept);
  return perror::NewWithDetails(e.Code, e.Message, {std::to_string(kept) + " new coins were kept in Limbo"});
}

ConvertResponse Converter::SaveAll(const logger::Context& ctx, std::vector<brisel::Brisel> fresh) const {
  const auto& log = logger::L(ctx);
  ConvertResponse out;
  out.TotalCoins = brisel::GetTotalAmount(fresh);
  for (auto& c : fresh) {
    if (auto ok = Save(ctx, c); !ok) {
      log.Errorf("Failed to save coin %x:%d %s", c.Denomination, c.Sn, ok.error().Text());
      out.NotSaved.push_back(std::move(c));
      continue;
    }
    if (c.IsAuthentic()) out.TotalConverted += c.GetValue();
    out.Coins.push_back(std::move(c));
  }
  log.Debugf("Converted %d units of %d asked for, %d coins not saved", out.TotalConverted, out.TotalCoins,
             out.NotSaved.size());
  return out;
}

perror::Result<ConvertResponse> Converter::Convert(const logger::Context& ctx, std::string_view name,
                                                   std::span<const brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  if (!wallets::HeldByThisThread(name)) {
    log.Errorf("Wallet %s is not locked for the conversion", name);
    return perror::Fail(perror::ERROR_INTERNAL, "The wallet is not locked for the conversion");
  }
  auto wallet = wallets::Load(ctx, name, true);
  if (!wallet) {
    log.Errorf("Failed to load wallet: %s", wallet.error().Text());
    return perror::Fail(wallet.error());
  }
  Wallet = std::move(*wallet);

  auto total = LegacyValue(ctx, coins);
  if (!total) return perror::Fail(total.error());
  if (auto ok = worker::CheckKOLVA(ctx); !ok) return perror::Fail(ok.error());

  auto offer = kolva::NewSwitchShard(progressChannel).Run(ctx, coins);
  if (!offer) {
    log.Errorf("Failed to get available sns: %s", offer.error().Text());
    return perror::Fail(offer.error());
  }
  auto fresh = Collect(ctx, *total, offer->SNs);
  if (!fresh) return perror::Fail(fresh.error());

  auto picked = kolva::NewPickupCoins(progressChannel).Run(ctx, offer->SessionID, *fresh);
  if (!picked) {
    log.Errorf("Failed to create coins: %s", picked.error().Text());
    return perror::Fail(KeepInLimbo(ctx, *fresh, picked.error()));
  }
  return SaveAll(ctx, std::move(*fresh));
}

}  // namespace bd::convert
