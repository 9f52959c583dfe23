#include <set>

#include "internal/config/config.h"
#include "internal/fix/fix.h"
#include "internal/kolva/fix.h"
#include "internal/utils/utils.h"
#include "internal/flight/landing.h"
#include "internal/flight/take_off.h"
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
  // Only when a flight waits: the answer is otherwise as it always was.
  if (!FlightsWaiting.empty()) j["flights_waiting"] = FlightsWaiting;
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
    result.FlightsWaiting = recovered->Waiting;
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

  auto tickets = UpdateTickets(ctx, coins);
  if (!tickets) return perror::Fail(tickets.error());

  // What each server held of the coins before the fix, as the tickets
  // tell: what a server not asked, or not reached, still holds.
  std::vector<flight::Sight> before;
  std::vector<brisel::StatusList> ticketStatuses;
  for (const auto* c : coins) {
    ticketStatuses.push_back(c->Statuses);
    flight::Sight s{};
    for (int r = 0; r < kolva::kServers; ++r) {
      s[r] = c->Statuses[r] == config::KOLVA_STATUS_PASS   ? flight::Seen::Old
             : c->Statuses[r] == config::KOLVA_STATUS_FAIL ? flight::Seen::Neither
                                                           : flight::Seen::Silent;
    }
    before.push_back(s);
  }

  // Each coin is in flight before a fix request leaves: its copy in
  // "Limbo" proposes, for every server asked, the number that server
  // takes when it passes the coin.
  flight::Boarding boarding;
  boarding.record.op = wallets::FlightOp::Fix;
  const std::vector<brisel::Brisel> copies = InFlight(batch, coins, seeds);
  for (size_t k = 0; k < coins.size(); ++k) boarding.Add(copies[k], wallets::Role::Renumbered, coins[k]);
  auto flight = flight::TakeOff(ctx, *Wallet, std::move(boarding));
  if (!flight) return perror::Fail(flight.error());

  // A server's status from here on is what its fix request said; one not
  // asked keeps what it held.
  for (auto* c : coins) c->Statuses.fill(config::KOLVA_STATUS_UNTRIED);
  for (const auto& [server, listed] : batch.CoinsPerKolva) {
    if (auto ok = FixOnKolva(ctx, server, listed, *tickets, seeds[server]); !ok) {
      log.Errorf("Failed to fix coins on KOLVA%d: %s", server, ok.error().Text());
    }
  }

  std::vector<brisel::StatusList> statuses;
  for (const auto* c : coins) statuses.push_back(c->Statuses);
  flight::FlightView view = flight::LandingView(*flight, statuses, flight::Send::None);
  for (size_t k = 0; k < view.coins.size() && k < coins.size(); ++k) {
    view.coins[k].seen = flight::FromAnswers(wallets::Role::Renumbered, statuses[k], &before[k]);
    // A server not asked for the fix answered the ticket.
    brisel::StatusList told = statuses[k];
    for (int r = 0; r < kolva::kServers; ++r) {
      if (told[r] == config::KOLVA_STATUS_UNTRIED) told[r] = ticketStatuses[k][r];
    }
    view.coins[k].told = told;
  }
  const flight::Applied landed = flight::Land(ctx, *Wallet, view);

  FixResult out;
  for (size_t k = 0; k < coins.size(); ++k) {
    brisel::Brisel* c = coins[k];
    const bool stands = k < landed.ends.size() && landed.ends[k] != flight::End::Waits;
    if (!landed.files[k].Folder.empty()) {
      // The coin as filed: where a later look finds it.
      c->Ans = landed.files[k].Ans;
      c->Statuses = landed.files[k].Statuses;
      c->Folder = landed.files[k].Folder;
      c->OrigFilename = landed.files[k].OrigFilename;
    }
    c->Grade();
    if (stands && c->GetGradeStatus() == config::COIN_STATUS_AUTHENTIC) {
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

}  // namespace bd::fix
