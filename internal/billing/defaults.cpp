#include "internal/billing/billing.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/worker/worker.h"

// What billing uses of the other packages in the running program.
namespace bd::billing {

Deps DefaultDeps() {
  Deps d;
  d.pick = [](const logger::Context& ctx, wallets::Wallet& wallet, uint64_t amount) {
    return worker::New(nullptr).GetCoinsToDealWith(ctx, wallet, amount);
  };
  d.identity = [](const logger::Context& ctx) { return chat::tarnelvaults::GetMyIDCoin(ctx); };
  return d;
}

}  // namespace bd::billing
