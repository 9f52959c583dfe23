#include "internal/billing/billing.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "internal/billing/balance_file.h"
#include "internal/billing/payment_file.h"
#include "internal/billing/take_back.h"
#include "internal/files/files.h"
#include "internal/utils/utils.h"
#include "internal/worker/exchange.h"
#include "internal/chatkolva/ai.h"
#include "internal/wallets/flight_record.h"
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

// The counters once `tokens` are paid: all of them cleared, what stays
// owed put on server 0.
std::vector<int64_t> Cleared(const std::vector<int64_t>& counters, int64_t tokens) {
  const int64_t owed = std::accumulate(counters.begin(), counters.end(), int64_t{0});
  std::vector<int64_t> after(kServers, 0);
  if (owed > tokens) after[0] = owed - tokens;
  return after;
}

std::vector<wallets::CoinKey> Keys(std::span<const brisel::Brisel> coins) {
  std::vector<wallets::CoinKey> keys;
  for (const auto& c : coins) keys.emplace_back(c.Denomination, c.Sn);
  return keys;
}

// The wallet's coins of the record, wherever a payment leaves them before
// it is settled: "Limbo", "Bank" or "Fracked", or "Counterfeit" when a
// recovery of "Limbo" found them taken; "Sent" too when `filed` counts.
std::vector<brisel::Brisel> Find(const logger::Context& ctx, const wallets::Wallet& wallet,
                                 std::span<const wallets::CoinKey> keys, bool filed = false) {
  const std::set<wallets::CoinKey> wanted(keys.begin(), keys.end());
  std::vector<brisel::Brisel> found;
  for (const char* folder : {wallets::kLimbo, wallets::kBank, wallets::kFracked, wallets::kCounterfeit, wallets::kSent}) {
    if (folder == std::string_view(wallets::kSent) && !filed) continue;
    auto in = wallet.ReadCoinsInFolder(ctx, folder, wanted);
    if (!in) {
      logger::L(ctx).Errorf("Failed to look for the coins of the payment: %s", in.error().Text());
      continue;
    }
    for (auto& c : in->Coins) found.push_back(std::move(c));
  }
  return found;
}

// The "ChatPay" line of a paid payment, once: a line with the payment's
// receipt id in the log is that line, whatever interrupted the payment
// after it was written.
void Book(const logger::Context& ctx, wallets::Wallet& wallet, const Payment& p,
          std::span<const brisel::Brisel> coins) {
  if (!p.receipt.empty() && wallet.Transactions) {
    for (const auto& t : *wallet.Transactions) {
      if (t.ReceiptID == p.receipt) return;
    }
  }
  const auto t = worker::Booking(ValueOf(coins), kPayType, kPayType, wallet.Name, p.receipt, true, coins);
  if (auto ok = wallet.AppendTransaction(ctx, t); !ok) logger::L(ctx).Warnf("Failed to save transaction: %s", ok.error().Text());
}

// Paid coins leave the balance: to "Sent", or, when that move fails, out
// of "Bank" and "Fracked" all the same (worth nothing there now); a coin
// that stays in "Limbo" is out of the balance already and is filed by the
// next settling.
void FileAsPaid(const logger::Context& ctx, const wallets::Wallet& wallet, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  auto moved = wallet.SetCoinsFolder(ctx, coins, wallets::kSent);
  if (moved) return;
  log.Errorf("Failed to move coin to Sent: %s", moved.error().Text());
  for (const auto& c : coins) {
    if (c.Folder != wallets::kBank && c.Folder != wallets::kFracked) continue;
    if (auto removed = wallet.RemoveCoin(ctx, c); !removed) {
      log.Errorf("Coin %d:%d stays in %s: %s", c.Denomination, c.Sn, c.Folder, removed.error().Text());
    }
  }
}

// Removes the flight records of payments from "Limbo".
void RemovePaymentFlights(const logger::Context& ctx, const wallets::Wallet& wallet) {
  for (const auto& flight : wallets::ReadFlightRecords(ctx, wallet)) {
    if (flight.record.op == wallets::FlightOp::ChatPay) wallets::RemoveFlightRecord(ctx, wallet, flight.file);
  }
}

// The payment leaves the record, and its flight record leaves "Limbo"
// last: the flight is settled.
perror::Result<> EndPayment(const logger::Context& ctx, const wallets::Wallet& wallet, PaymentFile& file) {
  file.payment.reset();
  if (auto ok = WritePaymentFile(ctx, file); !ok) return ok;
  RemovePaymentFlights(ctx, wallet);
  return {};
}

