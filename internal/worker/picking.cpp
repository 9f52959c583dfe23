#include <numeric>
#include <optional>
#include <string>

#include "internal/config/config.h"
#include "internal/wallets/in_flight.h"
#include "internal/worker/worker.h"

// Choosing coins for an amount, decimal place by decimal place.
namespace bd::worker {

namespace {

// Wide enough for 10^14 units times any count of coins a wallet can hold.
__extension__ typedef unsigned __int128 Wide;

constexpr Wide Pow10(int i) {
  Wide v = 1;
  for (int k = 0; k < i; ++k) v *= 10;
  return v;
}

uint64_t Digit(uint64_t amount, int i) { return static_cast<uint64_t>((amount / Pow10(i)) % 10); }

uint64_t Held(const std::map<uint8_t, int64_t>& totals, int i) {
  const auto it = totals.find(config::AllDenominations[i]);
  if (it == totals.end() || it->second < 0) return 0;
  return static_cast<uint64_t>(it->second);
}

}  // namespace

ExpPick GetExpCoins(const logger::Context& ctx, uint64_t amount, const std::map<uint8_t, int64_t>& totals) {
  const auto& log = logger::L(ctx);
  ExpPick out;
  if (amount == 0) return out;

  // First pass: each digit from the largest denomination down; what a
  // denomination lacks becomes debt that the smaller ones pay with their
  // spare coins.
  Wide rest = amount;
  Wide debt = 0;
  for (int i = kDenominationCount - 1; i >= 0; --i) {
    const Wide unit = Pow10(i);
    const uint64_t have = Held(totals, i);
    uint64_t need = Digit(amount, i);
    if (have < need) {
      debt += unit * (need - have);
      log.Warnf("Not enough coins of denomination %d: need %d, have %d", static_cast<int>(config::AllDenominations[i]),
                need, have);
      need = have;
    } else if (debt > 0) {
      const Wide spare = unit * (have - need);
      if (spare < debt) {
        need = have;
        debt -= spare;
      } else {
        need += static_cast<uint64_t>(debt / unit);
        debt = 0;
      }
    }
    out.counts[i] = need;
    if (rest == unit * need) return out;
    rest -= unit * need;
  }

  // Second pass: what to break. The first denomination from the smallest up
  // that cannot pay its own digit, then the first larger one holding a coin.
  out.counts = {};
  for (int i = 0; i < kDenominationCount; ++i) {
    if (Held(totals, i) >= Digit(amount, i)) continue;
    for (int j = i + 1; j < kDenominationCount; ++j) {
      if (Held(totals, j) == 0) continue;
      out.error = perror::New(perror::ERROR_FAILED_TO_PICK_COINS, "Failed to collect coins");
      out.breakIndex = j;
      return out;
    }
    break;
  }
  out.error = perror::New(perror::ERROR_NOT_ENOUGH_COINS, "Last denomination reached");
  out.breakIndex = 0;
  return out;
}

perror::Result<PickVector> Worker::GetHandleExps(const logger::Context& ctx, wallets::Wallet& wallet,
                                                 uint64_t amount) {
  const auto& log = logger::L(ctx);
  // The text of the last break kept for the limbo recovery: a failure
  // after it still says that coins await.
  std::optional<std::string> awaited;
  for (int attempt = 0; attempt < config::CHANGE_ATTEMPTS; ++attempt) {
    // A break refreshes the index: coins in flight are set aside each time.
    wallets::SetAsideInFlight(ctx, wallet);
    ExpPick pick = GetExpCoins(ctx, amount, wallet.Denominations);
    if (!pick.error) return pick.counts;
    log.Debugf("Attempt %d to pick coins failed: %s", attempt + 1, pick.error->Text());
    const uint64_t before = inFlight;
    if (auto ok = Break(ctx, wallet, config::AllDenominations[pick.breakIndex]); !ok) {
      log.Errorf("Failed to break coin for wallet %s: %s", wallet.Name, ok.error().Text());
      // The coins of a break kept for the limbo recovery are set aside by
      // the next attempt: the wallet's other coins may still make the amount.
      if (inFlight > before) {
        awaited = ok.error().Text();
        continue;
      }
      // A break kept for the limbo recovery says so.
      if (inFlight > 0) {
        return perror::Fail(perror::ERROR_FAILED_TO_BREAK_COIN,
                            "Failed to break coin: " + awaited.value_or(ok.error().Text()));
      }
      return perror::Fail(perror::ERROR_FAILED_TO_BREAK_COIN, "Failed to break coin");
    }
  }
  if (awaited) return perror::Fail(perror::ERROR_FAILED_TO_BREAK_COIN, "Failed to break coin: " + *awaited);
  return perror::Fail(perror::ERROR_FAILED_TO_PICK_COINS, "Failed to pick coins after several attempts");
}

perror::Result<std::vector<brisel::Brisel>> Worker::GetCoinsToDealWith(const logger::Context& ctx,
                                                                       wallets::Wallet& wallet, uint64_t amount) {
  // The fifteen denominations read fifteen digits: a larger amount would
  // be picked short of its higher digits.
  if (amount >= kAmountLimit) {
    logger::L(ctx).Errorf("Amount %d is too large to pick", amount);
    return perror::Fail(perror::ERROR_VALIDATE, "Amount is too large");
  }
  auto counts = GetHandleExps(ctx, wallet, amount);
  if (!counts) return perror::Fail(counts.error());

  const wallets::CachedEncryption enc = wallet.GetCachedEncryption(ctx);
  std::vector<brisel::Brisel> out;
  // Each count is at most the coins held of its denomination.
  out.reserve(std::accumulate(counts->begin(), counts->end(), size_t{0}));
  for (int i = 0; i < kDenominationCount; ++i) {
    const uint64_t n = (*counts)[i];
    if (n == 0) continue;
    const uint8_t code = config::AllDenominations[i];
    const auto list = wallet.CoinsByDenomination.find(code);
    if (list == wallet.CoinsByDenomination.end()) continue;
    // The encryption coin keys the requests; it goes only when every coin
    // of its denomination is needed.
    const bool takeAll = n >= list->second.size();
    uint64_t taken = 0;
    for (const auto& coin : list->second) {
      if (taken == n) break;
      if (!takeAll && coin.Denomination == enc.Denomination && coin.Sn == enc.Sn) continue;
      out.push_back(coin);
      ++taken;
    }
  }
  return out;
}

}  // namespace bd::worker
