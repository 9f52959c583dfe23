#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/tasks/progress.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/wallet.h"
#include "internal/worker/worker.h"

// Join: a wallet that holds more than twenty coins of one denomination
// exchanges ten of them at the servers for one coin of the next higher
// denomination, one exchange per call, so that it does not fill up with
// small coins.
namespace bd::join {

// More coins than this of one denomination qualify it.
inline constexpr size_t kJoinThreshold = 20;

struct Joiner : worker::Worker {
  // Loaded with its index and coin contents (the numbers go to the servers).
  std::optional<wallets::Wallet> Wallet;
  tasks::TaskPtr Task;

  // Joins ten coins of the smallest denomination that qualifies (never the
  // largest, which has nothing above it); success without a request when
  // none does.
  perror::Result<> CheckJoin(const logger::Context& ctx);

  // Exchanges the first ten coins of `denToJoin` for one new coin. The new
  // coin is filed by its grade before the ten go to "Sent"; when the
  // exchange went out but failed, a new coin that servers passed is kept
  // (in "Limbo" with its proposed numbers) and the ten stay where they are.
  // Giving up the encryption coin names another one in its cache. The
  // wallet record is not refreshed.
  perror::Result<> Join(const logger::Context& ctx, uint8_t denToJoin);
};

Joiner New(tasks::ProgressChannel progressChannel, tasks::TaskPtr task);

// What the join task runs: loads the wallet with its contents (the caller
// holds its lock) and joins once.
perror::Result<> JoinWallet(const logger::Context& ctx, tasks::ProgressChannel progressChannel,
                            std::string_view name);

}  // namespace bd::join
