#include "internal/billing/billing.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/kolva/find.h"
#include "internal/kolva/pown.h"
#include "internal/worker/worker.h"

// What billing uses of the other packages in the running program.
namespace bd::billing {

Deps DefaultDeps() {
  Deps d;
  d.pick = [](const logger::Context& ctx, wallets::Wallet& wallet, uint64_t amount) {
    return worker::New(nullptr).GetCoinsToDealWith(ctx, wallet, amount);
  };
  d.identity = [](const logger::Context& ctx) { return chat::tarnelvaults::GetMyIDCoin(ctx); };
  d.pown = [](const logger::Context& ctx, std::span<brisel::Brisel> coins) -> perror::Result<> {
    kolva::Pown pown(kolva::NewServant(nullptr));
    // It never fails, and its sums say what the coins' statuses say: every
    // server's answer, or none, is on each coin, which the caller reads.
    (void)pown.Run(ctx, coins);
    return {};
  };
  d.find = [](const logger::Context& ctx, std::span<brisel::Brisel> coins) -> perror::Result<> {
    kolva::Find find(kolva::NewServant(nullptr));
    if (auto out = find.Run(ctx, coins); !out) return perror::Fail(out.error());
    return {};
  };
  return d;
}

}  // namespace bd::billing