// Coins put aside for a payment that never left go back to the folders
// they were picked from (`before`, in the same order). The record then
// names only the coins that stayed in "Limbo", which the next settling
// takes back under fresh numbers, and goes once it names none: no coin is
// left in "Limbo" without the record that says what it is.
void PutBack(const logger::Context& ctx, const wallets::Wallet& wallet, std::span<brisel::Brisel> coins,
             std::span<const brisel::Brisel> before, PaymentFile& file) {
  std::set<wallets::CoinKey> aside;
  for (size_t i = 0; i < coins.size() && i < before.size(); ++i) {
    if (coins[i].Folder != wallets::kLimbo || before[i].Folder == wallets::kLimbo) continue;
    std::span<brisel::Brisel> one(&coins[i], 1);
    if (auto ok = wallet.SetCoinsFolder(ctx, one, before[i].Folder); !ok) {
      logger::L(ctx).Errorf("Coin %d:%d stays in Limbo: %s", coins[i].Denomination, coins[i].Sn, ok.error().Text());
    }
    if (coins[i].Folder == wallets::kLimbo) aside.emplace(coins[i].Denomination, coins[i].Sn);
  }
  std::erase_if(file.payment->coins, [&](const auto& key) { return !aside.contains(key); });
  // Harmless when either write fails: the record names coins back in their
  // folders as well then, which the next settling puts aside and takes back
  // under fresh numbers before they count again.
  if (file.payment->coins.empty()) {
    (void)EndPayment(ctx, wallet, file);
  } else {
    (void)WritePaymentFile(ctx, file);
  }
}

// What the payment's coins are to their flight: paid to chat server
// `server`, which the limbo recovery leaves to the payment's settling.
wallets::FlightRecord PaymentFlight(std::span<const wallets::CoinKey> coins, int server) {
  wallets::FlightRecord r{wallets::FlightOp::ChatPay, {}};
  for (const auto& [den, sn] : coins) r.coins.push_back({den, sn, wallets::Role::PaidToChat, server});
  return r;
}

// The payment's flight record, written anew when a crash came between the
// payment's record and its flight's: the coins put aside and the copies of
// their take-back must be the billing's, not the limbo recovery's.
perror::Result<> KeepPaymentFlight(const logger::Context& ctx, const wallets::Wallet& wallet, const Payment& p) {
  for (const auto& flight : wallets::ReadFlightRecords(ctx, wallet)) {
    if (flight.record.op == wallets::FlightOp::ChatPay) return {};
  }
  if (auto ok = wallets::WriteFlightRecord(ctx, wallet, PaymentFlight(p.coins, p.server)); !ok) {
    return perror::Fail(ok.error());
  }
  return {};
}

// The record rewritten and its name flushed with the root folder: a later
// step relies on it (the coins leave only once it stands).
perror::Result<> WriteDurably(const logger::Context& ctx, const PaymentFile& file) {
  if (auto ok = WritePaymentFile(ctx, file); !ok) return ok;
  if (auto ok = files::Current().Sync(PaymentFilePath().parent_path()); !ok) {
    logger::L(ctx).Errorf("Failed to flush the payment record: %s", ok.error().Text());
    return ok;
  }
  return {};
}

}  // namespace

Billing::Billing(Deps deps) : deps_(std::move(deps)) {}

Balance Billing::Current() const {
  std::lock_guard lock(mu_);
  return balance_;
}

size_t Billing::PendingCoins() const {
  std::lock_guard lock(mu_);
  auto file = ReadPaymentFile(logger::Context{});
  if (!file || !file->payment || file->payment->stage != Payment::Stage::Sent) return 0;
  return file->payment->coins.size();
}

perror::Result<> Billing::Update(const logger::Context& ctx) {
  std::lock_guard lock(mu_);
  if (auto ok = UpdateLocked(ctx); !ok) return ok;
  auto file = ReadPaymentFile(ctx);
  if (!file) return perror::Fail(file.error());
  if (!file->payment) return {};
  {
    auto walletLock = wallets::LockWallet(balance_.Wallet->Name);
    auto settled = Settle(ctx, *balance_.Wallet);
    if (!settled) return perror::Fail(settled.error());
  }
  return UpdateLocked(ctx);
}

