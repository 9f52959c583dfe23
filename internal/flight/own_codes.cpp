/*
 * Keeps in this process's memory what the servers said of stores whose caller has not read the
 * result, then settles or forgets them. HoldOwnCode files the answers under wallet and record, and
 * Take removes them for one release, which decides, books and applies. ReleaseOwnCodes does this
 * on a detached thread, CallerHold on the caller's own. One mutex guards the map and the thread
 * count, and is not held during the disk work.
 */
#include "internal/flight/own_codes.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/flight/view.h"
#include "internal/logger/logger.h"
#include "internal/wallets/lock.h"

namespace bd::flight {

namespace {

struct Held {
  std::mutex mu;
  std::condition_variable idle;
  std::map<std::pair<std::string, std::string>, std::vector<Sight>, std::less<>> flights;
  int running = 0;
};

Held& Registry() {
  static auto* held = new Held;  // never destroyed: releases may end after exit begins
  return *held;
}

// Lookup and erasure share one lock, so of two callers with the same key only one gets the
// answers.
std::optional<std::vector<Sight>> Take(std::string_view wallet, std::string_view record) {
  auto& h = Registry();
  std::lock_guard lock(h.mu);
  auto it = h.flights.find(std::pair<std::string, std::string>(wallet, record));
  if (it == h.flights.end()) return std::nullopt;
  auto seen = std::move(it->second);
  h.flights.erase(it);
  return seen;
}

}  // namespace

void HoldOwnCode(std::string_view wallet, std::string_view record, std::vector<Sight> seen) {
  auto& h = Registry();
  std::lock_guard lock(h.mu);
  h.flights[{std::string(wallet), std::string(record)}] = std::move(seen);
}

bool OwnCodeHeld(std::string_view wallet, std::string_view record) {
  auto& h = Registry();
  std::lock_guard lock(h.mu);
  return h.flights.contains(std::pair<std::string, std::string>(wallet, record));
}

void ReleaseOwnCode(const Ctx& ctx, wallets::Wallet& wallet, const std::vector<std::string>& records,
                    const BookStored& book) {
  const auto& log = logger::L(ctx);
  struct Ready {
    FlightView view;
    Plan plan;
  };
  std::vector<Ready> ready;
  std::vector<Brisel> stored;
  for (const auto& record : records) {
    auto seen = Take(wallet.Name, record);
    if (!seen) continue;
    auto view = ReadFlight(ctx, wallet, record);
    if (!view) continue;  // settled meanwhile
    // Sights are matched to coins by position; a coin beyond the shorter list keeps what
    // ReadFlight gave it.
    for (size_t i = 0; i < view->coins.size() && i < seen->size(); ++i) view->coins[i].seen = (*seen)[i];
    view->asked = true;
    // Decide is told that the answers come from the store's own request and that the code is out,
    // so the copies need no longer be held back.
    view->lastSent = Send::Store;
    view->firstSend = true;
    view->codeLeft = true;
    view->holdForCaller = false;
    Plan plan = Decide(*view);
    for (size_t i = 0; i < plan.ends.size() && i < view->coins.size(); ++i) {
      const CoinView& c = view->coins[i];
      // The wallet's own file is booked where it reads, else the copy stands in.
      if (plan.ends[i] == End::Stored) stored.push_back(c.own.Read() ? c.own.coin : c.copy.coin);
    }
    ready.push_back({std::move(*view), std::move(plan)});
  }
  // With no flight left `book` is not called; with flights but no stored coin it gets an empty
  // list.
  if (ready.empty()) return;
  // Booked first: a kill before the steps leaves the records with the
  // code, and the recovery takes back what the log then booked as stored.
  if (book && !book(ctx, wallet, stored)) {
    // Take has already dropped these flights from the registry, so OwnCodeHeld no longer keeps the
    // recovery away from them.
    log.Warnf("A locker store awaits limbo recovery: it could not be booked");
    return;
  }
  for (const auto& r : ready) {
    const Applied applied = Apply(ctx, wallet, r.view, r.plan);
    if (!applied.whole || !applied.waits.empty()) {
      log.Warnf("A locker store awaits limbo recovery: %s", applied.waits);
    }
  }
}

void ReleaseOwnCodes(std::string wallet, std::vector<std::string> records, bool delivered, BookStored book) {
  if (!delivered) {
    for (const auto& r : records) (void)Take(wallet, r);
    return;
  }
  auto& h = Registry();
  {
    std::lock_guard lock(h.mu);
    // Counted before the thread starts, so a WaitForReleases called right after this function
    // cannot find zero and return early.
    ++h.running;
  }
  std::thread([wallet = std::move(wallet), records = std::move(records), book = std::move(book)] {
    const logger::Context ctx;
    {
      // The inner scope frees the wallet's lock before the count goes down, so whoever waits for
      // the releases does not find it still held by one.
      const auto lock = wallets::LockWallet(wallet);
      auto loaded = wallets::Load(ctx, wallet, false);
      if (loaded) {
        ReleaseOwnCode(ctx, *loaded, records, book);
      } else {
        logger::L(ctx).Warnf("The stores of wallet %s wait for the recovery: %s", wallet, loaded.error().Text());
      }
    }
    auto& held = Registry();
    std::lock_guard lock(held.mu);
    if (--held.running == 0) held.idle.notify_all();
  }).detach();
}

CallerHold& CallerHold::operator=(CallerHold&& other) noexcept {
  if (this == &other) return *this;
  Forget();
  wallet_ = std::move(other.wallet_);
  // The source is left with no records, so its destructor does not forget flights that now belong
  // here.
  records_ = std::exchange(other.records_, {});
  book_ = std::move(other.book_);
  return *this;
}

void CallerHold::Hold(std::string wallet, std::vector<std::string> records, BookStored book) {
  Forget();
  wallet_ = std::move(wallet);
  records_ = std::move(records);
  book_ = std::move(book);
}

void CallerHold::Release(const Ctx& ctx, wallets::Wallet& wallet) {
  if (records_.empty()) return;
  // Emptied before the work starts, so a second Release or the destructor finds nothing to do.
  const std::vector<std::string> records = std::exchange(records_, {});
  ReleaseOwnCode(ctx, wallet, records, book_);
}

void CallerHold::Forget() {
  for (const auto& r : std::exchange(records_, {})) (void)Take(wallet_, r);
}

void WaitForReleases() {
  auto& h = Registry();
  std::unique_lock lock(h.mu);
  // The condition returns at once when no release runs, and covers spurious wake-ups.
  h.idle.wait(lock, [&] { return h.running == 0; });
}

}  // namespace bd::flight
