#include "internal/billing/billing.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "internal/billing/balance_file.h"
#include "internal/billing/payment_file.h"
#include "internal/files/files.h"
#include "internal/utils/utils.h"
#include "internal/worker/exchange.h"
#include "internal/chatkolva/ai.h"
#include "internal/fix/settle.h"
#include "internal/flight/receipt.h"
#include "internal/flight/take_off.h"
#include "internal/flight/view.h"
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

// Whether the log holds the line of the payment's receipt id. The log is
// read as it stands, never reconciled here: that line is what brings it to
// the balance.
perror::Result<bool> Booked(const logger::Context& ctx, wallets::Wallet& wallet, const Payment& p) {
  if (auto ok = wallet.InitTransactionsFile(ctx); !ok) return perror::Fail(ok.error());
  if (auto ok = wallet.LoadTransactions(ctx, false); !ok) return perror::Fail(ok.error());
  for (const auto& t : wallet.Transactions.value_or(std::vector<transactions::Transaction>{})) {
    if (!p.receipt.empty() && t.ReceiptID == p.receipt) return true;
  }
  return false;
}

// The "ChatPay" line of the coins a chat server took, once: a line with the
// payment's receipt id in the log is that line, whatever interrupted the
// payment after it was written.
perror::Result<> Book(const logger::Context& ctx, wallets::Wallet& wallet, const Payment& p,
                      std::span<const wallets::CoinKey> taken) {
  auto booked = Booked(ctx, wallet, p);
  if (!booked) return perror::Fail(booked.error());
  if (*booked) return {};
  std::vector<brisel::Brisel> coins;
  for (const auto& [den, sn] : taken) coins.push_back(brisel::NewFromData(cfg::COIN_ID, den, sn, ""));
  const auto t = worker::Booking(ValueOf(coins), kPayType, kPayType, wallet.Name, p.receipt, true, coins);
  if (auto ok = wallet.DoAppendTransaction(ctx, t); !ok) {
    logger::L(ctx).Warnf("Failed to save transaction: %s", ok.error().Text());
    return ok;
  }
  return {};
}