perror::Result<> Billing::UpdateLocked(const logger::Context& ctx) {
  const auto& log = logger::L(ctx);
  balance_.TokensUsed.assign(kServers, 0);
  if (auto counters = ReadCounters(ctx)) balance_.TokensUsed = std::move(*counters);
  // A paid payment's counters count until ".versions" holds them.
  auto file = ReadPaymentFile(ctx);
  if (!file) return perror::Fail(file.error());
  if (file->payment && file->payment->stage == Payment::Stage::Paid) balance_.TokensUsed = file->payment->after;
  auto wallet = wallets::Load(ctx, wallets::kDefaultWallet, true);
  if (!wallet) {
    log.Warnf("Failed to get wallet balance: %s", wallet.error().Text());
    return perror::Fail(wallet.error());
  }
  balance_.Wallet = std::move(*wallet);
  balance_.TotalTokensUsed = std::accumulate(balance_.TokensUsed.begin(), balance_.TokensUsed.end(), int64_t{0});
  return {};
}

perror::Result<> Billing::Save(const logger::Context& ctx) {
  auto file = ReadPaymentFile(ctx);
  if (!file) return perror::Fail(file.error());
  const bool paid = file->payment && file->payment->stage == Payment::Stage::Paid;
  if (paid && file->payment->after != balance_.TokensUsed) {
    // The record keeps the counters that count until ".versions" has them.
    file->payment->after = balance_.TokensUsed;
    if (auto ok = WritePaymentFile(ctx, *file); !ok) return ok;
  }
  if (auto ok = WriteCounters(ctx, balance_); !ok) return ok;
  if (auto ok = files::Current().Sync(BalanceFilePath().parent_path()); !ok) return ok;
  // The payment leaves the record only once its coins are filed: until
  // then the next settling finds them by it.
  if (paid && balance_.Wallet && Find(ctx, *balance_.Wallet, file->payment->coins).empty()) {
    // Harmless when it fails: the record's counters are those written.
    (void)EndPayment(ctx, *balance_.Wallet, *file);
  }
  return {};
}

bool Billing::CheckBalance(const logger::Context& ctx, int server, bool* refused) {
  const auto& log = logger::L(ctx);
  if (refused) *refused = false;
  // Held to the reset of the counters: a second prompt waits here and then
  // sees the debt that the first one paid as paid.
  std::lock_guard lock(mu_);
  if (auto ok = UpdateLocked(ctx); !ok) {
    log.Errorf("Failed to update local balance: %s", ok.error().Text());
    return false;
  }
  auto file = ReadPaymentFile(ctx);
  if (!file) return false;
  if (file->payment) {
    // An earlier payment decides first.
    perror::Result<Settled> settled;
    {
      auto walletLock = wallets::LockWallet(balance_.Wallet->Name);
      settled = Settle(ctx, *balance_.Wallet);
    }
    if (!settled) {
      log.Errorf("Payments stop until the last payment is settled: %s", settled.error().Text());
      return false;
    }
    if (settled->open) {
      log.Errorf("A payment to the chat servers is not settled yet");
      return false;
    }
    if (auto ok = UpdateLocked(ctx); !ok) return false;
  }
  if (balance_.TokensUsed.empty()) {
    log.Errorf("Failed to read balance");
    return false;
  }
  if (balance_.TotalTokensUsed <= TOKEN_THRESHOLD) return true;
  if (!ValidServer(server)) return false;
  const auto total = static_cast<uint64_t>(balance_.TotalTokensUsed);
  if (total > std::numeric_limits<uint64_t>::max() / kUnitsPerToken ||
      balance_.Wallet->Balance < total * kUnitsPerToken) {
    log.Errorf("Total debt is %d tokens. It exceeds the maximum allowed debt", balance_.TotalTokensUsed);
    return false;
  }
  if (auto ok = PayLocked(ctx, chatkolva::PAY_TYPE_COIN_QXL, server, refused); !ok) {
    log.Errorf("Failed to pay: %s", ok.error().Text());
    return false;
  }
  return true;
}

perror::Result<> Billing::Pay(const logger::Context& ctx, uint8_t payType, int server) {
  std::lock_guard lock(mu_);
  return PayLocked(ctx, payType, server, nullptr);
}

