#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The records of a wallet's transaction log and receipts, and the text form
// of their lines. The wallet store (package wallets) reads, writes and
// reconciles the files; this package only knows what a line says.
//
// "transactions.csv": one line per transaction, ended by CR LF, seven fields
// separated by commas: message, Unix seconds, amount in units, receipt id,
// type, from, negative flag ("1" or "0"). Commas in the message and in the
// from text are written with a backslash before them. Lines of six fields
// (no from) are read too.
//
// A receipt "<receipt id>.txt": one line per coin, ended by CR LF: serial
// number, denomination code, pown string and result, separated by commas.
namespace bd::transactions {

using Clock = std::chrono::system_clock;

struct TransactionDetail {
  uint32_t Sn = 0;
  uint8_t Denomination = 0;
  std::string PownString;
  std::string Result;  // a grade name

  // {"sn", "denomination", "pownstring", "result"}
  nlohmann::ordered_json Json() const;
};

struct Transaction {
  uint64_t Amount = 0;  // units of 10^-8 coin
  double AmountFloat = 0;
  std::string Message;
  std::string Type;
  std::string From;
  Clock::time_point Datetime;
  std::string ReceiptID;  // 32 hex digits, or "-" for an adjustment
  std::vector<TransactionDetail> Details;  // empty for transactions read from the log
  // The balance after this transaction, in units. Signed: a log whose
  // outgoing lines exceed what came in before them shows a negative balance
  // rather than wrapping around.
  int64_t RunningBalance = 0;
  double RunningBalanceFloat = 0;
  bool Negative = false;

  void AddDetail(uint8_t denomination, uint32_t sn, std::string pownstring, std::string result);

  // {"amount", "message", "type", "from", "datetime" (RFC 3339, local zone),
  //  "receiptid", "details" (null when empty), "running_balance", "negative"}
  nlohmann::ordered_json Json() const;
};

struct GetReceiptOutput {
  int64_t TotalCoins = 0;
  int64_t TotalAuthentic = 0;
  int64_t TotalFracked = 0;
  int64_t TotalCounterfeit = 0;
  int64_t TotalLimbo = 0;
  std::vector<TransactionDetail> TransactionDetails;

  // Counts one coin by its result text and appends it.
  void Add(TransactionDetail d);
  // {"total_coins", "total_authentic", "total_fracked", "total_counterfeit",
  //  "total_limbo", "transactions"}
  nlohmann::ordered_json Json() const;
};

// A transaction of now: AmountFloat from the amount, no details, positive,
// running balance 0.
Transaction New(uint64_t amount, std::string message, std::string ttype, std::string from, std::string receiptID);

// The log line of a transaction, CR LF included. Line breaks in the texts
// are written as blanks, so that no text can make a line of its own.
std::string EncodeLine(const Transaction& t);
// The transaction of one log line (without its line end), or none for a line
// of fewer than six fields. Fields that do not read as numbers give 0. A line
// of more than seven fields (a comma that was not escaped) takes its last
// field as the negative flag and joins the fields between as the from text.
// The running balance is left for the caller.
std::optional<Transaction> DecodeLine(std::string_view line);

// The receipt of a transaction: one line per detail.
std::string EncodeReceipt(const Transaction& t);
// The coin of one receipt line, or none for a line of other than four fields.
std::optional<TransactionDetail> DecodeReceiptLine(std::string_view line);

// RFC 3339 in the local time zone, with the fraction of a second when there
// is one ("2024-05-01T10:20:30.5+02:00", "Z" for UTC).
std::string FormatDatetime(Clock::time_point t);

}  // namespace bd::transactions
