#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/brisel/brisel.h"
#include "internal/chat/chatcoin/chatcoin.h"
#include "internal/chatkolva/ai.h"
#include "internal/config/constants.h"
#include "internal/flight/engine.h"
#include "internal/logger/logger.h"
#include "internal/perror/perror.h"
#include "internal/wallets/wallet.h"

// The bill of the AI answers. Per chat server a counter (tokens) of the
// finished AI answers that this installation got and has not paid for,
// kept in ".versions" of the root folder:
//
//   {"total_tokens_used":3,"tokens_used":[0,0,1,0,2,0,...]}
//
// compact, without a closing line break, rewritten whole (temporary file,
// flushed, renamed over the old one), mode 0644. A debt of up to nine
// tokens is let through; before the next prompt after that the whole debt
// is paid, one coin a token, with coins of the wallet "Default" to the chat
// server that gets the prompt, and every counter is cleared.
//
// One payment at a time: a Billing holds its mutex from the check of the
// debt to the reset of the counters, so two prompts at once never both pay
// one debt, and the wallet's lock from the pick of the coins to their
// filing.
//
// A payment leaves once. Before its coins are sent it is recorded in
// ".chatpay" beside ".versions" (payment_file.h): which coins, to which
// server, for how many tokens. Then its coins are a flight of the flight
// engine (flight/engine.h) that the billing owns: the flight's record names
// the chat server, a copy of each coin lies in "Limbo", and the coins' own
// files are out of the balance before the chat server gets their numbers.
// What the chat server did settles the flight: it took the coins (they are
// paid); it was never reached (they come back as they were); or it refused
// or did not answer: a refusal is no refund, and no answer no refusal, so
// the coins are taken back under fresh numbers of the wallet's own, and
// those the coin servers no longer hold under the numbers sent were taken
// by the chat server: they are paid. Each coin found taken is put in the
// record before its copy goes; once the flight is settled, what was taken
// is counted (the record says so with the counters as they are after the
// payment, then ".versions" gets them and the payment leaves the record).
// While a coin's state stays unknown, or counters of a payment cannot be
// written, prompts are refused and say why. A flight left open (a crash,
// no coin server to ask) is settled at the next Update or prompt, after a
// restart too. An answer id counts once per server; the last
// kCountedIdsPerServer ids counted are kept in the record, across
// payments, so a server that repeats one after a payment or a restart is
// not counted again.
namespace bd::billing {

inline constexpr int64_t TOKEN_THRESHOLD = 9;
inline constexpr int64_t TOKEN_PRICE = 1;  // coins a token
inline constexpr uint64_t kUnitsPerCoin = 100000000;
inline constexpr int kServers = config::TOTAL_KOLVA_NUMBER;
inline constexpr const char* kBalanceFileName = ".versions";
inline constexpr const char* kPayType = "ChatPay";
// Answer ids remembered per server, so a repeated id is not counted again:
// as many as one poll takes from one server.
inline constexpr size_t kCountedIdsPerServer = chatkolva::kMaxAIPollIds;
// What Pay answers when the chat server refused the payment (its coins
// taken back or found taken first).
inline constexpr const char* kPaymentRefusedText = "The chat server refused the payment";

struct PaymentFile;

struct Balance {
  int64_t TotalTokensUsed = 0;
  std::vector<int64_t> TokensUsed;
  std::optional<wallets::Wallet> Wallet;  // "Default" with its contents

  // {"total_tokens_used", "tokens_used"}.
  nlohmann::ordered_json Json() const;
};

// What billing takes from the coin operations and the chat services;
// tests replace them.
struct Deps {
  // Copies of the wallet's coins that make up the amount exactly (change
  // made first when needed); the caller holds the wallet's lock.
  std::function<perror::Result<std::vector<brisel::Brisel>>(const logger::Context&, wallets::Wallet&, uint64_t)>
      pick;
  // The installation's identity coin.
  std::function<perror::Result<chat::chatcoin::Brisel>(const logger::Context&)> identity;
};
// The worker's picking and the kept identity coin.
Deps DefaultDeps();

class Billing {
 public:
  explicit Billing(Deps deps);