perror::Result<> Billing::PayLocked(const logger::Context& ctx, uint8_t payType, int server, bool* refused) {
  const auto& log = logger::L(ctx);
  const int64_t tokens = balance_.TotalTokensUsed;
  if (!balance_.Wallet) return perror::Fail(NotLoaded(ctx));
  if (tokens <= 0) return {};
  if (!ValidServer(server)) return perror::Fail(perror::ERROR_INTERNAL, "Invalid chat server");
  const uint64_t amount = static_cast<uint64_t>(tokens) * kUnitsPerToken;
  auto file = ReadPaymentFile(ctx);
  if (!file) return perror::Fail(file.error());
  if (file->payment) {
    log.Errorf("A payment to the chat servers is not settled yet");
    return perror::Fail(perror::ERROR_INTERNAL, "A payment to the chat servers is not settled yet");
  }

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
  // On disk, its name flushed, before the coins leave: a crash from here on
  // is settled from the record, never paid anew.
  file->payment = Payment{Payment::Stage::Sent, server, tokens, Keys(*picked), {}};
  if (auto ok = WriteDurably(ctx, *file); !ok) {
    log.Errorf("Failed to record the payment: %s", ok.error().Text());
    return ok;
  }
  // Out of the balance before they leave, as a flight of their own: once
  // sent, the chat server knows their numbers and may take them whenever
  // it likes.
  // One payment at a time: a flight record of another is what a crash
  // left after that payment was settled.
  RemovePaymentFlights(ctx, wallet);
  if (auto flight = wallets::WriteFlightRecord(ctx, wallet, PaymentFlight(file->payment->coins, server)); !flight) {
    log.Errorf("Failed to record the flight of the payment: %s", flight.error().Text());
    // The coins have not moved. Should this fail, the record names coins
    // in "Bank", which the next settling takes back under fresh numbers.
    (void)EndPayment(ctx, wallet, *file);
    return perror::Fail(flight.error());
  }
  std::vector<brisel::Brisel> sending = *picked;
  auto aside = wallet.SetCoinsFolder(ctx, sending, wallets::kLimbo);
  const bool allAside = aside && std::all_of(sending.begin(), sending.end(),
                                             [](const auto& c) { return c.Folder == wallets::kLimbo; });
  if (!allAside) {
    log.Errorf("Failed to put the coins of the payment aside: %s", aside ? "a coin stayed" : aside.error().Text());
    PutBack(ctx, wallet, sending, *picked, *file);
    return aside ? perror::Fail(perror::ERROR_SAVE_COIN, "Failed to put the coins of the payment aside")
                 : perror::Fail(aside.error());
  }
  cfg::Verdict status = cfg::KOLVA_STATUS_UNTRIED;
  if (auto ok = chatkolva::AIPay(ctx, server, *id, sending, payType, &status); !ok) {
    log.Errorf("Failed to pay: %s", ok.error().Text());
    // Nothing left: the server was not reached, and the coins go back
    // where they were.
    if (status == cfg::KOLVA_STATUS_UNTRIED) {
      PutBack(ctx, wallet, sending, *picked, *file);
      balance_.Wallet = std::move(wallet);
      return ok;
    }
    // A refusal is no refund, and no answer no refusal: the server has the
    // coins' numbers and may take them at any time. They count again only
    // under fresh numbers; those it took pay the debt.
    auto settled = Settle(ctx, wallet);
    balance_.Wallet = std::move(wallet);
    if (settled && !settled->open && settled->tokens >= tokens) return {};
    if (status != cfg::KOLVA_STATUS_FAIL) return ok;
    log.Errorf("KOLVA%d refused the payment", server);
    if (refused) *refused = true;
    return perror::Fail(ok.error().CodeOr(perror::ERROR_KOLVA_QUORUM), kPaymentRefusedText);
  }
  auto paid = Conclude(ctx, wallet, *file, sending, true);
  balance_.Wallet = std::move(wallet);
  if (!paid) return perror::Fail(paid.error());
  return {};
}

