#include <set>

#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "internal/kolva/fix.h"
#include "internal/utils/utils.h"
#include "internal/wallets/in_flight.h"

namespace bd::fix {

nlohmann::ordered_json FixResult::Json() const {
  nlohmann::ordered_json j;
  j["total_fracked"] = TotalFracked;
  j["total_fixed"] = TotalFixed;
  j["total_errors"] = TotalErrors;
  j["total_skipped"] = TotalSkipped;
  j["total_limbo_recovered"] = TotalLimboRecovered;
  j["total_limbo"] = TotalLimbo;
  return j;
}

Fixer::Fixer(tasks::ProgressChannel channel, tasks::TaskPtr task)
    : progressChannel(std::move(channel)), Task(std::move(task)) {}

perror::Result<FixResult> Fixer::Fix(const logger::Context& ctx, std::string_view name) {
  const auto& log = logger::L(ctx);
  if (auto ok = wallets::RequireLocked(ctx, name, "the repair"); !ok) return perror::Fail(ok.error());
  FixResult result;
  FixLost lost(progressChannel, Task);
  if (auto recovered = lost.Run(ctx, name); recovered) {
    result.TotalLimboRecovered = recovered->TotalFixed;
    result.TotalLimbo = recovered->TotalLimbo;
  } else {
    log.Errorf("Failed to fix limbo: %s", recovered.error().Text());
  }

  auto loaded = wallets::Load(ctx, name, true);
  if (!loaded) {
    log.Errorf("Failed to load wallet: %s", loaded.error().Text());
    return perror::Fail(loaded.error());
  }
  Wallet = std::move(*loaded);
  // A coin whose flight the recovery left open is not repaired: its
  // numbers are what that flight's settling decides.
  wallets::SetAsideInFlight(ctx, *Wallet);

  // The batches point into the wallet's lists, which keep their size from
  // here on.
  std::vector<brisel::Brisel*> readable;
  for (auto& [denomination, coins] : Wallet->CoinsByDenomination) {
    for (auto& coin : coins) {
      if (coin.GetGradeStatus() != config::COIN_STATUS_FRACKED) continue;
      result.TotalFracked += coin.GetValue();
      if (auto ok = Wallet->ReadCoin(ctx, coin); !ok) {
        log.Errorf("Failed to read coin %d:%d: %s", coin.Denomination, coin.Sn, ok.error().Text());
        result.TotalSkipped += coin.GetValue();
        continue;
      }
      readable.push_back(&coin);
    }
  }

  const auto batches = MakeBatches(readable, static_cast<size_t>(config::MAX_NOTES_TO_SEND.load()));
  log.Debugf("Fixing %d fracked coins in %d batches", readable.size(), batches.size());
  for (const auto& batch : batches) {
    auto out = ProcessBatchFix(ctx, batch);
    if (!out) {
      log.Warnf("Failed to fix coins %s", out.error().Text());
      result.TotalErrors += CalcTotalBatch(batch);
      continue;
    }
    result.TotalErrors += out->TotalErrors;
    result.TotalFixed += out->TotalFixed;
  }
  return result;
}

perror::Result<FixResult> Fixer::ProcessBatchFix(const logger::Context& ctx, const FixBatch& batch) {
  const auto& log = logger::L(ctx);
  const auto coins = DistinctCoins(batch);
  if (coins.empty()) {
    log.Debugf("No more coins to fix");
    return FixResult{};
  }
  // Every seed of the batch is drawn before anything is sent: a random
  // source that fails mid-way must not leave tickets issued for requests
  // that never go out, nor a fix with a seed others could guess.
  std::map<int, std::string> seeds;
  for (const auto& [server, listed] : batch.CoinsPerKolva) {
    auto pg = utils::GenerateHex(16);
    if (!pg) {
      log.Errorf("Failed to make the seed of a fix: %s", pg.error().Text());
      return perror::Fail(pg.error());
    }
    seeds[server] = std::move(*pg);
  }

  wallets::HeldNumbers held;
  for (const auto* c : coins) held[{c->Denomination, c->Sn}] = c->Ans;

  auto tickets = UpdateTickets(ctx, coins);
  if (!tickets) return perror::Fail(tickets.error());

  // Each coin is in flight before a fix request leaves: its copy in
  // "Limbo" proposes, for every server asked, the number that server
  // takes when it passes the coin.
  auto flight = wallets::TakeOff(ctx, *Wallet, wallets::FlightOp::Fix, InFlight(batch, coins, seeds), {});
  if (!flight) return perror::Fail(flight.error());

  for (const auto& [server, listed] : batch.CoinsPerKolva) {
    if (auto ok = FixOnKolva(ctx, server, listed, *tickets, seeds[server]); !ok) {
      log.Errorf("Failed to fix coins on KOLVA%d: %s", server, ok.error().Text());
    }
  }

  for (auto* c : coins) c->Grade();
  unfiled_.clear();
  (void)BatchFunction(ctx, coins, held);
  std::vector<brisel::Brisel> answered;
  answered.reserve(coins.size());
  for (const auto* c : coins) answered.push_back(*c);
  (void)wallets::LandInPlace(ctx, *Wallet, *flight, answered, &unfiled_);
  // A coin whose copy awaits the limbo recovery is not known to be fixed.
  std::set<wallets::CoinKey> awaiting;
  for (const auto& copy : flight->freshCopies) awaiting.insert({copy.Denomination, copy.Sn});

  FixResult out;
  for (const auto* c : coins) {
    if (c->GetGradeStatus() == config::COIN_STATUS_AUTHENTIC && !awaiting.contains({c->Denomination, c->Sn})) {
      out.TotalFixed += c->GetValue();
    } else {
      out.TotalErrors += c->GetValue();
    }
  }
  return out;
}

perror::Result<kolva::TicketList> Fixer::UpdateTickets(const logger::Context& ctx,
                                                       std::span<brisel::Brisel* const> coins) {
  // The command reads contiguous records; the statuses it gives come back
  // into the wallet's own, so that they count in the coins' grades.
  std::vector<brisel::Brisel> work;
  work.reserve(coins.size());
  for (const auto* c : coins) work.push_back(*c);
  kolva::GetTicket command(kolva::NewServant(progressChannel));
  auto out = command.Run(ctx, work);
  for (size_t k = 0; k < coins.size(); ++k) coins[k]->Statuses = work[k].Statuses;
  if (!out) {
    logger::L(ctx).Errorf("Failed to get tickets: %s", out.error().Text());
    return perror::Fail(out.error());
  }
  return out->Tickets;
}

perror::Result<> Fixer::FixOnKolva(const logger::Context& ctx, int kIdx, std::span<brisel::Brisel* const> coins,
                                   const kolva::TicketList& tickets, std::string_view pg) {
  kolva::Fix command(kolva::NewServant(progressChannel));
  if (auto ok = command.ProcessFix(ctx, kIdx, coins, tickets, pg); !ok) {
    logger::L(ctx).Errorf("Failed to fix coins: %s", ok.error().Text());
    return ok;
  }
  return {};
}

perror::Result<> Fixer::BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel* const> coins,
                                      const wallets::HeldNumbers& held) {
  for (auto* c : coins) {
    auto it = held.find({c->Denomination, c->Sn});
    if (!wallets::FileOne(ctx, *Wallet, *c, true, it == held.end() ? nullptr : &it->second)) {
      unfiled_.insert({c->Denomination, c->Sn});
    }
  }
  return {};
}

}  // namespace bd::fix