  // Reloads the counters from ".versions" (a missing or broken file counts
  // as no debt; a file without "tokens_used" as 25 zero counters) and the
  // wallet "Default", and settles a payment in flight; the wallet's or the
  // payment record's failure is returned and the total is then not
  // recomputed.
  perror::Result<> Update(const logger::Context& ctx);
  // Whether a prompt to chat server `server` may go: after Update, a debt
  // of at most nine tokens goes free, a larger one is paid first. Refused,
  // and why: the chat server refused the payment (ERROR_KOLVA_UNAVAILABLE,
  // kPaymentRefusedText), a payment is still in flight
  // (ERROR_INVALID_OPERATION, with what it waits for), the wallet cannot
  // cover the debt (ERROR_NOT_ENOUGH_COINS), the counters cannot be written
  // (ERROR_WRITE_FILE), or the error that stopped the payment.
  perror::Result<> CheckBalance(const logger::Context& ctx, int server);
  // Pays the whole debt to one chat server and clears every counter. 4100
  // "Pay wallet is not loaded" without a wallet; refused while an earlier
  // payment is not settled. A payment that was made but whose counters
  // could not be written is an error too (nothing is paid again), and so is
  // one the chat server refused (kPaymentRefusedText) unless the coin
  // servers tell it took the coins all the same: then it is paid.
  perror::Result<> Pay(const logger::Context& ctx, uint8_t payType, int server);
  // Adds n tokens to the counter of one server and writes the file. A
  // negative n, a server outside 0..24 or a counter that would overflow is
  // refused (4100) and nothing changes.
  perror::Result<> AddTokens(const logger::Context& ctx, uint32_t sender, int server, int64_t n);
  // Counts the finished answers of one server once each: ids this server
  // was counted for already are left out. The new ids are recorded before
  // they are counted (an error when they cannot be). Returns the tokens
  // added.
  perror::Result<int64_t> AddAnswers(const logger::Context& ctx, uint32_t sender, int server,
                                     std::span<const uint32_t> ids);
  // Records a credit of `amount` tokens (one coin each): a "ChatPay"
  // transaction without coins of their value in units, and the tokens off
  // the counter of server 0.
  perror::Result<> SaveBalance(const logger::Context& ctx, int64_t amount);

  // A copy of the current balance.
  Balance Current() const;
  // Coins of a recorded payment whose outcome is still unknown.
  size_t PendingCoins() const;

 private:
  // What settling the payment in flight came to.
  struct Settled {
    bool open = false;    // a coin's state is still unknown
    int64_t tokens = 0;   // tokens found paid
    std::string waits;    // why it is open
  };

  perror::Result<> UpdateLocked(const logger::Context& ctx);
  perror::Result<> PayLocked(const logger::Context& ctx, uint8_t payType, int server);
  perror::Result<> AddTokensLocked(const logger::Context& ctx, uint32_t sender, int server, int64_t n);
  // Settles the recorded payment, if any: its flight from `landing` (the
  // view right after the chat server's answer), or from "Limbo" and what
  // the coin servers say; then what was taken is counted. The caller holds
  // the wallet's lock.
  perror::Result<Settled> Settle(const logger::Context& ctx, wallets::Wallet& wallet,
                                 std::optional<flight::FlightView> landing = std::nullopt);
  // Counts the coins found taken: the record says so first, then the
  // transaction and the counters.
  perror::Result<int64_t> Conclude(const logger::Context& ctx, wallets::Wallet& wallet, PaymentFile& file);
  // Writes the counters; a paid payment of the record leaves it once they
  // are written.
  perror::Result<> Save(const logger::Context& ctx);

  Deps deps_;
  mutable std::mutex mu_;
  Balance balance_;
  std::array<std::deque<uint32_t>, kServers> countedOrder_;
  std::array<std::set<uint32_t>, kServers> counted_;
};

// The process-wide billing (CurrentBalance), with DefaultDeps.
Billing& CurrentBilling();

perror::Result<> Update(const logger::Context& ctx);
perror::Result<> CheckBalance(const logger::Context& ctx, int server);
perror::Result<> AddTokens(const logger::Context& ctx, uint32_t sender, int server, int64_t n);
perror::Result<> SaveBalance(const logger::Context& ctx, int64_t amount);

// ROOT_PATH/.versions
std::filesystem::path BalanceFilePath();

}  // namespace bd::billing