// The payment leaves the record: its flight is settled and its counters
// written.
perror::Result<> EndPayment(const logger::Context& ctx, PaymentFile& file) {
  file.payment.reset();
  if (auto ok = WritePaymentFile(ctx, file); !ok) {
    logger::L(ctx).Errorf("The settled payment stays in its record until the next look: %s", ok.error().Text());
    return ok;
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

// The payment's flight in "Limbo", when there is one: the flight a chat
// payment owns. Fails when "Limbo" cannot be listed: a flight may be there.
perror::Result<std::optional<flight::FlightView>> PaymentFlight(const logger::Context& ctx,
                                                                const wallets::Wallet& wallet) {
  auto open = flight::ReadOpenFlights(ctx, wallet);
  if (!open) return perror::Fail(open.error());
  for (auto& v : open->flights) {
    if (!v.flight.owner.IsWallet()) return std::optional<flight::FlightView>(std::move(v));
  }
  return std::optional<flight::FlightView>();
}

// The coins of a payment in flight: its record (its owner the chat server
// paid), a copy of each coin, and the coins' own files out of the balance,
// before anything is sent.
perror::Result<flight::Flight> TakeOffPayment(const logger::Context& ctx, const wallets::Wallet& wallet,
                                              std::span<const brisel::Brisel> coins, int server) {
  flight::Boarding boarding;
  boarding.record.op = wallets::FlightOp::ChatPay;
  boarding.record.owner = {wallets::FlightOwner::Kind::ChatPayment, server};
  for (const auto& c : coins) {
    brisel::Brisel copy = c;
    copy.Pans = copy.Ans;
    boarding.Add(copy, wallets::Role::PaidToChat, &c);
  }
  return flight::TakeOff(ctx, wallet, std::move(boarding));
}

perror::Error CountersUnwritten(const perror::Error& why) {
  return perror::New(perror::ERROR_WRITE_FILE,
                     "The payment is made, but its counters could not be written: " + why.Text());
}

perror::Error InFlight(std::string_view waits) {
  return perror::New(perror::ERROR_INVALID_OPERATION,
                     "A payment of the AI answers is still in flight: " + std::string(waits));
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
  // A paid payment's flight was settled before it was counted: with its
  // counters written, it is done. Should the record stay, the next look
  // finds the same counters in both places and ends it then.
  if (paid) (void)EndPayment(ctx, *file);
  return {};
}

perror::Result<> Billing::CheckBalance(const logger::Context& ctx, int server) {
  const auto& log = logger::L(ctx);
  // Held to the reset of the counters: a second prompt waits here and then
  // sees the debt that the first one paid as paid.
  std::lock_guard lock(mu_);
  if (auto ok = UpdateLocked(ctx); !ok) {
    log.Errorf("Failed to update local balance: %s", ok.error().Text());
    return perror::Fail(ok.error());
  }
  auto file = ReadPaymentFile(ctx);
  if (!file) return perror::Fail(file.error());
  if (file->payment) {
    // An earlier payment decides first.
    perror::Result<Settled> settled;
    {
      auto walletLock = wallets::LockWallet(balance_.Wallet->Name);
      settled = Settle(ctx, *balance_.Wallet);
    }
    if (!settled) {
      log.Errorf("Payments stop until the last payment is settled: %s", settled.error().Text());
      return perror::Fail(settled.error());
    }
    if (settled->open) {
      log.Errorf("A payment to the chat servers is not settled yet: %s", settled->waits);
      return perror::Fail(InFlight(settled->waits));
    }
    if (auto ok = UpdateLocked(ctx); !ok) return perror::Fail(ok.error());
  }
  if (balance_.TokensUsed.empty()) {
    log.Errorf("Failed to read balance");
    return perror::Fail(perror::ERROR_INTERNAL, "The counters of the AI answers do not read");
  }
  if (balance_.TotalTokensUsed <= TOKEN_THRESHOLD) return {};
  if (!ValidServer(server)) return perror::Fail(perror::ERROR_INTERNAL, "Invalid chat server");
  const auto total = static_cast<uint64_t>(balance_.TotalTokensUsed);
  if (total > std::numeric_limits<uint64_t>::max() / kUnitsPerToken ||
      balance_.Wallet->Balance < total * kUnitsPerToken) {
    log.Errorf("Total debt is %d tokens. It exceeds the maximum allowed debt", balance_.TotalTokensUsed);
    return perror::Fail(perror::ERROR_NOT_ENOUGH_COINS,
                        "Not enough coins in the wallet to pay " + std::to_string(total) + " tokens of AI answers");
  }
  if (auto ok = PayLocked(ctx, chatkolva::PAY_TYPE_COIN_QXL, server); !ok) {
    log.Errorf("Failed to pay: %s", ok.error().Text());
    return ok;
  }
  return {};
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
  if (!ValidServer(server)) return perror::Fail(perror::ERROR_INTERNAL, "Invalid chat server");
  const uint64_t amount = static_cast<uint64_t>(tokens) * kUnitsPerToken;
  auto file = ReadPaymentFile(ctx);
  if (!file) return perror::Fail(file.error());
  if (file->payment) {
    log.Errorf("A payment to the chat servers is not settled yet");
    return perror::Fail(InFlight("an earlier payment is not settled"));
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
  file->payment = Payment{Payment::Stage::Sent, server, tokens, Keys(*picked), {}, {}, {}};
  if (auto ok = WriteDurably(ctx, *file); !ok) {
    log.Errorf("Failed to record the payment: %s", ok.error().Text());
    return ok;
  }
  // Out of the balance before they leave, as a flight of their own: once
  // sent, the chat server knows their numbers and may take them whenever
  // it likes.
  auto flight = TakeOffPayment(ctx, wallet, *picked, server);
  if (!flight) {
    log.Errorf("Failed to put the coins of the payment in flight: %s", flight.error().Text());
    // Nothing was sent. A take-off that could not undo itself leaves its
    // flight for the payment to settle as never sent; one that left
    // nothing ends the payment.
    auto left = PaymentFlight(ctx, wallet);
    if (!left || *left) {
      if (left) {
        (*left)->payment = flight::FlightView::Payment::NeverSent;
        auto settled = Settle(ctx, wallet, std::move(**left));
        balance_.Wallet = std::move(wallet);
        if (!settled) return perror::Fail(settled.error());
      }
      return perror::Fail(flight.error());
    }
    if (auto ended = EndPayment(ctx, *file); !ended) return perror::Fail(ended.error());
    return perror::Fail(flight.error());
  }
  std::vector<brisel::Brisel> sending = *picked;
  cfg::Verdict status = cfg::KOLVA_STATUS_UNTRIED;
  auto sent = chatkolva::AIPay(ctx, server, *id, sending, payType, &status);
  if (!sent) log.Errorf("Failed to pay: %s", sent.error().Text());
  // What the chat server did: took them; was never reached (nothing
  // left, the coins come back); or refused, or did not answer: a refusal
  // is no refund, and no answer no refusal, so the coins count again only
  // under fresh numbers, and those it took pay the debt.
  flight::FlightView view = flight::LandingView(*flight, {}, flight::Send::None);
  view.asked = false;
  view.payment = sent                               ? flight::FlightView::Payment::Accepted
                 : status == cfg::KOLVA_STATUS_UNTRIED ? flight::FlightView::Payment::NeverSent
                                                       : flight::FlightView::Payment::Unknown;
  auto settled = Settle(ctx, wallet, std::move(view));
  balance_.Wallet = std::move(wallet);
  if (!settled) return perror::Fail(settled.error());
  if (settled->open) return perror::Fail(InFlight(settled->waits));
  if (sent) return {};
  if (settled->tokens >= tokens) return {};  // the coin servers tell it took them all the same
  if (status == cfg::KOLVA_STATUS_FAIL) {
    log.Errorf("KOLVA%d refused the payment", server);
    return perror::Fail(perror::ERROR_KOLVA_UNAVAILABLE, kPaymentRefusedText);
  }
  return perror::Fail(sent.error());
}

perror::Result<Billing::Settled> Billing::Settle(const logger::Context& ctx, wallets::Wallet& wallet,
                                                 std::optional<flight::FlightView> landing) {
  const auto& log = logger::L(ctx);
  auto file = ReadPaymentFile(ctx);
  if (!file) return perror::Fail(file.error());
  if (!file->payment) return Settled{};
  Payment& p = *file->payment;
  if (p.stage == Payment::Stage::Paid) {
    // Counted already: its counters go into ".versions", then it is done.
    log.Infof("Finishing a payment of %d tokens to KOLVA%d", p.tokens, p.server);
    if (auto ok = Book(ctx, wallet, p, p.coins); !ok) return perror::Fail(ok.error());
    balance_.TokensUsed = p.after;
    if (auto ok = Save(ctx); !ok) return perror::Fail(CountersUnwritten(ok.error()));
    return Settled{false, p.tokens, {}};
  }
  std::optional<flight::FlightView> view = std::move(landing);
  if (!view) {
    // After a restart, or a payment whose outcome was left open: the coin
    // servers tell which numbers they hold.
    auto left = PaymentFlight(ctx, wallet);
    if (!left) return Settled{true, 0, "the payment's flight could not be looked for: " + left.error().Text()};
    view = std::move(*left);
    if (view) {
      if (auto found = fix::FindFor(ctx, {&*view}, nullptr); !found) {
        log.Errorf("Failed to ask the coin servers about the payment: %s", found.error().Text());
        return Settled{true, 0, "the coin servers could not be asked: " + found.error().Text()};
      }
    }
  }
  if (view) {
    auto booked = Booked(ctx, wallet, p);
    if (!booked) return Settled{true, 0, "the log could not be read: " + booked.error().Text()};
    view->booked = *booked;
    // What a plan finds taken is in the record before the plan lets the
    // coins go: a kill between the two never loses what the chat server
    // was paid. The plan that ends the flight books it, too, before the
    // flight's record goes: the coins' own files left the balance at the
    // take-off, and the log is read against the balance (and brought to
    // it) wherever no flight record says that coins are out. The receipt
    // id is the flight's (flight/receipt.h), in the record first: a kill
    // never books it twice, and the limbo recovery tells by the log that
    // the copies still in "Limbo" are booked.
    auto record = [&](const flight::FlightView& v, const flight::Plan& plan) {
      bool more = false;
      for (size_t i = 0; i < plan.ends.size() && i < v.coins.size(); ++i) {
        if (plan.ends[i] != flight::End::Paid) continue;
        const wallets::CoinKey key{v.coins[i].coin.Denomination, v.coins[i].coin.Sn};
        if (std::find(p.taken.begin(), p.taken.end(), key) != p.taken.end()) continue;
        p.taken.push_back(key);
        more = true;
      }
      const bool ends = plan.Settled() && !p.taken.empty();
      if (ends && p.receipt != flight::ReceiptOf(v)) {
        p.receipt = flight::ReceiptOf(v);
        more = true;
      }
      if (more && !WriteDurably(ctx, *file)) return false;
      return !ends || Book(ctx, wallet, p, p.taken).has_value();
    };
    const fix::Settled settled = fix::SettleFlight(ctx, wallet, std::move(*view), nullptr, record);
    const bool waits = !settled.applied.whole || !settled.applied.waits.empty() ||
                       std::find(settled.applied.ends.begin(), settled.applied.ends.end(), flight::End::Waits) !=
                           settled.applied.ends.end();
    // Nothing is counted while one coin is unknown: the record stays.
    if (waits) {
      return Settled{true, 0, settled.applied.waits.empty() ? "a coin of the payment is unknown" : settled.applied.waits};
    }
  }
  // The flight is settled: what it found taken pays the debt; the coins
  // that came back count again.
  if (p.taken.empty()) {
    if (auto ok = EndPayment(ctx, *file); !ok) return perror::Fail(ok.error());
    return Settled{};
  }
  auto paid = Conclude(ctx, wallet, *file);
  if (!paid) return perror::Fail(paid.error());
  return Settled{false, *paid, {}};
}

perror::Result<int64_t> Billing::Conclude(const logger::Context& ctx, wallets::Wallet& wallet, PaymentFile& file) {
  const auto& log = logger::L(ctx);
  Payment& p = *file.payment;
  uint64_t value = 0;
  for (const auto& [den, sn] : p.taken) value += brisel::GetBalancePartByDenominationCode(den);
  const auto tokens = static_cast<int64_t>(value / kUnitsPerToken);
  const std::vector<int64_t> after = Cleared(balance_.TokensUsed, tokens);
  p.stage = Payment::Stage::Paid;
  p.tokens = tokens;
  p.coins = std::move(p.taken);
  p.taken.clear();
  p.after = after;
  if (p.receipt.empty()) {
    // Booked without its flight (the record went before its line was
    // written, as an earlier version did it).
    auto receipt = utils::GenerateReceiptID();
    if (!receipt) return perror::Fail(receipt.error());
    p.receipt = std::move(*receipt);
  }
  // Paid, on disk, before anything else changes: until it is, a restart
  // counts the same coins from the record's list of those taken.
  if (auto ok = WritePaymentFile(ctx, file); !ok) {
    log.Errorf("Failed to record the payment as made: %s", ok.error().Text());
    return perror::Fail(ok.error());
  }
  if (auto ok = Book(ctx, wallet, p, p.coins); !ok) {
    log.Errorf("The payment is made, but its line could not be written: %s", ok.error().Text());
    return perror::Fail(ok.error());
  }
  // TotalTokensUsed keeps the debt as it was computed until the next Update.
  balance_.TokensUsed = after;
  if (auto ok = Save(ctx); !ok) {
    log.Errorf("The payment is made, but its counters could not be written: %s", ok.error().Text());
    return perror::Fail(CountersUnwritten(ok.error()));
  }
  return tokens;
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
perror::Result<> CheckBalance(const logger::Context& ctx, int server) {
  return CurrentBilling().CheckBalance(ctx, server);
}
perror::Result<> AddTokens(const logger::Context& ctx, uint32_t sender, int server, int64_t n) {
  return CurrentBilling().AddTokens(ctx, sender, server, n);
}
perror::Result<> SaveBalance(const logger::Context& ctx, int64_t amount) {
  return CurrentBilling().SaveBalance(ctx, amount);
}

}  // namespace bd::billing
