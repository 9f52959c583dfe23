/*
 * Matches coins by denomination and serial number, taken from the file names in Limbo alone, and
 * changes only the index in memory, moving no file.
 */
#include "internal/wallets/in_flight.h"

#include <set>

#include "internal/files/files.h"

namespace bd::wallets {

namespace {

bool InBalance(const Brisel& c) { return c.Folder == kBank || c.Folder == kFracked; }

}  // namespace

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
    // Without the folder test, an indexed coin that itself lies in Limbo would match its own file
    // and be dropped too.
    std::erase_if(coins, [&](const Brisel& c) { return InBalance(c) && inFlight.contains({c.Denomination, c.Sn}); });
    const size_t gone = before - coins.size();
    if (gone == 0) continue;
    // Keeps the count in step with the list: 5 coins with 2 in flight give gone = 2, so the count
    // falls by 2.
    wallet.Denominations[code] -= static_cast<int64_t>(gone);
    aside += gone;
  }
  if (aside > 0) log.Infof("%d coins of wallet %s await limbo recovery and are not picked", aside, wallet.Name);
  return aside;
}

}  // namespace bd::wallets
