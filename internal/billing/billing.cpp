#include "internal/billing/billing.h"

#include <limits>
#include <numeric>

#include "internal/billing/balance_file.h"
#include "internal/chatkolva/ai.h"
#include "internal/wallets/lock.h"

namespace bd::billing {

namespace cfg = bd::config;

namespace {

constexpr uint64_t kUnitsPerToken = static_cast<uint64_t>(TOKEN_PRICE) * kUnitsPerCoin;

perror::Error NotLoaded(const logger::Context& ctx) {
  logger::L(ctx).Warnf("Wallet is not defined");
  return perror::New(perror::ERROR_INTERNAL, "Pay wallet is not loaded");
}

bool ValidServer(int server) { return server >= 0 && server < kServers; }

uint64_t ValueOf(std::span<const brisel::Brisel> coins) {
  uint64_t v = 0;
  for (const auto& c : coins) v += c.GetValue();
  return v;
}

// The coin servers' verdict on a coin that a payment without an answer
// carried: taken (the servers no longer know the wallet's numbers), still
// the wallet's, or not known.
enum class Fate { Taken, Kept, Unknown };

Fate FateOf(const brisel::Brisel& c) {
  switch (c.GetGradeStatus()) {
    case cfg::COIN_STATUS_COUNTERFEIT: return Fate::Taken;
    case cfg::COIN_STATUS_AUTHENTIC:
    case cfg::COIN_STATUS_FRACKED: return Fate::Kept;
    default: return Fate::Unknown;
  }
}

}  // namespace

Billing::Billing(Deps deps) : deps_(std::move(deps)) {}

Balance Billing::Current() const {
  std::lock_guard lock(mu_);
  return balance_;
}

size_t Billing::PendingCoins() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

perror::Result<> Billing::Update(const logger::Context& ctx) {
  std::lock_guard lock(mu_);
  return UpdateLocked(ctx);
}

perror::Result<> Billing::UpdateLocked(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  balance_.TokensUsed.assign(kServers, 0);
  if (auto counters = ReadCounters(ctx)) balance_.TokensUsed = std::move(*counters);
  auto wallet = wallets::Load(ctx, wallets::kDefaultWallet, true);
  if (!wallet) {
    log.Warnf("Failed to get wallet balance: %s", wallet.error().Text());
    return perror::Fail(wallet.error());
  }
  balance_.Wallet = std::move(*wallet);
  balance_.TotalTokensUsed = std::accumulate(balance_.TokensUsed.begin(), balance_.TokensUsed.end(), int64_t{0});
  return {};
}

perror::Result<> Billing::Save(const logger::Context& ctx) const { return WriteCounters(ctx, balance_); }

bool Billing::CheckBalance(const logger::Context& ctx, int server) {
  const auto& log = logger::L(ctx);
  // Held to the reset of the counters: a second prompt waits here and then
  // sees the debt that the first one paid as paid.
  std::lock_guard lock(mu_);
  if (auto ok = UpdateLocked(ctx); !ok) {
    log.Errorf("Failed to update local balance: %s", ok.error().Text());
    return false;
  }
  if (balance_.TokensUsed.empty()) {
    log.Errorf("Failed to read balance");
    return false;
  }
  if (!pending_.empty()) {
    // An earlier payment is still unsettled: its coins decide first.
    auto lockWallet = wallets::LockWallet(balance_.Wallet->Name);
    std::vector<brisel::Brisel> coins;
    coins.swap(pending_);
    if (!Settle(ctx, *balance_.Wallet, std::move(coins))) {
      log.Errorf("A payment to the chat servers is not settled yet");
      return false;
    }
    if (auto ok = UpdateLocked(ctx); !ok) return false;
  }
  if (balance_.TotalTokensUsed <= TOKEN_THRESHOLD) return true;
  if (!ValidServer(server)) return false;
  const auto total = static_cast<uint64_t>(balance_.TotalTokensUsed);
  if (total > std::numeric_limits<uint64_t>::max() / kUnitsPerToken ||
      balance_.Wallet->Balance < total * kUnitsPerToken) {
    log.Errorf("Total debt is %d tokens. It exceeds the maximum allowed debt", balance_.TotalTokensUsed);
    return false;
  }
  if (auto ok = PayLocked(ctx, chatkolva::PAY_TYPE_COIN_QXL, server); !ok) {
    log.Errorf("Failed to pay: %s", ok.error().Text());
    return false;
  }
  return true;
}

perror::Result<> Billing::Pay(const logger::Context& ctx, uint8_t payType, int server) {
  std::lock_guard lock(mu_);
  return PayLocked(ctx, payType, server);
}

perror::Result<> Billing::PayLocked(const logger::Context& ctx, uint8_t payType, int server) {
  const auto& log = logger::L(ctx);
  const int64_t tokens = balance_.TotalTokensUsed;
  if (!balance_.Wallet) return perror::Fail(NotLoaded(ctx));
  if (tokens <= 0) return {};
  const uint64_t amount = static_cast<uint64_t>(tokens) * kUnitsPerToken;

  // The coins are picked, sent and filed under the wallet's lock, from a
  // record read under it.
  const std::string name = balance_.Wallet->Name;
  auto walletLock = wallets::LockWallet(name);
  auto loaded = wallets::Load(ctx, name, true);
  if (!loaded) {
    log.Errorf("Failed to get wallet balance: %s", loaded.error().Text());
    return perror::Fail(loaded.error());
  }
  wallets::Wallet& wallet = *loaded;
  if (auto ok = wallet.ReadAllCoinContents(ctx); !ok) {
    log.Errorf("Failed to read coins: %s", ok.error().Text());
    return ok;
  }
  auto picked = deps_.pick(ctx, wallet, amount);
  if (!picked) {
    log.Errorf("Failed to pick coins to store: %s", picked.error().Text());
    return perror::Fail(picked.error());
  }
  auto id = deps_.identity(ctx);
  if (!id) {
    log.Errorf("Failed to get my ID coin: %s", id.error().Text());
    return perror::Fail(id.error());
  }
  cfg::Verdict status = cfg::KOLVA_STATUS_UNTRIED;
  if (auto ok = chatkolva::AIPay(ctx, server, *id, *picked, payType, &status); !ok) {
    log.Errorf("Failed to pay: %s", ok.error().Text());
    // A refusal, or nothing sent: the coins are where they were.
    if (status == cfg::KOLVA_STATUS_FAIL || status == cfg::KOLVA_STATUS_UNTRIED) return ok;
    // No answer, or none that reads: the server may hold the coins now.
    // They are not offered again before the coin servers tell.
    const uint64_t takenBefore = paidUnits_;
    const bool settled = Settle(ctx, wallet, std::move(*picked));
    if (settled && paidUnits_ - takenBefore >= amount) return {};
    return ok;
  }
  (void)BatchFunction(ctx, *picked);
  if (auto t = wallet.AppendNewTransaction(ctx, amount, kPayType, kPayType, wallet.Name, *picked, true); !t) {
    log.Warnf("Failed to save transaction: %s", t.error().Text());
  }
  Paid(tokens);
  (void)Save(ctx);
  balance_.Wallet = std::move(wallet);
  return {};
}

bool Billing::Settle(const logger::Context& ctx, wallets::Wallet& wallet, std::vector<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  // Put aside first: out of "Bank" and "Fracked" the coins are neither
  // picked again nor chosen to key the check of their own fate.
  std::vector<brisel::Brisel> checked, aside;
  for (auto& c : coins) (c.GetFolder() == wallets::kLimbo ? checked : aside).push_back(std::move(c));
  if (!aside.empty()) {
    if (auto ok = wallet.SetCoinsFolder(ctx, aside, wallets::kLimbo); !ok) {
      log.Errorf("Failed to put the coins of the payment aside: %s", ok.error().Text());
    }
    for (auto& c : aside) {
      // Where the file now lies, under the name it was written with.
      if (c.GetFolder() == wallets::kLimbo) c.OrigFilename = c.GetIntName();
      checked.push_back(std::move(c));
    }
  }
  for (auto& c : checked) {
    c.Statuses.fill(cfg::KOLVA_STATUS_UNTRIED);
    c.Grade();
  }
  if (auto ok = deps_.detect(ctx, checked); !ok) {
    log.Errorf("Failed to check the coins of the payment: %s", ok.error().Text());
  }
  std::vector<brisel::Brisel> taken, kept, unknown;
  for (auto& c : checked) {
    switch (FateOf(c)) {
      case Fate::Taken: taken.push_back(c); break;
      case Fate::Kept: kept.push_back(c); break;
      case Fate::Unknown: unknown.push_back(c); break;
    }
  }
  log.Infof("Payment without answer: %d coins taken, %d kept, %d unknown", taken.size(), kept.size(),
            unknown.size());
  if (!taken.empty()) {
    if (auto ok = wallet.SetCoinsFolder(ctx, taken, wallets::kSent); !ok) {
      log.Errorf("Failed to move coin to Sent: %s", ok.error().Text());
    }
    const uint64_t value = ValueOf(taken);
    paidUnits_ += value;
    if (auto t = wallet.AppendNewTransaction(ctx, value, kPayType, kPayType, wallet.Name, taken, true); !t) {
      log.Warnf("Failed to save transaction: %s", t.error().Text());
    }
    Paid(static_cast<int64_t>(value / kUnitsPerToken));
    (void)Save(ctx);
  }
  // Coins the servers still know as the wallet's go back by their grade.
  if (!kept.empty()) {
    if (auto ok = wallet.UpdateStatusCommon(ctx, kept, true, false); !ok) {
      log.Errorf("Failed to update coin: %s", ok.error().Text());
    }
  }
  pending_ = std::move(unknown);
  return pending_.empty();
}

void Billing::Paid(int64_t tokens) {
  // TotalTokensUsed keeps the debt as it was computed until the next Update.
  const int64_t owed = std::accumulate(balance_.TokensUsed.begin(), balance_.TokensUsed.end(), int64_t{0});
  balance_.TokensUsed.assign(kServers, 0);
  if (owed > tokens) balance_.TokensUsed[0] = owed - tokens;
}

perror::Result<> Billing::BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  if (!balance_.Wallet) return perror::Fail(NotLoaded(ctx));
  const wallets::Wallet& wallet = *balance_.Wallet;
  for (auto& c : coins) {
    const auto passed = std::count(c.Statuses.begin(), c.Statuses.end(), cfg::KOLVA_STATUS_PASS);
    std::span<brisel::Brisel> one(&c, 1);
    if (passed >= cfg::MIN_PASSED_NUM_TO_BE_AUTHENTIC) {
      if (auto ok = wallet.SetCoinsFolder(ctx, one, wallets::kSent); !ok) {
        log.Errorf("Failed to move coin to Sent: %s", ok.error().Text());
      }
    } else if (auto ok = wallet.UpdateStatusCommon(ctx, one, true, false); !ok) {
      log.Errorf("Failed to update coin: %s", ok.error().Text());
    }
  }
  return {};
}

