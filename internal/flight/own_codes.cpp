#include "internal/flight/own_codes.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

void ReleaseOwnCode(const Ctx& ctx, const wallets::Wallet& wallet, const std::string& record) {
  auto seen = Take(wallet.Name, record);
  if (!seen) return;
  auto view = ReadFlight(ctx, wallet, record);
  if (!view) return;  // settled meanwhile
  for (size_t i = 0; i < view->coins.size() && i < seen->size(); ++i) view->coins[i].seen = (*seen)[i];
  view->asked = true;
  view->lastSent = Send::Store;
  view->firstSend = true;
  view->codeLeft = true;
  view->holdForCaller = false;
  const Plan plan = Decide(*view);
  const Applied applied = Apply(ctx, wallet, *view, plan);
  if (!applied.whole || !applied.waits.empty()) {
    logger::L(ctx).Warnf("A locker store awaits limbo recovery: %s", applied.waits);
  }
}

void ReleaseOwnCodes(std::string wallet, std::vector<std::string> records, bool delivered) {
  if (!delivered) {
    for (const auto& r : records) (void)Take(wallet, r);
    return;
  }
  auto& h = Registry();
  {
    std::lock_guard lock(h.mu);
    ++h.running;
  }
  std::thread([wallet = std::move(wallet), records = std::move(records)] {
    const logger::Context ctx;
    {
      const auto lock = wallets::LockWallet(wallet);
      auto loaded = wallets::Load(ctx, wallet, false);
      if (loaded) {
        for (const auto& r : records) ReleaseOwnCode(ctx, *loaded, r);
      } else {
        logger::L(ctx).Warnf("The stores of wallet %s wait for the recovery: %s", wallet, loaded.error().Text());
      }
    }
    auto& held = Registry();
    std::lock_guard lock(held.mu);
    if (--held.running == 0) held.idle.notify_all();
  }).detach();
}

void WaitForReleases() {
  auto& h = Registry();
  std::unique_lock lock(h.mu);
  h.idle.wait(lock, [&] { return h.running == 0; });
}

}  // namespace bd::flight
