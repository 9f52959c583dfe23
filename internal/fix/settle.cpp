#include "internal/fix/settle.h"

#include <algorithm>

#include "internal/flight/conversion.h"
#include "internal/flight/view.h"
#include "internal/kolva/find.h"
#include "internal/kolva/fix.h"
#include "internal/kolva/locker_remove.h"
#include "internal/kolva/pickup_coins.h"
#include "internal/kolva/pown.h"
#include "internal/kolva/store_sum.h"
#include "internal/kolva/switch_shard.h"
#include "internal/kolva/targets.h"

namespace bd::fix {

namespace {

using brisel::Brisel;
using flight::FlightView;
using flight::Send;

// The most rounds of plan and follow-up one settling makes: a follow-up is
// never sent twice in a row, and each kind goes at most once per stage.
constexpr int kRounds = 8;

// A coin as a command sends it: its copy, no status yet.
Brisel Probe(const Brisel& copy) {
  Brisel c = copy;
  c.Statuses = {};
  c.Grade();
  return c;
}

// The keys of a remove or store, per server, from the copies that go to it.
kolva::LockerKeys KeysOf(const std::vector<Brisel>& coins, const std::vector<kolva::ServerSet>& to, bool proposals) {
  kolva::LockerKeys keys{};
  for (int r = 0; r < kolva::kServers; ++r) {
    for (size_t k = 0; k < coins.size(); ++k) {
      if (!to[k][r]) continue;
      keys[r] = proposals ? coins[k].Pans[r] : coins[k].Ans[r];
      break;
    }
  }
  return keys;
}

// The fix of coins that 13 servers or more hold under their numbers, at the
// servers `to` of each: the tickets of all, then a fix at each server named,
// with its seed of the flight's record. A server asked whose fix never went
// (no tickets, no seed) is left in error.
void FixAtTheOthers(const logger::Context& ctx, const FlightView& view, std::vector<Brisel>& coins,
                    const std::vector<kolva::ServerSet>& to, const tasks::ProgressChannel& progress) {
  const auto& log = logger::L(ctx);
  kolva::GetTicket ticket(kolva::NewServant(progress));
  auto tickets = ticket.Run(ctx, coins);
  for (auto& c : coins) c.Statuses.fill(config::KOLVA_STATUS_ERROR);
  if (!tickets) {
    log.Warnf("The tickets of a fix of new coins: %s", tickets.error().Text());
    return;
  }
  if (view.flight.seeds.size() != static_cast<size_t>(kolva::kServers)) return;
  for (int r = 0; r < kolva::kServers; ++r) {
    std::vector<Brisel*> listed;
    for (size_t k = 0; k < coins.size(); ++k) {
      if (to[k][r]) listed.push_back(&coins[k]);
    }
    if (listed.empty()) continue;
    const std::string pg = brisel::NumberHex(view.flight.seeds[static_cast<size_t>(r)]);
    kolva::Fix fix(kolva::NewServant(progress));
    if (auto ok = fix.ProcessFix(ctx, r, listed, tickets->Tickets, pg); !ok) {
      log.Warnf("The fix of new coins on KOLVA%d: %s", r, ok.error().Text());
    }
  }
}

// After a pown that not every server passed: its fail is also the answer
// of a server whose number is no longer the coin's (a chat server took the
// coin), so a find of the copies says what each server holds, refused or
// taken. Where the find cannot start, or a server does not answer it, the
// pown's word stands (a fail of a paid coin is no answer).
void FindWhereNotPassed(const logger::Context& ctx, FlightView& view, const std::vector<size_t>& index,
                        const tasks::ProgressChannel& progress) {
  std::vector<size_t> at;
  std::vector<Brisel> probes;
  for (const size_t i : index) {
    const auto& c = view.coins[i];
    if (std::all_of(c.seen.begin(), c.seen.end(), [](flight::Seen s) { return s == flight::Seen::New; })) continue;
    at.push_back(i);
    probes.push_back(Probe(c.copy.coin));
  }
  if (probes.empty()) return;
  kolva::Find find(kolva::NewServant(progress));
  if (auto found = find.Run(ctx, probes); !found) {
    logger::L(ctx).Warnf("The coins of a pown not passed everywhere could not be looked for: %s",
                         found.error().Text());
    return;
  }
  for (size_t k = 0; k < at.size(); ++k) {
    auto& c = view.coins[at[k]];
    const flight::Sight found = flight::FromFind(c.copy.coin, probes[k]);
    brisel::StatusList told = c.told.value_or(brisel::StatusList{});
    for (int r = 0; r < kolva::kServers; ++r) {
      if (found[r] == flight::Seen::Silent) continue;
      c.seen[r] = found[r];
      told[r] = probes[k].Statuses[r];
    }
    c.told = told;
  }
}

// Sends the follow-up of a plan with the copies of `view` (read again after
// the plan was applied) and takes in what the servers said.
void FollowUp(const logger::Context& ctx, FlightView& view, const flight::FollowUp& f,
              const tasks::ProgressChannel& progress) {
  const auto& log = logger::L(ctx);
  view.lastSent = f.what;
  view.firstSend = false;
  if (f.what == Send::Switch) {
    std::vector<Brisel> legacy;
    for (const auto& c : view.coins) {
      if (c.coin.role == wallets::Role::Legacy && c.copy.Read()) legacy.push_back(c.copy.coin);
    }
    kolva::SwitchShard sw(kolva::NewServant(progress));
    kolva::StatusArray verdicts{};
    auto out = sw.Run(ctx, legacy, view.flight.session, &verdicts);
    view.switchVerdicts = verdicts;
    if (out) view.offer = out->SNs;
    else log.Warnf("The shard switch sent again: %s", out.error().Text());
    view.seeds = flight::FreshSeeds();
    view.asked = true;
    return;
  }
  std::vector<Brisel> coins;
  std::vector<kolva::ServerSet> to;
  std::vector<size_t> index;
  kolva::ServerSet all{};
  for (size_t k = 0; k < f.coins.size(); ++k) {
    const size_t i = f.coins[k];
    if (i >= view.coins.size() || !view.coins[i].copy.Read()) continue;
    coins.push_back(Probe(view.coins[i].copy.coin));
    to.push_back(f.to[k]);
    index.push_back(i);
    for (int r = 0; r < kolva::kServers; ++r) all[r] = all[r] || f.to[k][r];
  }
  if (coins.empty()) return;
  kolva::Servant servant = kolva::NewServant(progress);
  kolva::OnlyTo(servant, all);
  switch (f.what) {
    case Send::Remove: {
      kolva::Remove remove(std::move(servant));
      if (auto out = remove.Run(ctx, coins, KeysOf(coins, to, false)); !out) {
        log.Warnf("The remove sent again: %s", out.error().Text());
      }
      break;
    }
    case Send::Store: {
      kolva::StoreSum store(std::move(servant));
      if (auto out = store.Run(ctx, coins, KeysOf(coins, to, true)); !out) {
        log.Warnf("The store sent again: %s", out.error().Text());
      }
      break;
    }
    case Send::Pown: {
      kolva::Pown pown(std::move(servant));
      (void)pown.Run(ctx, coins);
      break;
    }
    case Send::Pickup: {
      if (view.flight.seeds.size() != static_cast<size_t>(kolva::kServers)) return;
      std::array<brisel::Number, kolva::kServers> seeds{};
      std::copy(view.flight.seeds.begin(), view.flight.seeds.end(), seeds.begin());
      kolva::PickupCoins pickup(std::move(servant));
      if (auto out = pickup.Run(ctx, view.flight.session, seeds, coins); !out) {
        log.Warnf("The pick-up sent again: %s", out.error().Text());
      }
      break;
    }
    case Send::Fix: FixAtTheOthers(ctx, view, coins, to, progress); break;
    default: return;
  }
  // A refused fix: the server holds the coin under neither number.
  const bool fixing = f.what == Send::Fix;
  for (size_t k = 0; k < coins.size(); ++k) {
    auto& c = view.coins[index[k]];
    brisel::StatusList statuses = coins[k].Statuses;
    // A server this coin was not sent to told nothing new of it.
    for (int r = 0; r < kolva::kServers; ++r) {
      if (!to[k][r]) statuses[r] = config::KOLVA_STATUS_UNTRIED;
    }
    const flight::Sight before = c.seen;
    c.seen = flight::FromAnswers(fixing ? wallets::Role::Renumbered : c.coin.role, statuses, &before);
    brisel::StatusList told = c.told.value_or(brisel::StatusList{});
    for (int r = 0; r < kolva::kServers; ++r) {
      if (to[k][r]) told[r] = statuses[r];
    }
    c.told = told;
  }
  if (f.what == Send::Pown) FindWhereNotPassed(ctx, view, index, progress);
  view.asked = true;
}

}  // namespace

Settled SettleFlight(const logger::Context& ctx, const wallets::Wallet& wallet, FlightView view,
                     tasks::ProgressChannel progress, const BeforeApply& beforeApply) {
  Settled out;
  out.filed.resize(view.coins.size());
  for (int round = 0; round < kRounds; ++round) {
    const flight::Plan plan = flight::Decide(view);
    if (beforeApply && !beforeApply(view, plan)) {
      out.view = view;
      out.applied.ends.assign(view.coins.size(), flight::End::Waits);
      out.applied.files.resize(view.coins.size());
      out.applied.waits = "the owner of the flight could not record what its plan decides";
      break;
    }
    flight::Applied applied = flight::Apply(ctx, wallet, view, plan);
    if (out.filed.size() < view.coins.size()) out.filed.resize(view.coins.size());
    for (size_t i = 0; i < applied.files.size() && i < out.filed.size(); ++i) {
      if (!applied.files[i].Folder.empty() && applied.files[i].Folder != wallets::kLimbo) {
        out.filed[i] = applied.files[i];
      }
    }
    out.view = view;
    out.applied = std::move(applied);
    if (!out.applied.whole || view.record.empty() || plan.endRecord) break;
    if (!plan.nextStage && plan.followUp.what == Send::None) break;
    auto next = flight::ReadFlight(ctx, wallet, view.record);
    if (!next) break;
    next->keepRecord = view.keepRecord;
    if (plan.nextStage) {
      // A new stage: what the servers said of the stage before tells
      // nothing of its coins.
      view = std::move(*next);
      continue;
    }
    // The same coins: what the servers said stays, until the follow-up
    // tells more.
    for (size_t i = 0; i < next->coins.size() && i < view.coins.size(); ++i) {
      if (next->coins[i].coin == view.coins[i].coin) {
        next->coins[i].seen = view.coins[i].seen;
        next->coins[i].told = view.coins[i].told;
      }
    }
    next->asked = view.asked;
    next->payment = view.payment;
    next->booked = view.booked;
    next->codeLeft = view.codeLeft;
    next->switchVerdicts = view.switchVerdicts;
    next->offer = view.offer;
    next->seeds = view.seeds;
    FollowUp(ctx, *next, plan.followUp, progress);
    view = std::move(*next);
  }
  return out;
}

perror::Result<> FindFor(const logger::Context& ctx, std::vector<FlightView*> views, tasks::ProgressChannel progress) {
  struct At {
    FlightView* view;
    size_t index;
    Brisel sent;
  };
  std::vector<At> at;
  std::vector<Brisel> probes;
  for (FlightView* v : views) {
    for (size_t i = 0; i < v->coins.size(); ++i) {
      const auto& c = v->coins[i];
      if (c.coin.role == wallets::Role::Legacy) continue;
      Brisel sent;
      if (c.copy.Read()) {
        sent = Probe(c.copy.coin);
      } else if (c.own.Read()) {
        // The wallet's own file stands in for a copy that does not read.
        sent = Probe(c.own.coin);
        sent.Pans = sent.Ans;
      } else {
        continue;
      }
      at.push_back({v, i, sent});
      probes.push_back(std::move(sent));
    }
  }
  // Asked again even when nothing is looked for: a flight's follow-up (a
  // conversion's switch) goes to them as well.
  (void)kolva::ReechoExcluded(ctx);
  if (probes.empty()) {
    for (FlightView* v : views) v->asked = true;
    return {};
  }
  kolva::Find find(kolva::NewServant(std::move(progress)));
  if (auto found = find.Run(ctx, probes); !found) return perror::Fail(found.error());
  for (size_t k = 0; k < at.size(); ++k) {
    auto& c = at[k].view->coins[at[k].index];
    c.seen = flight::FromFind(at[k].sent, probes[k]);
    c.told = probes[k].Statuses;
  }
  for (FlightView* v : views) v->asked = true;
  return {};
}

}  // namespace bd::fix