perror::Result<> Billing::AddTokens(const logger::Context& ctx, uint32_t sender, int server, int64_t n) {
  std::lock_guard lock(mu_);
  const auto& log = logger::L(ctx);
  log.Debugf("Adding %d tokens of sender %d on KOLVA%d", n, sender, server);
  if (!ValidServer(server) || n < 0) {
    log.Errorf("Refused %d tokens on KOLVA%d", n, server);
    return perror::Fail(perror::ERROR_INTERNAL, "Invalid token count");
  }
  if (balance_.TokensUsed.size() != static_cast<size_t>(kServers)) balance_.TokensUsed.resize(kServers, 0);
  int64_t& counter = balance_.TokensUsed[server];
  if (counter > std::numeric_limits<int64_t>::max() - n) {
    log.Errorf("Refused %d tokens on KOLVA%d: the counter would overflow", n, server);
    return perror::Fail(perror::ERROR_INTERNAL, "Invalid token count");
  }
  counter += n;
  if (auto ok = Save(ctx); !ok) return ok;
  (void)UpdateLocked(ctx);
  return {};
}

perror::Result<int64_t> Billing::AddAnswers(const logger::Context& ctx, uint32_t sender, int server,
                                            std::span<const uint32_t> ids) {
  if (!ValidServer(server)) return perror::Fail(perror::ERROR_INTERNAL, "Invalid token count");
  int64_t fresh = 0;
  {
    std::lock_guard lock(mu_);
    auto& seen = counted_[server];
    auto& order = countedOrder_[server];
    for (uint32_t id : ids) {
      if (!seen.insert(id).second) continue;
      order.push_back(id);
      if (order.size() > kCountedIdsPerServer) {
        seen.erase(order.front());
        order.pop_front();
      }
      ++fresh;
    }
  }
  if (fresh < static_cast<int64_t>(ids.size())) {
    logger::L(ctx).Warnf("KOLVA%d repeated %d answer ids; they are not counted again", server,
                         ids.size() - static_cast<size_t>(fresh));
  }
  if (fresh == 0) return int64_t{0};
  if (auto ok = AddTokens(ctx, sender, server, fresh); !ok) return perror::Fail(ok.error());
  return fresh;
}