perror::Result<Billing::Settled> Billing::Settle(const logger::Context& ctx, wallets::Wallet& wallet) {
  const auto& log = logger::L(ctx);
  auto file = ReadPaymentFile(ctx);
  if (!file) return perror::Fail(file.error());
  if (!file->payment) return Settled{};
  std::vector<brisel::Brisel> coins = Find(ctx, wallet, file->payment->coins);
  if (file->payment->stage == Payment::Stage::Paid) {
    // The chat server has them: what is still in the wallet is filed, and
    // the counters of the record are written.
    log.Infof("Finishing a payment of %d tokens to KOLVA%d", file->payment->tokens, file->payment->server);
    balance_.TokensUsed = file->payment->after;
    if (!coins.empty()) FileAsPaid(ctx, wallet, coins);
    Book(ctx, wallet, *file->payment, Find(ctx, wallet, file->payment->coins, true));
    if (auto ok = Save(ctx); !ok) return perror::Fail(ok.error());
    return Settled{false, file->payment->tokens};
  }

  // The coins as sent lie in "Limbo"; beside them may lie the copies of a
  // take-back that a crash interrupted. A coin found in "Bank" or
  // "Fracked" beside its file as sent was taken back already: only the
  // file as sent was left to go.
  std::vector<brisel::Brisel> sent, proposed, elsewhere;
  for (auto& c : coins) {
    if (c.GetFolder() != wallets::kLimbo) elsewhere.push_back(std::move(c));
    else (HoldsProposals(c) ? proposed : sent).push_back(std::move(c));
  }
  std::vector<brisel::Brisel> aside;
  std::set<wallets::CoinKey> returned;
  for (auto& c : elsewhere) {
    const wallets::CoinKey key{c.Denomination, c.Sn};
    const auto asSent = std::find_if(sent.begin(), sent.end(), [&](const auto& s) {
      return wallets::CoinKey{s.Denomination, s.Sn} == key;
    });
    const bool inBalance = c.GetFolder() == wallets::kBank || c.GetFolder() == wallets::kFracked;
    if (inBalance && asSent != sent.end()) {
      if (auto ok = wallet.RemoveCoin(ctx, *asSent); ok) {
        returned.insert(key);
        sent.erase(asSent);
      }
      continue;
    }
    aside.push_back(std::move(c));
  }
  if (auto ok = KeepPaymentFlight(ctx, wallet, *file->payment); !ok) {
    log.Errorf("Failed to record the flight of the payment: %s", ok.error().Text());
    return Settled{true, 0};
  }
  // Put aside first, out of the balance: a crash may have come before the
  // coins went into "Limbo".
  if (!aside.empty()) {
    if (auto ok = wallet.SetCoinsFolder(ctx, aside, wallets::kLimbo); !ok) {
      log.Errorf("Failed to put the coins of the payment aside: %s", ok.error().Text());
    }
    for (auto& c : aside) {
      if (c.GetFolder() != wallets::kLimbo) return Settled{true, 0};
      sent.push_back(std::move(c));
    }
  }
  TakenBack back = TakeBack(ctx, wallet, deps_, sent, proposed);
  for (const auto& c : back.returned) returned.insert({c.Denomination, c.Sn});
  // The coins back in the balance leave the record: a later settling
  // never takes them out again.
  if (!returned.empty()) {
    std::erase_if(file->payment->coins, [&](const auto& key) { return returned.contains(key); });
    if (auto ok = WritePaymentFile(ctx, *file); !ok) return perror::Fail(ok.error());
  }
  // Nothing is paid while one coin is unknown: the record stays, and the
  // coins wait in "Limbo" for a later try.
  if (back.waiting > 0) return Settled{true, 0};
  if (back.paid.empty()) {
    if (auto ok = EndPayment(ctx, wallet, *file); !ok) return perror::Fail(ok.error());
    return Settled{};
  }
  auto paid = Conclude(ctx, wallet, *file, back.paid, false);
  if (!paid) return perror::Fail(paid.error());
  return Settled{false, *paid};
}

perror::Result<int64_t> Billing::Conclude(const logger::Context& ctx, wallets::Wallet& wallet, PaymentFile& file,
                                          std::vector<brisel::Brisel>& coins, bool answered) {
  const auto& log = logger::L(ctx);
  const uint64_t value = ValueOf(coins);
  const auto tokens = static_cast<int64_t>(value / kUnitsPerToken);
  const std::vector<int64_t> after = Cleared(balance_.TokensUsed, tokens);
  Payment& p = *file.payment;
  p.stage = Payment::Stage::Paid;
  p.tokens = tokens;
  p.coins = Keys(coins);
  p.after = after;
  if (auto receipt = utils::GenerateReceiptID()) p.receipt = *receipt;
  // Paid, on disk, before anything else changes: until it is, a restart
  // settles the payment by the coins' fate.
  if (auto ok = WritePaymentFile(ctx, file); !ok) {
    log.Errorf("Failed to record the payment as made: %s", ok.error().Text());
    return perror::Fail(ok.error());
  }
  if (answered) {
    // It fails only without a wallet, which the payment had; a coin it
    // cannot file keeps the record, and the next settling files it.
    (void)BatchFunction(ctx, coins);
  } else {
    FileAsPaid(ctx, wallet, coins);
  }
  Book(ctx, wallet, p, coins);
  // TotalTokensUsed keeps the debt as it was computed until the next Update.
  balance_.TokensUsed = after;
  if (auto ok = Save(ctx); !ok) {
    log.Errorf("The payment is made, but its counters could not be written: %s", ok.error().Text());
    return perror::Fail(perror::ERROR_INTERNAL,
                        "The payment is made, but its counters could not be written: " + ok.error().Text());
  }
  return tokens;
}

