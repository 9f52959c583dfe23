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
// filing. A payment whose answer did not come may have been taken all the
// same: its coins are then checked on the coin servers before anything is
// decided, and what the servers say was taken is what counts as paid (the
// coins go to "Sent" and the counters fall by their value); coins whose
// state stays unknown are put aside in "Limbo", and prompts wait until a
// later check settles them. An answer id counts once per server.
namespace bd::billing {

inline constexpr int64_t TOKEN_THRESHOLD = 9;
inline constexpr int64_t TOKEN_PRICE = 1;  // coins a token
inline constexpr uint64_t kUnitsPerCoin = 100000000;
inline constexpr int kServers = config::TOTAL_KOLVA_NUMBER;
inline constexpr const char* kBalanceFileName = ".versions";
inline constexpr const char* kPayType = "ChatPay";
// Answer ids remembered per server, so a repeated id is not counted again.
inline constexpr size_t kCountedIdsPerServer = 4096;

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
  // Has the coin servers grade the coins in place (statuses and grade).
  std::function<perror::Result<>(const logger::Context&, std::span<brisel::Brisel>)> detect;
};
// The worker's picking, the kept identity coin and the coin servers' detect.
Deps DefaultDeps();

class Billing {
 public:
  explicit Billing(Deps deps);

  // Reloads the counters from ".versions" (a missing or broken file counts
  // as no debt) and the wallet "Default"; the wallet's failure is returned
  // and the total is then not recomputed.
  perror::Result<> Update(const logger::Context& ctx);
  // Whether a prompt to chat server `server` may go: after Update, a debt
  // of at most nine tokens goes free, a larger one is paid first (refused
  // when the wallet cannot cover it, or the payment fails).
  bool CheckBalance(const logger::Context& ctx, int server);
  // Pays the whole debt to one chat server and clears every counter. 4100
  // "Pay wallet is not loaded" without a wallet.
  perror::Result<> Pay(const logger::Context& ctx, uint8_t payType, int server);
  // Files paid coins: 14 passes or more to "Sent", others by their grade.
  perror::Result<> BatchFunction(const logger::Context& ctx, std::span<brisel::Brisel> coins);
  // Adds n tokens to the counter of one server and writes the file. A
  // negative n, a server outside 0..24 or a counter that would overflow is
  // refused (4100) and nothing changes.
  perror::Result<> AddTokens(const logger::Context& ctx, uint32_t sender, int server, int64_t n);
  // Counts the finished answers of one server once each: ids this server
  // was counted for already are left out. Returns the tokens added.
  perror::Result<int64_t> AddAnswers(const logger::Context& ctx, uint32_t sender, int server,
                                     std::span<const uint32_t> ids);
  // Records a credit of `amount` tokens (one coin each): a "ChatPay"
  // transaction without coins of their value in units, and the tokens off
  // the counter of server 0.
  perror::Result<> SaveBalance(const logger::Context& ctx, int64_t amount);

  // A copy of the current balance.
  Balance Current() const;
  // Coins of a payment whose outcome is still unknown.
  size_t PendingCoins() const;

 private:
  perror::Result<> UpdateLocked(const logger::Context& ctx);
  perror::Result<> PayLocked(const logger::Context& ctx, uint8_t payType, int server);
  // Settles a payment whose answer did not come by the coin servers'
  // verdict on its coins; true when nothing stays unknown.
  bool Settle(const logger::Context& ctx, wallets::Wallet& wallet, std::vector<brisel::Brisel> coins);
  // The counters fall by `tokens` paid; all of them are cleared and what
  // stays owed is put on server 0.
  void Paid(int64_t tokens);
  perror::Result<> Save(const logger::Context& ctx) const;

  Deps deps_;
  mutable std::mutex mu_;
  Balance balance_;
  // Coins sent in a payment that got no answer and whose state the coin
  // servers could not yet tell; they lie in "Limbo".
  std::vector<brisel::Brisel> pending_;
  // Units that settled payments found taken, ever (only differences count).
  uint64_t paidUnits_ = 0;
  std::array<std::deque<uint32_t>, kServers> countedOrder_;
  std::array<std::set<uint32_t>, kServers> counted_;
};

// The process-wide billing (CurrentBalance), with DefaultDeps.
Billing& CurrentBilling();

perror::Result<> Update(const logger::Context& ctx);
bool CheckBalance(const logger::Context& ctx, int server);
perror::Result<> AddTokens(const logger::Context& ctx, uint32_t sender, int server, int64_t n);
perror::Result<> SaveBalance(const logger::Context& ctx, int64_t amount);

// ROOT_PATH/.versions
std::filesystem::path BalanceFilePath();

}  // namespace bd::billing