perror::Result<> Billing::SaveBalance(const logger::Context& ctx, int64_t amount) {
  std::lock_guard lock(mu_);
  const auto& log = logger::L(ctx);
  if (!balance_.Wallet || balance_.TokensUsed.empty()) return perror::Fail(NotLoaded(ctx));
  if (amount < 0 || static_cast<uint64_t>(amount) > std::numeric_limits<uint64_t>::max() / kUnitsPerToken ||
      balance_.TokensUsed[0] < std::numeric_limits<int64_t>::min() + amount) {
    return perror::Fail(perror::ERROR_INTERNAL, "Invalid credit");
  }
  // The transaction log counts units of 10^-8 coin, the counters tokens.
  const uint64_t units = static_cast<uint64_t>(amount) * kUnitsPerToken;
  if (auto t = balance_.Wallet->AppendNewTransaction(ctx, units, kPayType, kPayType, balance_.Wallet->Name, {}, true);
      !t) {
    log.Warnf("Failed to save transaction: %s", t.error().Text());
  }
  balance_.TokensUsed[0] -= amount;
  (void)Save(ctx);
  return {};
}

Billing& CurrentBilling() {
  static Billing billing(DefaultDeps());
  return billing;
}

perror::Result<> Update(const logger::Context& ctx) { return CurrentBilling().Update(ctx); }
bool CheckBalance(const logger::Context& ctx, int server) { return CurrentBilling().CheckBalance(ctx, server); }
perror::Result<> AddTokens(const logger::Context& ctx, uint32_t sender, int server, int64_t n) {
  return CurrentBilling().AddTokens(ctx, sender, server, n);
}
perror::Result<> SaveBalance(const logger::Context& ctx, int64_t amount) {
  return CurrentBilling().SaveBalance(ctx, amount);
}

}  // namespace bd::billing