perror::Result<> Billing::BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins) {
  const auto& log = logger::L(ctx);
  if (!balance_.Wallet) return perror::Fail(NotLoaded(ctx));
  const wallets::Wallet& wallet = *balance_.Wallet;
  for (auto& c : coins) {
    const auto passed = std::count(c.Statuses.begin(), c.Statuses.end(), cfg::KOLVA_STATUS_PASS);
    std::span<brisel::Brisel> one(&c, 1);
    if (passed >= cfg::MIN_PASSED_NUM_TO_BE_AUTHENTIC) {
      FileAsPaid(ctx, wallet, one);
    } else if (auto ok = wallet.UpdateStatusCommon(ctx, one, true, false); !ok) {
      log.Errorf("Failed to update coin: %s", ok.error().Text());
    }
  }
  return {};
}

perror::Result<> Billing::AddTokens(const logger::Context& ctx, uint32_t sender, int server, int64_t n) {
  std::lock_guard lock(mu_);
  return AddTokensLocked(ctx, sender, server, n);
}

perror::Result<> Billing::AddTokensLocked(const logger::Context& ctx, uint32_t sender, int server, int64_t n) {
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
  // The tokens are written; CheckBalance reloads before it decides, and
  // refuses while the reload fails.
  (void)UpdateLocked(ctx);
  return {};
}

perror::Result<int64_t> Billing::AddAnswers(const logger::Context& ctx, uint32_t sender, int server,
                                            std::span<const uint32_t> ids) {
  if (!ValidServer(server)) return perror::Fail(perror::ERROR_INTERNAL, "Invalid token count");
  std::lock_guard lock(mu_);
  auto file = ReadPaymentFile(ctx);
  if (!file) return perror::Fail(file.error());
  auto& seen = counted_[server];
  auto& order = countedOrder_[server];
  auto& kept = file->counted[server];
  const std::set<uint32_t> recorded(kept.begin(), kept.end());
  std::vector<uint32_t> fresh;
  for (uint32_t id : ids) {
    if (seen.contains(id) || recorded.contains(id) || std::find(fresh.begin(), fresh.end(), id) != fresh.end()) {
      continue;
    }
    fresh.push_back(id);
  }
  if (fresh.size() < ids.size()) {
    logger::L(ctx).Warnf("KOLVA%d repeated %d answer ids; they are not counted again", server,
                         ids.size() - fresh.size());
  }
  if (fresh.empty()) return int64_t{0};
  // Recorded before they count: a crash in between leaves an answer
  // uncounted, never counted twice.
  kept.insert(kept.end(), fresh.begin(), fresh.end());
  if (kept.size() > kCountedIdsPerServer) kept.erase(kept.begin(), kept.end() - kCountedIdsPerServer);
  if (auto ok = WritePaymentFile(ctx, *file); !ok) return perror::Fail(ok.error());
  for (uint32_t id : fresh) {
    seen.insert(id);
    order.push_back(id);
    if (order.size() > kCountedIdsPerServer) {
      seen.erase(order.front());
      order.pop_front();
    }
  }
  const auto n = static_cast<int64_t>(fresh.size());
  if (auto ok = AddTokensLocked(ctx, sender, server, n); !ok) return perror::Fail(ok.error());
  return n;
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
  return Save(ctx);
}

Billing& CurrentBilling() {
  static Billing billing(DefaultDeps());
  return billing;
}

perror::Result<> Update(const logger::Context& ctx) { return CurrentBilling().Update(ctx); }
bool CheckBalance(const logger::Context& ctx, int server, bool* refused) {
  return CurrentBilling().CheckBalance(ctx, server, refused);
}
perror::Result<> AddTokens(const logger::Context& ctx, uint32_t sender, int server, int64_t n) {
  return CurrentBilling().AddTokens(ctx, sender, server, n);
}
perror::Result<> SaveBalance(const logger::Context& ctx, int64_t amount) {
  return CurrentBilling().SaveBalance(ctx, amount);
}

}  // namespace bd::billing
