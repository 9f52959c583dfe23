#include "internal/wallets/in_flight.h"

#include <fmt/format.h>

#include <set>

#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/utils/utils.h"
#include "internal/wallets/fate.h"
#include "internal/wallets/refile.h"

namespace bd::wallets {

namespace {

// The fate of a new coin from the command's answers, graded for filing.
Fate Graded(Brisel& coin) {
  coin.Grade();
  return FateOf(coin.Statuses);
}

// A copy as it goes into "Limbo": no server asked yet, a new file.
Brisel Unasked(Brisel c) {
  c.Statuses = {};
  c.Grade();
  c.SetPownStringFromDetectStatus();
  c.Folder.clear();
  c.OrigFilename.clear();
  return c;
}

bool InBalance(const Brisel& c) { return c.Folder == kBank || c.Folder == kFracked; }

}  // namespace

void RemoveCopies(const Ctx& ctx, const Wallet& wallet, std::span<const Brisel> copies) {
  for (const auto& c : copies) {
    if (c.Folder != kLimbo) continue;
    if (auto ok = wallet.RemoveCoin(ctx, c); !ok) {
      logger::L(ctx).Warnf("The copy of coin %d:%d stays in Limbo: %s", c.Denomination, c.Sn, ok.error().Text());
    }
  }
}

std::set<CoinKey> SendAway(const Ctx& ctx, const Wallet& wallet, std::vector<Brisel>& coins) {
  const auto& log = logger::L(ctx);
  std::set<CoinKey> stuck;
  if (coins.empty()) return stuck;
  if (auto ok = wallet.SetCoinsFolder(ctx, coins, kSent); ok) return stuck;
  else log.Errorf("Failed to move coins that left the wallet to Sent: %s", ok.error().Text());
  for (const auto& c : coins) {
    if (c.Folder == kSent) continue;
    if (auto removed = wallet.RemoveCoin(ctx, c); !removed) {
      log.Errorf("Coin %d:%d stays in %s: %s", c.Denomination, c.Sn, c.Folder, removed.error().Text());
      stuck.insert({c.Denomination, c.Sn});
    }
  }
  return stuck;
}

std::string Landing::Text() const {
  return fmt::format("{} of {} filed, {} awaits limbo recovery", utils::GetBalanceFloat(filed),
                     utils::GetBalanceFloat(filed + awaiting + refused), utils::GetBalanceFloat(awaiting));
}

Landing& Landing::operator+=(const Landing& other) {
  filed += other.filed;
  awaiting += other.awaiting;
  refused += other.refused;
  givenUpSent = givenUpSent || other.givenUpSent;
  return *this;
}

namespace {

// A settled flight's record goes; a chat payment's take-back has none of
// its own (TakeOff).
void EndFlight(const Ctx& ctx, const Wallet& wallet, const Flight& flight) {
  if (!flight.record.empty()) RemoveFlightRecord(ctx, wallet, flight.record);
}

}  // namespace

Role FreshRole(FlightOp op) {
  switch (op) {
    case FlightOp::LockerRemove: return Role::OutOfLocker;
    case FlightOp::LockerStore: return Role::Stored;
    case FlightOp::Fix: return Role::Renumbered;
    case FlightOp::ChatPay: return Role::PaidToChat;
    default: return Role::New;
  }
}

perror::Result<Flight> TakeOff(const Ctx& ctx, const Wallet& wallet, FlightOp op, std::span<const Brisel> fresh,
                               std::span<const Brisel> givenUp, std::string_view code) {
  Flight flight;
  flight.op = op;
  flight.ownCode = op == FlightOp::LockerStore && !code.empty();
  FlightRecord record{op, {}, flight.ownCode ? std::string(code) : std::string()};
  std::vector<Brisel> copies;
  copies.reserve(fresh.size() + givenUp.size());
  for (const auto& c : fresh) {
    copies.push_back(Unasked(c));
    record.coins.push_back({c.Denomination, c.Sn, FreshRole(op), -1});
  }
  for (const auto& c : givenUp) {
    Brisel copy = Unasked(c);
    copy.Pans = copy.Ans;
    copies.push_back(std::move(copy));
    record.coins.push_back({c.Denomination, c.Sn, Role::GivenUp, -1});
  }
  // The record first: copies without it are settled coin by coin, a
  // record without copies is dropped by the recovery. A chat payment's
  // take-back writes none: its coins are those of the payment, whose own
  // record, written before they left, names them and stays until the
  // billing ends the payment; a second record of the same coins would
  // take the same name, and one that the landing removed would hand the
  // coins as sent to the limbo recovery while the payment is open.
  perror::Result<std::string> name = std::string();
  if (op != FlightOp::ChatPay) name = WriteFlightRecord(ctx, wallet, record);
  if (!name) return perror::Fail(name.error());
  // One batch: every copy is written, then all are flushed at once, the
  // record's name with them.
  auto ok = wallet.UpdateStatusCommon(ctx, copies, false, false);
  bool whole = ok.has_value();
  for (const auto& c : copies) whole = whole && c.Folder == kLimbo;
  if (!whole) {
    RemoveCopies(ctx, wallet, copies);
    if (!name->empty()) RemoveFlightRecord(ctx, wallet, *name);
    logger::L(ctx).Errorf("Failed to put the coins of an exchange in flight: %s",
                          ok ? std::string("a copy was not written") : ok.error().Text());
    if (!ok) return perror::Fail(ok.error());
    return perror::Fail(perror::ERROR_SAVE_COIN, "Failed to put the coins of the exchange in Limbo");
  }
  flight.record = std::move(*name);
  flight.freshCopies.assign(copies.begin(), copies.begin() + static_cast<ptrdiff_t>(fresh.size()));
  flight.givenUpCopies.assign(copies.begin() + static_cast<ptrdiff_t>(fresh.size()), copies.end());
  flight.givenUp.assign(givenUp.begin(), givenUp.end());
  return flight;
}

namespace {

// A store: each coin on its own. Taken, it leaves the balance for "Sent"
// and its copy goes; refused, its copy goes and the coin stays for the
// caller to refile; unknown, it leaves the balance for "Sent" too (the
// code's holder may take it) and its copy stays: the recovery brings it
// back once 14 servers show it under the wallet's own numbers.
Landing LandStore(const Ctx& ctx, const Wallet& wallet, Flight& flight, std::span<Brisel> answered) {
  Landing out;
  std::vector<Brisel> taken;
  std::vector<Brisel> moving;
  std::vector<Brisel> settledCopies;
  for (size_t i = 0; i < answered.size() && i < flight.freshCopies.size(); ++i) {
    const Fate fate = Graded(answered[i]);
    const uint64_t value = answered[i].GetValue();
    if (fate == Fate::Unknown) {
      out.awaiting += value;
      moving.push_back(answered[i]);
      continue;
    }
    if (fate == Fate::Taken) taken.push_back(answered[i]);
    else out.refused += value;
    settledCopies.push_back(flight.freshCopies[i]);
  }
  moving.insert(moving.end(), taken.begin(), taken.end());
  const std::set<CoinKey> stuck = SendAway(ctx, wallet, moving);
  for (size_t k = 0; k < moving.size(); ++k) {
    for (auto& a : answered) {
      if (a.Denomination == moving[k].Denomination && a.Sn == moving[k].Sn) {
        a.Folder = moving[k].Folder;
        a.OrigFilename = moving[k].OrigFilename;
      }
    }
  }
  std::erase_if(settledCopies, [&](const Brisel& c) { return stuck.contains({c.Denomination, c.Sn}); });
  std::vector<Brisel> storedCopies;
  for (const auto& c : taken) {
    const CoinKey key{c.Denomination, c.Sn};
    if (stuck.contains(key)) {
      out.awaiting += c.GetValue();
      continue;
    }
    out.filed += c.GetValue();
    if (!flight.ownCode) continue;
    // Under the wallet's own code, a stored coin keeps its copy until the
    // caller has the code.
    std::erase_if(settledCopies, [&](const Brisel& k) {
      if (k.Denomination != key.first || k.Sn != key.second) return false;
      storedCopies.push_back(k);
      return true;
    });
  }
  RemoveCopies(ctx, wallet, settledCopies);
  if (flight.ownCode) {
    flight.freshCopies = std::move(storedCopies);
    return out;
  }
  if (out.Settled()) EndFlight(ctx, wallet, flight);
  if (!out.Settled()) logger::L(ctx).Warnf("A locker store awaits limbo recovery: %s", out.Text());
  return out;
}

}  // namespace

void ReleaseOwnCode(const Ctx& ctx, const Wallet& wallet, const Flight& flight, const Landing& landing) {
  RemoveCopies(ctx, wallet, flight.freshCopies);
  if (landing.Settled()) EndFlight(ctx, wallet, flight);
  if (!landing.Settled()) logger::L(ctx).Warnf("A locker store awaits limbo recovery: %s", landing.Text());
}

Landing Land(const Ctx& ctx, const Wallet& wallet, Flight& flight, std::span<Brisel> answered) {
  if (flight.op == FlightOp::LockerStore) return LandStore(ctx, wallet, flight, answered);
  const auto& log = logger::L(ctx);
  Landing out;
  std::vector<Fate> fates;
  bool allTaken = true;
  bool allRefused = true;
  for (auto& c : answered) {
    fates.push_back(Graded(c));
    allTaken = allTaken && fates.back() == Fate::Taken;
    allRefused = allRefused && fates.back() == Fate::Refused;
  }
  const bool exchange = !flight.givenUp.empty();

  // The new coins to file, from their copies in "Limbo".
  std::vector<Brisel> filing;
  std::vector<size_t> filingOf;
  for (size_t i = 0; i < answered.size(); ++i) {
    const Brisel& copy = flight.freshCopies[i];
    const uint64_t value = answered[i].GetValue();
    const Fate fate = exchange ? (allTaken ? Fate::Taken : allRefused ? Fate::Refused : Fate::Unknown) : fates[i];
    if (fate == Fate::Refused) {
      out.refused += value;
      RemoveCopies(ctx, wallet, std::span<const Brisel>(&copy, 1));
      continue;
    }
    Brisel c = answered[i];
    c.SetPownStringFromDetectStatus();
    c.Folder = copy.Folder;
    c.OrigFilename = copy.OrigFilename;
    if (fate == Fate::Unknown) {
      // The copy stays as it was sent: its own numbers and its proposals
      // are what the recovery judges each server's answer by.
      out.awaiting += value;
      continue;
    }
    filing.push_back(std::move(c));
    filingOf.push_back(i);
  }
  // Applied: the coins given up leave the balance before any new coin is
  // filed, so that a kill between two steps never counts both; their
  // copies stay until the new coins are filed. One that can be neither
  // moved nor removed is still counted: nothing is filed beside it, and
  // the recovery settles the exchange.
  std::set<CoinKey> stuck;
  std::vector<Brisel> sent = flight.givenUp;
  if (exchange && allTaken) {
    stuck = SendAway(ctx, wallet, sent);
    if (!stuck.empty()) {
      for (const auto& c : filing) out.awaiting += c.GetValue();
      filing.clear();
    }
  }
  if (!filing.empty()) {
    // Filed beside their copies, which go only once the filing stands.
    if (auto ok = wallet.UpdateStatusCommon(ctx, filing, false, false); !ok) {
      log.Errorf("Failed to file the new coins of an exchange: %s", ok.error().Text());
    }
    std::vector<Brisel> filedCopies;
    std::vector<Brisel> filed;
    uint64_t unfiled = 0;
    for (size_t k = 0; k < filing.size(); ++k) {
      Brisel& c = filing[k];
      if (c.Folder == kLimbo) {
        // The copy in "Limbo" is the coin until the recovery files it.
        unfiled += c.GetValue();
        continue;
      }
      // Filed under the name its statuses give.
      c.OrigFilename = c.GetIntName();
      filed.push_back(c);
      filedCopies.push_back(flight.freshCopies[filingOf[k]]);
    }
    if (exchange && unfiled > 0) {
      // An exchange lands whole or not at all: the new coins filed leave
      // again (their copies stay), so that the balance counts the coins
      // given up alone until the recovery settles the exchange.
      for (const auto& c : filed) {
        if (auto removed = wallet.RemoveCoin(ctx, c); !removed) {
          log.Errorf("Coin %d:%d stays in %s beside its copy: %s", c.Denomination, c.Sn, c.Folder,
                     removed.error().Text());
        }
      }
      // The coins given up count again, once no new coin does.
      for (size_t k = 0; k < sent.size(); ++k) {
        if (sent[k].Folder != kSent) continue;
        if (auto back = wallet.SetCoinsFolder(ctx, std::span<Brisel>(&sent[k], 1), flight.givenUp[k].Folder);
            !back) {
          log.Errorf("Coin %d:%d given up stays in Sent until the recovery: %s", sent[k].Denomination, sent[k].Sn,
                     back.error().Text());
        }
      }
      out.awaiting += unfiled + brisel::GetTotalAmount(filed);
    } else {
      for (size_t k = 0; k < filing.size(); ++k) {
        answered[filingOf[k]].Folder = filing[k].Folder;
        answered[filingOf[k]].OrigFilename = filing[k].OrigFilename;
      }
      RemoveCopies(ctx, wallet, filedCopies);
      out.awaiting += unfiled;
      out.filed += brisel::GetTotalAmount(filed);
    }
  }
  const bool landedWhole = out.awaiting == 0;

  if (exchange && allTaken && landedWhole) {
    // Every new coin is filed: the copies of the coins given up go.
    out.givenUpSent = true;
    RemoveCopies(ctx, wallet, flight.givenUpCopies);
  } else if (exchange && allRefused) {
    RemoveCopies(ctx, wallet, flight.givenUpCopies);
  }
  if (out.Settled()) EndFlight(ctx, wallet, flight);
  if (!out.Settled()) log.Warnf("An exchange awaits limbo recovery: %s", out.Text());
  return out;
}

Landing LandInPlace(const Ctx& ctx, const Wallet& wallet, Flight& flight, std::span<const Brisel> answered,
                    const std::set<CoinKey>* unfiled) {
  Landing out;
  std::vector<Brisel> known;
  std::vector<Brisel> kept;
  for (size_t i = 0; i < answered.size() && i < flight.freshCopies.size(); ++i) {
    Brisel& copy = flight.freshCopies[i];
    bool unknown = unfiled != nullptr && unfiled->contains({copy.Denomination, copy.Sn});
    for (size_t r = 0; r < brisel::NumberList::size(); ++r) {
      if (copy.Pans[r] == copy.Ans[r]) continue;  // not asked
      unknown |= Unanswered(answered[i].Statuses[r]);
    }
    if (unknown) {
      out.awaiting += copy.GetValue();
      kept.push_back(std::move(copy));
      continue;
    }
    out.filed += copy.GetValue();
    known.push_back(std::move(copy));
  }
  RemoveCopies(ctx, wallet, known);
  flight.freshCopies = std::move(kept);
  if (out.Settled()) EndFlight(ctx, wallet, flight);
  if (!out.Settled()) logger::L(ctx).Warnf("New numbers await limbo recovery: %s", out.Text());
  return out;
}

bool SendOwnFileAway(const Ctx& ctx, const Wallet& wallet, const Brisel& coin) {
  auto it = wallet.CoinsByDenomination.find(coin.Denomination);
  if (it == wallet.CoinsByDenomination.end()) return true;
  std::vector<Brisel> own;
  for (const auto& c : it->second) {
    if (c.Sn != coin.Sn || !InBalance(c)) continue;
    // The index may be older than the folders: a file already gone is no
    // file to move.
    if (Brisel read = c; wallet.ReadCoin(ctx, read)) own.push_back(c);
  }
  return SendAway(ctx, wallet, own).empty();
}

size_t SetAsideInFlight(const Ctx& ctx, Wallet& wallet) {
  const auto& log = logger::L(ctx);
  auto names = files::Current().List(wallet.Root() / kLimbo);
  if (!names) {
    log.Warnf("Failed to list Limbo of wallet %s: %s", wallet.Name, names.error().Text());
    return 0;
  }
  std::set<CoinKey> inFlight;
  for (const auto& name : *names) {
    if (auto fields = brisel::ParseIntName(name)) inFlight.insert({fields->Denomination, fields->Sn});
  }
  if (inFlight.empty()) return 0;
  size_t aside = 0;
  for (auto& [code, coins] : wallet.CoinsByDenomination) {
    const size_t before = coins.size();
    std::erase_if(coins, [&](const Brisel& c) { return InBalance(c) && inFlight.contains({c.Denomination, c.Sn}); });
    const size_t gone = before - coins.size();
    if (gone == 0) continue;
    wallet.Denominations[code] -= static_cast<int64_t>(gone);
    aside += gone;
  }
  if (aside > 0) log.Infof("%d coins of wallet %s await limbo recovery and are not picked", aside, wallet.Name);
  return aside;
}

int64_t SettleFound(const Ctx& ctx, const Wallet& wallet, Brisel& coin, const brisel::NumberList* before) {
  const auto& log = logger::L(ctx);
  // The same coin in "Bank" or "Fracked": the other side of a flight.
  std::vector<Brisel> others;
  if (auto it = wallet.CoinsByDenomination.find(coin.Denomination); it != wallet.CoinsByDenomination.end()) {
    for (const auto& c : it->second) {
      if (c.Sn != coin.Sn || (c.Folder != kBank && c.Folder != kFracked)) continue;
      Brisel other = c;
      if (wallet.ReadCoin(ctx, other)) others.push_back(std::move(other));
    }
  }
  const auto value = static_cast<int64_t>(coin.GetValue());
  if (others.empty()) {
    FileOne(ctx, wallet, coin, false, before);
    return InBalance(coin) ? value : 0;
  }
  const std::span<Brisel> one(&coin, 1);
  // Every file of the coin but the one at `kept` goes.
  auto removeStale = [&](size_t kept) {
    for (size_t k = 0; k < others.size(); ++k) {
      if (k == kept) continue;
      if (auto removed = wallet.RemoveCoin(ctx, others[k]); !removed) {
        log.Errorf("The old file of coin %d:%d stays: %s", coin.Denomination, coin.Sn, removed.error().Text());
      }
    }
  };
  if (coin.IsAuthentic()) {
    // A server that did not answer the find, or that it did not ask (one
    // the monitor excluded), told nothing: the number the wallet's file
    // holds there stays, never the copy's unadopted one over a number the
    // servers may hold.
    for (size_t r = 0; r < coin.Statuses.size(); ++r) {
      const config::Verdict v = coin.Statuses[r];
      if (Unanswered(v) || v == config::KOLVA_STATUS_UNTRIED) coin.SetAn(static_cast<int>(r), others.front().Ans[r]);
    }
    for (size_t k = 0; k < others.size(); ++k) {
      if (others[k].Ans != coin.Ans) continue;
      // The wallet holds the coin under these numbers already (a recovery
      // killed after writing it): what it left of the stale files goes,
      // then the copy.
      removeStale(k);
      RemoveCopies(ctx, wallet, one);
      return 0;
    }
    // The other file holds numbers the servers dropped: the recovered
    // coin takes its place.
    const std::string target = Wallet::GetTargetDir(coin);
    size_t replaced = others.size();
    for (size_t k = 0; k < others.size(); ++k) {
      if (wallet.CoinOrigPath(others[k]) == wallet.CoinPath(coin, target)) replaced = k;
    }
    // The recovered coin is written and flushed first, then the stale
    // files go, and its copy in "Limbo" last: a kill between any two steps
    // leaves the copy for the next recovery and never the coin twice
    // without it.
    const Brisel copy = coin;
    Brisel rewritten = coin;
    rewritten.OrigFilename.clear();  // its copy is not removed with the rewrite
    perror::Result<> ok = replaced < others.size() ? wallet.UpdateCoins(ctx, std::span<const Brisel>(&rewritten, 1))
                                                   : wallet.UpdateStatusCommon(ctx, one, false, false);
    if (!ok) {
      log.Errorf("Coin %d:%d stays in Limbo: %s", coin.Denomination, coin.Sn, ok.error().Text());
      return 0;
    }
    removeStale(replaced);
    RemoveCopies(ctx, wallet, std::span<const Brisel>(&copy, 1));
    coin.Folder = target;
    return 0;
  }
  if (coin.GetGradeStatus() == config::COIN_STATUS_COUNTERFEIT && before != nullptr) {
    for (auto& other : others) {
      if (other.Ans != *before) continue;
      // No server holds the numbers the copy and the coin share: the coin
      // was given up in an exchange that the servers applied.
      std::span<Brisel> given(&other, 1);
      if (auto ok = wallet.SetCoinsFolder(ctx, given, kSent); !ok) {
        log.Errorf("Coin %d:%d given up in an exchange stays in %s: %s", coin.Denomination, coin.Sn, other.Folder,
                   ok.error().Text());
        return 0;
      }
      RemoveCopies(ctx, wallet, one);
      return -value;
    }
  }
  FileOne(ctx, wallet, coin, false, before);
  return 0;
}

}  // namespace bd::wallets
