#include "internal/fix/fix.h"

#include <array>

#include "internal/config/config.h"
#include "internal/kolva/locker_keys.h"
#include "internal/kolva/locker_remove.h"
#include "internal/wallets/fate.h"
#include "internal/wallets/in_flight.h"
#include "internal/wallets/settle_flight.h"

// The recovery of a store under a transmit code that the wallet made and
// no caller received: nobody but the flight's record knows the way into
// the locker, so whatever may lie there is taken back out under fresh
// numbers of the wallet's own, and nothing is booked as stored.
//
// Each copy tells its stage by its numbers: a copy of the store proposes
// the locker keys; once the take-back is under way, its copy holds the
// keys as its numbers and the fresh ones as its proposals (the wallet's
// own file of the coin is out of the balance by then). A kill between any
// two steps leaves one of the two, and the next recovery goes on from it.
namespace bd::fix {

namespace {

using brisel::Brisel;

bool AreKeys(const brisel::NumberList& numbers, const kolva::LockerKeys& keys) {
  for (size_t r = 0; r < keys.size(); ++r) {
    if (numbers[r] != keys[r]) return false;
  }
  return true;
}

// The servers that pass the coin under the number it holds there and not
// under its proposal.
int HeldUnproposed(const Brisel& coin) {
  int n = 0;
  for (size_t r = 0; r < coin.Statuses.size(); ++r) {
    n += coin.Statuses[r] == config::KOLVA_STATUS_PASS && coin.Ans[r] != coin.Pans[r];
  }
  return n;
}

int HeldByNoOne(const Brisel& coin) {
  int n = 0;
  for (const auto v : coin.Statuses) n += v == config::KOLVA_STATUS_FAIL;
  return n;
}

int HeldProposed(const Brisel& coin) {
  int n = 0;
  for (size_t r = 0; r < coin.Statuses.size(); ++r) {
    n += coin.Statuses[r] == config::KOLVA_STATUS_PASS && coin.Ans[r] == coin.Pans[r];
  }
  return n;
}

}  // namespace

wallets::FlightSettled FixLost::TakeBack(const logger::Context& ctx, const wallets::FlightRecord& record,
                                         std::span<Brisel> found) {
  const auto& log = logger::L(ctx);
  wallets::FlightSettled out;
  auto keys = kolva::GetLockerIDsFromTransmitCode(ctx, record.code);
  if (!keys) {
    for (const auto& c : found) out.awaiting += c.GetValue();
    return out;
  }
  // Settled as any store: 14 servers hold it under the wallet's own numbers
  // (never stored), or under none of the numbers the wallet knows (whoever
  // received the code took it out).
  std::vector<Brisel> decided;
  std::vector<Brisel> sending;   // what the locker may hold, to be taken out
  // Per coin sent, the servers that the find showed holding its fresh
  // number already: they refuse the remove, having handed the coin over.
  std::vector<std::array<bool, kolva::kServers>> handedOver;
  // Out of the locker: filed by its grade, a server still holding its
  // key failed, so that the fix gives it a fresh number there.
  auto file = [&](Brisel& coin, const brisel::NumberList& before) {
    wallets::FailLockerKeys(coin);
    const int64_t change = wallets::SettleFound(ctx, *Wallet, coin, &before);
    out.balanceChange += change;
    if (change > 0) out.recovered += static_cast<uint64_t>(change);
  };
  for (auto& coin : found) {
    const auto read = held_.find({coin.Denomination, coin.Sn});
    if (read == held_.end()) continue;
    if (HeldByNoOne(coin) >= config::MIN_PASSED_NUM_TO_BE_AUTHENTIC) {
      decided.push_back(coin);
      continue;
    }
    if (AreKeys(coin.Pans, *keys)) {
      // The store's copy.
      if (HeldUnproposed(coin) >= config::MIN_PASSED_NUM_TO_BE_AUTHENTIC) {
        decided.push_back(coin);
        continue;
      }
      // The locker may hold it: the wallet's own file leaves the balance,
      // then the copy turns into the take-back's, the keys its numbers and
      // fresh ones its proposals, before anything is sent.
      if (!wallets::SendOwnFileAway(ctx, *Wallet, coin)) {
        out.awaiting += coin.GetValue();
        continue;
      }
      Brisel back = coin;
      for (int r = 0; r < kolva::kServers; ++r) back.SetAn(r, (*keys)[r]);
      if (auto ok = back.GenerateMyPans(); !ok) {
        out.awaiting += coin.GetValue();
        continue;
      }
      back.Statuses = {};
      back.Grade();
      back.SetPownStringFromDetectStatus();
      if (auto ok = Wallet->UpdateCoins(ctx, std::span<const Brisel>(&back, 1)); !ok) {
        log.Errorf("Coin %d:%d of a store stays in Limbo: %s", coin.Denomination, coin.Sn, ok.error().Text());
        out.awaiting += coin.GetValue();
        continue;
      }
      back.OrigFilename = back.GetIntName();
      sending.push_back(std::move(back));
      handedOver.push_back({});
    } else if (AreKeys(read->second, *keys)) {
      // The take-back's copy: out of the locker once 14 servers hold the
      // wallet's fresh numbers; sent again otherwise.
      if (HeldProposed(coin) >= config::MIN_PASSED_NUM_TO_BE_AUTHENTIC) {
        file(coin, read->second);
        continue;
      }
      Brisel again = coin;
      again.SetAns(read->second);
      again.Statuses = {};
      std::array<bool, kolva::kServers> held{};
      for (int r = 0; r < kolva::kServers; ++r) {
        held[r] = coin.Statuses[r] == config::KOLVA_STATUS_PASS && coin.Ans[r] == coin.Pans[r];
      }
      sending.push_back(std::move(again));
      handedOver.push_back(held);
    } else {
      out.awaiting += coin.GetValue();
    }
  }
  if (!decided.empty()) {
    wallets::FlightRecord store{wallets::FlightOp::LockerStore, {}, {}};
    for (const auto& c : decided) store.coins.push_back({c.Denomination, c.Sn, wallets::Role::Stored, -1});
    const auto settled = wallets::SettleFlight(ctx, *Wallet, store, decided, held_);
    out.balanceChange += settled.balanceChange;
    out.recovered += settled.recovered;
    out.awaiting += settled.awaiting;
    out.stored += settled.stored;
  }
  if (sending.empty()) return out;
  log.Infof("Taking %d coins of a store under the wallet's own code back out of the locker", sending.size());
  kolva::Remove remove(kolva::NewServant(progressChannel));
  if (auto removed = remove.Run(ctx, sending, *keys); !removed) {
    log.Warnf("The take-back of a store: %s", removed.error().Text());
  }
  brisel::NumberList sentWith;
  for (int r = 0; r < kolva::kServers; ++r) sentWith.Set(r, (*keys)[r]);
  for (size_t k = 0; k < sending.size(); ++k) {
    Brisel& coin = sending[k];
    for (int r = 0; r < kolva::kServers; ++r) {
      if (!handedOver[k][r]) continue;
      coin.SetAn(r, coin.Pans[r]);
      coin.SetDetectStatus(r, config::KOLVA_STATUS_PASS);
    }
    coin.Grade();
    if (wallets::FateOf(coin.Statuses) == wallets::Fate::Taken) {
      file(coin, sentWith);
    } else {
      out.awaiting += coin.GetValue();
    }
  }
  return out;
}

}  // namespace bd::fix
