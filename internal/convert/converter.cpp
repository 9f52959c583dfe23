#include "internal/convert/converter.h"

#include <string>
#include <utility>
#include <vector>

#include "internal/config/config.h"
#include "internal/fix/settle.h"
#include "internal/flight/conversion.h"
#include "internal/flight/take_off.h"
#include "internal/kolva/switch_shard.h"
#include "internal/utils/utils.h"
#include "internal/wallets/lock.h"
#include "internal/worker/worker.h"

namespace bd::convert {

namespace {

perror::Error TooMany(int64_t limit) {
  return perror::New(perror::ERROR_TOO_MANY_COINS,
                     "Too many coins. We can only convert " + std::to_string(limit) + " notes at a time");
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
  if (!flight::IsLegacyShard(shard)) {
    log.Errorf("Coins of shard %d are current coins", shard);
    return perror::Fail(perror::ERROR_CONVERT, "Only coins of a legacy shard can be converted");
  }
  const uint64_t total = flight::LegacyTotal(coins);
  log.Debugf("Converting %d coins of shard %d worth %d coins", coins.size(), shard, total);
  if (total >= static_cast<uint64_t>(config::MAX_BRISELS_TO_CONVERT)) {
    return perror::Fail(TooMany(config::MAX_BRISELS_TO_CONVERT));
  }
  return total;
}

}  // namespace

nlohmann::ordered_json ConvertResponse::Json() const {
  nlohmann::ordered_json coins = nlohmann::ordered_json::array();
  for (const auto& c : Coins) coins.push_back(c.Json());
  nlohmann::ordered_json j;
  j["coins"] = std::move(coins);
  return j;
}

Converter New(tasks::ProgressChannel progressChannel) {
  Converter c;
  c.progressChannel = std::move(progressChannel);
  return c;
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

  // The conversion is a flight from here on: its session and the legacy
  // coins are on disk before the switch leaves, the new coins and the
  // seeds of their numbers before the pick-up does.
  auto session = utils::GenerateRandomBytes(4);
  if (!session) return perror::Fail(session.error());
  flight::Boarding boarding;
  boarding.record.op = wallets::FlightOp::Convert;
  boarding.record.session = *session;
  boarding.legacy.assign(coins.begin(), coins.end());
  auto flight = flight::TakeOff(ctx, *Wallet, std::move(boarding));
  if (!flight) return perror::Fail(flight.error());

  kolva::StatusArray verdicts{};
  auto offer = kolva::NewSwitchShard(progressChannel).Run(ctx, coins, *session, &verdicts);
  if (!offer) log.Errorf("Failed to get available sns: %s", offer.error().Text());
  flight::FlightView view = flight::LandingView(*flight, {}, flight::Send::Switch);
  view.switchVerdicts = verdicts;
  if (offer) view.offer = offer->SNs;
  view.seeds = flight::FreshSeeds();
  const fix::Settled settled = fix::SettleFlight(ctx, *Wallet, std::move(view), progressChannel);

  ConvertResponse out;
  bool stayed = true;
  bool anyNew = false;
  for (size_t i = 0; i < settled.view.coins.size(); ++i) {
    const auto& c = settled.view.coins[i];
    const flight::End end = i < settled.applied.ends.size() ? settled.applied.ends[i] : flight::End::Waits;
    if (c.coin.role == wallets::Role::Legacy) {
      stayed = stayed && end == flight::End::Stayed;
      continue;
    }
    anyNew = true;
    out.TotalCoins += c.Value();
    if (end != flight::End::Entered || i >= settled.filed.size() || settled.filed[i].Folder.empty()) continue;
    brisel::Brisel coin = settled.filed[i];
    coin.Grade();
    if (coin.IsAuthentic()) out.TotalConverted += coin.GetValue();
    out.Coins.push_back(std::move(coin));
  }
  // Refused by the servers at once: the legacy coins never left.
  if (stayed && !offer) return perror::Fail(offer.error());
  // Taken, but the offer could not make their value: the flight ended
  // there (one that waits for an offer never seen is no such end).
  if (settled.applied.whole && settled.applied.waits.empty() && !anyNew && !stayed) {
    log.Errorf("The offer of the shard switch does not make %d coins", *total);
    return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS, "Failed to pick the required amount of coins");
  }
  if (settled.applied.whole && settled.applied.waits.empty()) {
    log.Debugf("Converted %d units of %d asked for", out.TotalConverted, out.TotalCoins);
    return out;
  }
  // What waits is on disk: the recovery finishes it.
  const std::string message = "The conversion awaits limbo recovery: " + settled.applied.waits;
  log.Warnf("%s", message);
  std::vector<std::string> waiting;
  for (size_t i = 0; i < settled.view.coins.size() && i < settled.applied.ends.size(); ++i) {
    const auto& c = settled.view.coins[i].coin;
    if (c.role == wallets::Role::New && settled.applied.ends[i] == flight::End::Waits) {
      waiting.push_back(std::to_string(c.Denomination) + ":" + std::to_string(c.Sn));
    }
  }
  const int64_t code = settled.applied.stepFailed ? perror::ERROR_SAVE_COIN
                       : offer                    ? perror::ERROR_KOLVA_QUORUM
                                                  : offer.error().CodeOr(perror::ERROR_KOLVA_QUORUM);
  return perror::Fail(perror::NewWithDetails(code, message, std::move(waiting)));
}

}  // namespace bd::convert
