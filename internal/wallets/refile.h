#pragma once

#include <map>
#include <span>
#include <string_view>

#include "internal/brisel/brisel.h"
#include "internal/wallets/wallet.h"

// Refiling coins one at a time after the servers graded them, as the
// repair, the limbo recovery and the health check do: one coin that cannot
// be filed never keeps the others back, and a coin whose numbers the
// servers changed is never left on disk with the numbers they dropped.
namespace bd::wallets {

// What a coin's file held before the servers were asked, by coin.
using HeldNumbers = std::map<CoinKey, brisel::NumberList>;

// The numbers of each coin, to hand to FileOne after the servers answered.
HeldNumbers NumbersOf(std::span<const Brisel> coins);

// Files the coin by its grade (UpdateStatusCommon with needRemove, and
// keepLimbo as given). A coin whose name its target already holds is not
// moved (logged at debug level); any other failure is logged. Never fails;
// returns false when the coin's new numbers (see `before`) did not reach
// its file.
//
// With `before` (the numbers its file held), a coin whose numbers differ
// from those is always written back: a limbo-bound coin goes into "Limbo"
// with its proposed numbers even with keepLimbo, and a coin whose own file
// already bears its new name is rewritten in place.
bool FileOne(const Ctx& ctx, const Wallet& wallet, Brisel& coin, bool keepLimbo,
             const brisel::NumberList* before = nullptr);

// ERROR_INTERNAL "The wallet is not locked for <what>" unless this thread
// holds the wallet's lock: what an operation that refiles coins requires.
perror::Result<> RequireLocked(const Ctx& ctx, std::string_view name, std::string_view what);

// FileOne for each coin in turn; `held`, when given, by the coins' keys.
void FileEach(const Ctx& ctx, const Wallet& wallet, std::span<Brisel> coins, bool keepLimbo,
              const HeldNumbers* held = nullptr);

}  // namespace bd::wallets
