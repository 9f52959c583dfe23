#include "internal/billing/take_back.h"

#include <algorithm>
#include <map>

#include "internal/wallets/fate.h"
#include "internal/wallets/in_flight.h"

namespace bd::billing {

namespace cfg = bd::config;

namespace {

using brisel::Brisel;

// What the servers' answers to a pown say of a coin: its proposals taken
// (back in the wallet), refused by a quorum (the servers no longer hold the
// numbers sent: the chat server took it), or not known. Only a server that
// answered tells what it holds: one that was not asked may hold the numbers
// sent still, for the chat server to take.
enum class Outcome { Back, Paid, Unknown };

Outcome AfterPown(Brisel& c) {
  c.Grade();
  if (wallets::FateOf(c.Statuses) == wallets::Fate::Taken) return Outcome::Back;
  const auto refused = std::count(c.Statuses.begin(), c.Statuses.end(), cfg::KOLVA_STATUS_FAIL);
  return refused >= cfg::MIN_PASSED_NUM_TO_BE_AUTHENTIC ? Outcome::Paid : Outcome::Unknown;
}

// What a find of an earlier take-back's copy says, server by server: the
// proposals held, the numbers sent held, neither, or no answer.
struct Held {
  int proposals = 0;
  int sent = 0;
  int neither = 0;
  int unknown = 0;
};

Held HeldAfterFind(const Brisel& c) {
  Held h;
  for (size_t i = 0; i < brisel::NumberList::size(); ++i) {
    switch (c.Statuses[i]) {
      // The find adopts the proposal where the server holds it.
      case cfg::KOLVA_STATUS_PASS: (c.Ans[i] == c.Pans[i] ? h.proposals : h.sent)++; break;
      case cfg::KOLVA_STATUS_FAIL: ++h.neither; break;
      default: ++h.unknown; break;
    }
  }
  return h;
}

void RemoveFile(const logger::Context& ctx, const wallets::Wallet& wallet, const Brisel& c, const char* what) {
  if (auto ok = wallet.RemoveCoin(ctx, c); !ok) {
    logger::L(ctx).Warnf("The %s of coin %d:%d stays in %s: %s", what, c.Denomination, c.Sn, c.Folder,
                         ok.error().Text());
  }
}

}  // namespace

bool HoldsProposals(const Brisel& coin) {
  const brisel::NumberList none;
  return coin.Pans != none && coin.Pans != coin.Ans;
}

TakenBack TakeBack(const logger::Context& ctx, const wallets::Wallet& wallet, const Deps& deps,
                   std::span<const Brisel> sent, std::span<const Brisel> proposed) {
  const auto& log = logger::L(ctx);
  TakenBack out;
  std::map<wallets::CoinKey, Brisel> asSent;
  for (const auto& c : sent) asSent.emplace(wallets::CoinKey{c.Denomination, c.Sn}, c);

  // An earlier take-back may have reached servers: the find tells which
  // numbers each one holds before anything is proposed again.
  std::vector<Brisel> copies(proposed.begin(), proposed.end());
  for (auto& c : copies) c.Statuses.fill(cfg::KOLVA_STATUS_UNTRIED);
  if (!copies.empty()) {
    if (auto ok = deps.find(ctx, copies); !ok) log.Errorf("Failed to find the coins taken back: %s", ok.error().Text());
  }
  for (auto& copy : copies) {
    const wallets::CoinKey key{copy.Denomination, copy.Sn};
    const auto original = asSent.find(key);
    const Held h = HeldAfterFind(copy);
    if (h.proposals >= cfg::MIN_PASSED_NUM_TO_BE_AUTHENTIC) {
      // Ours: the servers that hold other numbers fail it, for the fix.
      for (size_t i = 0; i < brisel::NumberList::size(); ++i) {
        const bool held = copy.Statuses[i] == cfg::KOLVA_STATUS_PASS && copy.Ans[i] == copy.Pans[i];
        copy.Statuses[i] = held ? cfg::KOLVA_STATUS_PASS : cfg::KOLVA_STATUS_FAIL;
      }
      copy.Grade();
      copy.SetPownStringFromDetectStatus();
      std::span<Brisel> one(&copy, 1);
      if (auto ok = wallet.UpdateStatusCommon(ctx, one, true, false); !ok || copy.Folder == wallets::kLimbo) {
        log.Errorf("A coin taken back stays in Limbo: %s", ok ? "not filed" : ok.error().Text());
        ++out.waiting;
        if (original != asSent.end()) asSent.erase(original);
        continue;
      }
      out.returned.push_back(copy);
      if (original != asSent.end()) {
        RemoveFile(ctx, wallet, original->second, "file as sent");
        asSent.erase(original);
      }
      continue;
    }
    if (h.proposals == 0 && h.unknown == 0) {
      // No proposal took: the copy is void. A coin that no server holds
      // under the numbers sent either was taken by the chat server.
      RemoveFile(ctx, wallet, copy, "void copy");
      if (h.sent == 0 && original != asSent.end()) {
        out.paid.push_back(original->second);
        asSent.erase(original);
      }
      continue;
    }
    ++out.waiting;
    if (original != asSent.end()) asSent.erase(original);
  }

  // A fresh take-back of every coin as it was sent.
  std::vector<Brisel> originals;
  std::vector<Brisel> fresh;
  for (auto& [key, c] : asSent) {
    Brisel f = c;
    if (auto ok = f.GenerateMyPans(); !ok) {
      log.Errorf("No proposals for coin %d:%d: %s", c.Denomination, c.Sn, ok.error().Text());
      ++out.waiting;
      continue;
    }
    fresh.push_back(std::move(f));
    originals.push_back(c);
  }
  if (fresh.empty()) return out;
  auto flight = wallets::TakeOff(ctx, wallet, wallets::FlightOp::ChatPay, fresh, {});
  if (!flight) {
    out.waiting += fresh.size();
    return out;
  }
  // Statuses only from this pown's answers, never from the files.
  std::vector<Brisel> answered = flight->freshCopies;
  for (auto& c : answered) c.Statuses.fill(cfg::KOLVA_STATUS_UNTRIED);
  if (auto ok = deps.pown(ctx, answered); !ok) log.Errorf("Failed to take the coins back: %s", ok.error().Text());
  // Outcomes first: the landing files what it can.
  std::vector<Outcome> outcomes;
  for (auto& c : answered) outcomes.push_back(AfterPown(c));
  // Its sums are in the coins: each one it could not file keeps its folder
  // "Limbo", which counts as waiting below.
  (void)wallets::Land(ctx, wallet, *flight, answered);
  for (size_t i = 0; i < answered.size(); ++i) {
    switch (outcomes[i]) {
      case Outcome::Back:
        if (answered[i].Folder == wallets::kLimbo) {
          ++out.waiting;  // not filed: its copy is the coin
          break;
        }
        out.returned.push_back(answered[i]);
        RemoveFile(ctx, wallet, originals[i], "file as sent");
        break;
      case Outcome::Paid: out.paid.push_back(originals[i]); break;
      case Outcome::Unknown: ++out.waiting; break;
    }
  }
  log.Infof("Coins of a payment without answer: %d taken back, %d paid, %d unknown", out.returned.size(),
            out.paid.size(), out.waiting);
  return out;
}

}  // namespace bd::billing
