#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "internal/billing/billing.h"

// The billing's own record beside ".versions": the payment in flight and
// the answer ids counted last. ROOT_PATH/.chatpay, JSON,
// rewritten whole (temporary file, flushed, renamed over the old one),
// mode 0600:
//
//   {"counted":[[17,18],[],...],
//    "payment":{"stage":"sent","server":6,"tokens":10,"coins":[[0,5000],[0,5001],...],
//               "taken":[[0,5001]]}}
//
// "counted": per chat server (25 lists) the ids of the answers counted
// last, payments notwithstanding, oldest first, at most
// kCountedIdsPerServer each. "payment", while one is in flight: the coins
// (denomination, serial number) sent to chat server "server" for "tokens"
// tokens of debt. Stage "sent": written before the coins leave; the
// outcome is unknown and ".versions" still holds the debt; "taken", when
// there, names the coins found taken by the chat server so far, recorded
// before their flight lets them go (the payment counts them once its
// flight is settled). Stage "paid":
// the chat server has the coins; "tokens_used" holds the counters as they
// are once the payment is counted, and they count instead of ".versions"
// until ".versions" holds them too. "receipt" is the receipt id of the
// payment's "ChatPay" line in the transaction log, which is written once:
// chosen, and kept here, before that line is written, which is before the
// flight's record goes (stage "sent" with "taken") or, for a payment whose
// flight ended without it, once it is "paid".
namespace bd::billing {

inline constexpr const char* kPaymentFileName = ".chatpay";

struct Payment {
  enum class Stage { Sent, Paid };
  Stage stage = Stage::Sent;
  int server = 0;
  int64_t tokens = 0;
  std::vector<wallets::CoinKey> coins;
  std::vector<wallets::CoinKey> taken;  // Sent only: the coins found taken so far
  std::vector<int64_t> after;  // Paid only: the counters once paid
  std::string receipt;         // the receipt id of its "ChatPay" line, once chosen
};

struct PaymentFile {
  std::array<std::vector<uint32_t>, kServers> counted;
  std::optional<Payment> payment;
};

// ROOT_PATH/.chatpay
std::filesystem::path PaymentFilePath();

// The record; an empty one when there is no file. A file that cannot be
// read or is no such record is an error (logged): without it a payment in
// flight could be paid again.
perror::Result<PaymentFile> ReadPaymentFile(const logger::Context& ctx);
// Rewrites the record whole; the error is logged and returned.
perror::Result<> WritePaymentFile(const logger::Context& ctx, const PaymentFile& f);

}  // namespace bd::billing
