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
// server, for how many tokens. Once the chat server has them, the record
// says so with the counters as they are after the payment, and only then
// do the coins go to "Sent" and ".versions" get those counters; the
// payment leaves the record last, once every coin it names is filed. A
// payment whose answer did not come, one that the chat server refused, or
// one that a crash interrupted, is settled from the record before anything
// else is paid (a refused one at once, the others at the next Update or
// prompt): a chat server that refuses may have kept the coins' numbers all
// the same. Its coins are checked on the coin servers, and what the
// servers say was taken is what counts as paid (the coins go to "Sent" and
// the counters fall by their value, once); coins the servers still know
// under the numbers sent, which the chat server could still take, are taken
// back under fresh numbers first (take_back.h) and count again only then.
// Only coins that never left (the chat server was not reached) go straight
// back where they were; one that cannot stays in "Limbo" under the record
// for the settling. While the state of a coin stays
// unknown the coins wait in "Limbo" and prompts are refused; while counters
// of a payment cannot be written, prompts are refused too. An answer id
// counts once per server; the last kCountedIdsPerServer ids counted are
// kept in the record, across payments, so a server that repeats one after
// a payment or a restart is not counted again.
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
  // Has the coin servers take the coins' proposed numbers in place
  // (statuses, grade, numbers adopted where a server passed).
  std::function<perror::Result<>(const logger::Context&, std::span<brisel::Brisel>)> pown;
  // Has the coin servers tell which of the coins' numbers or proposed
  // numbers they hold, adopting the proposals they hold.
  std::function<perror::Result<>(const logger::Context&, std::span<brisel::Brisel>)> find;
};
// The worker's picking, the kept identity coin and the coin servers' pown
// and find.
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
  // of at most nine tokens goes free, a larger one is paid first (refused
  // when the wallet cannot cover it, or the payment fails). `refused`, when
  // given, tells whether it may not go because the chat server refused the
  // payment.
  bool CheckBalance(const logger::Context& ctx, int server, bool* refused = nullptr);
  // Pays the whole debt to one chat server and clears every counter. 4100
  // "Pay wallet is not loaded" without a wallet; refused while an earlier
  // payment is not settled. A payment that was made but whose counters
  // could not be written is an error too (nothing is paid again), and so is
  // one the chat server refused (kPaymentRefusedText) unless the coin
  // servers tell it took the coins all the same: then it is paid.
  perror::Result<> Pay(const logger::Context& ctx, uint8_t payType, int server);
  // Files paid coins: 14 passes or more to "Sent", others by their grade.
  perror::Result<> BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins);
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
  };

  perror::Result<> UpdateLocked(const logger::Context& ctx);
  perror::Result<> PayLocked(const logger::Context& ctx, uint8_t payType, int server, bool* refused);
  perror::Result<> AddTokensLocked(const logger::Context& ctx, uint32_t sender, int server, int64_t n);
  // Settles the recorded payment, if any, by the coin servers' verdict on
  // its coins (or, once known paid, by filing them); the caller holds the
  // wallet's lock.
  perror::Result<Settled> Settle(const logger::Context& ctx, wallets::Wallet& wallet);
  // Counts coins that the chat server has as paid: the record first, then
  // the coins to "Sent" (by their statuses when `answered`), the
  // transaction and the counters.
  perror::Result<int64_t> Conclude(const logger::Context& ctx, wallets::Wallet& wallet, PaymentFile& file,
                                   std::vector<brisel::Brisel>& coins, bool answered);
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
bool CheckBalance(const logger::Context& ctx, int server, bool* refused = nullptr);
perror::Result<> AddTokens(const logger::Context& ctx, uint32_t sender, int server, int64_t n);
perror::Result<> SaveBalance(const logger::Context& ctx, int64_t amount);

// ROOT_PATH/.versions
std::filesystem::path BalanceFilePath();

}  // namespace bd::billing
