#include "internal/files/files.h"
#include "internal/utils/utils.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/wallet.h"

// The wallet's transaction log and receipts. The log only grows; whenever
// its running total differs from the balance the coin files give, a
// "Balance Adjustment" line brings it to the wallet's real balance.
namespace bd::wallets {

namespace tx = bd::transactions;

namespace {

// The longest line before its line end that the log may hold.
constexpr size_t kMaxLine = 65535;

// A flight not yet settled. Its steps move files one by one and its line
// comes last, so between two steps (or after a kill there) the files may
// count one side of the exchange before the other has left; its owner (the
// recovery, or the billing for a chat payment) books the difference whole
// once it is settled.
bool FlightAwaitsRecovery(const Ctx& ctx, const Wallet& wallet) { return !ReadFlightRecords(ctx, wallet).empty(); }

double SignedFloat(int64_t units) {
  return units < 0 ? -utils::GetBalanceFloat(static_cast<uint64_t>(-units)) : utils::GetBalanceFloat(units);
}

}  // namespace

Path Wallet::GetTransactionFilePath() const { return Root() / "transactions.csv"; }

Path Wallet::GetReceiptsDir() const { return Root() / "Receipts"; }

perror::Result<> Wallet::InitTransactionsFile(const Ctx& ctx) const {
  const auto& log = logger::L(ctx);
  auto& env = files::Current();
  const Path file = GetTransactionFilePath();
  auto there = env.Exists(file);
  if (!there) {
    log.Errorf("Failed to look for transactions file: %s", there.error().Text());
    return perror::Fail(there.error());
  }
  if (!*there) {
    // Appending nothing creates the file and never truncates one that a
    // concurrent call made meanwhile.
    if (auto ok = env.Append(file, {}, files::kFileMode); !ok) {
      log.Errorf("Failed to create transactions file: %s", ok.error().Text());
      return ok;
    }
  }
  const Path dir = GetReceiptsDir();
  auto dirThere = env.Exists(dir);
  if (!dirThere) return perror::Fail(dirThere.error());
  if (!*dirThere) {
    if (auto ok = env.MkDir(dir, files::kDirMode); !ok) {
      log.Errorf("Failed to create receipts dir: %s", ok.error().Text());
      return ok;
    }
  }
  return {};
}

perror::Result<> Wallet::DoAppendTransaction(const Ctx& ctx, const tx::Transaction& t) const {
  const auto& log = logger::L(ctx);
  auto& env = files::Current();
  if (auto ok = env.Append(GetTransactionFilePath(), files::AsBytes(tx::EncodeLine(t)), files::kFileMode); !ok) {
    log.Errorf("Failed to open transactions file for %s:%s", Name, ok.error().Text());
    return ok;
  }
  // Written whole: a receipt of an id used before (the adjustments' "-")
  // never keeps lines of the earlier one.
  const Path receipt = GetReceiptsDir() / (t.ReceiptID + ".txt");
  if (auto ok = env.WriteWhole(receipt, files::AsBytes(tx::EncodeReceipt(t)), files::kFileMode); !ok) {
    log.Errorf("Failed to open GUID file %s for %s:%s", t.ReceiptID, Name, ok.error().Text());
    return ok;
  }
  return {};
}

perror::Result<> Wallet::LoadTransactions(const Ctx& ctx, bool mayReconcile) {
  const auto& log = logger::L(ctx);
  auto& env = files::Current();
  const Path file = GetTransactionFilePath();
  auto fail = [](const std::string& what, const perror::Error& e) {
    return perror::Fail(perror::ERROR_READ_TRANSACTIONS, what + e.Text());
  };
  auto there = env.Exists(file);
  if (!there) return fail("Failed to get transactions: ", there.error());
  if (!*there) {
    log.Warnf("Transaction file doesn't exist for %s", Name);
    if (auto ok = env.Append(file, {}, files::kFileMode); !ok) return fail("Failed to get transactions: ", ok.error());
  }
  auto data = env.Read(file);
  if (!data) return fail("Failed to get transactions: ", data.error());

  std::vector<tx::Transaction> list;
  int64_t running = 0;
  const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  const utils::Lines lines = utils::SplitLines(text, kMaxLine);
  for (std::string_view line : lines.Text) {
    auto t = tx::DecodeLine(line);
    if (!t) {
      log.Debugf("Invalid transaction record, skipping it: %s", std::string(line));
      continue;
    }
    running += t->Negative ? -static_cast<int64_t>(t->Amount) : static_cast<int64_t>(t->Amount);
    t->RunningBalance = running;
    t->RunningBalanceFloat = SignedFloat(running);
    list.push_back(std::move(*t));
  }
  if (lines.TooLong) {
    log.Errorf("Failed to read %s: %s", file.string(), "line too long");
    return perror::Fail(perror::ERROR_READ_TRANSACTIONS, "Failed to scan transactions: line too long");
  }

  const auto balance = static_cast<int64_t>(Balance);
  if (running != balance && (!mayReconcile || HeldByAnotherThread(Name))) {
    // An operation is between filing coins and writing its own line (or
    // was when Balance was read): the difference is that line, still to
    // come, and no adjustment.
    log.Debugf("Wallet %s is busy; its log is not reconciled now", Name);
  } else if (running != balance && FlightAwaitsRecovery(ctx, *this)) {
    log.Debugf("Wallet %s has a flight to settle; its log is not reconciled now", Name);
  } else if (running != balance) {
    const bool up = running < balance;
    tx::Transaction t = tx::New(static_cast<uint64_t>(up ? balance - running : running - balance),
                                "Balance Adjustment", "Adjustment", "", "-");
    t.Negative = !up;
    t.RunningBalance = balance;
    t.RunningBalanceFloat = SignedFloat(balance);
    if (auto ok = DoAppendTransaction(ctx, t); !ok) {
      log.Debugf("Failed to append adjustment for %s", Name);
      return ok;
    }
    list.push_back(std::move(t));
  }
  Transactions = std::move(list);
  return {};
}

perror::Result<> Wallet::AppendTransaction(const Ctx& ctx, const tx::Transaction& t) {
  if (auto ok = InitTransactionsFile(ctx); !ok) return ok;
  if (auto ok = LoadTransactions(ctx); !ok) return ok;
  return DoAppendTransaction(ctx, t);
}

perror::Result<std::string> Wallet::AppendNewTransaction(const Ctx& ctx, uint64_t amount, std::string_view ttype,
                                                         std::string_view message, std::string_view from,
                                                         std::span<const Brisel> coins, bool isNegative,
                                                         std::string_view receiptID) {
  auto rid = receiptID.empty() ? utils::GenerateHex(16) : perror::Result<std::string>(std::string(receiptID));
  if (!rid) return perror::Fail(rid.error());
  tx::Transaction t = tx::New(amount, std::string(message), std::string(ttype), std::string(from), *rid);
  t.Negative = isNegative;
  for (const auto& c : coins) t.AddDetail(c.Denomination, c.Sn, c.GetPownString(), c.GetGradeStatusString());
  if (auto ok = AppendTransaction(ctx, t); !ok) {
    logger::L(ctx).Warnf("Failed to save transaction for wallet %s:%s", Name, ok.error().Text());
    return perror::Fail(perror::ERROR_SAVE_TRANSACTION, "Failed to save transaction: " + ok.error().Text());
  }
  return *rid;
}

perror::Result<std::optional<tx::Transaction>> Wallet::GetLastTransaction(const Ctx& ctx) {
  if (auto ok = LoadTransactions(ctx); !ok) {
    return perror::Fail(perror::ERROR_READ_TRANSACTIONS, "Failed to get transactions: " + ok.error().Text());
  }
  if (!Transactions || Transactions->empty()) return std::optional<tx::Transaction>();
  return std::optional<tx::Transaction>(Transactions->back());
}

perror::Result<tx::GetReceiptOutput> Wallet::GetReceipt(const Ctx& ctx, std::string_view guid) const {
  const auto& log = logger::L(ctx);
  auto& env = files::Current();
  const Path file = GetReceiptsDir() / (std::string(guid) + ".txt");
  auto there = env.Exists(file);
  if (!there) return perror::Fail(there.error());
  if (!*there) {
    log.Warnf("Receipt %s for wallet %s does not exist", std::string(guid), Name);
    return perror::Fail(perror::ERROR_RECEIPT_NOT_EXISTS,
                        "Receipt " + std::string(guid) + " does not exist for wallet " + Name);
  }
  auto data = env.Read(file);
  if (!data) {
    log.Errorf("Failed to read receipt %s: %s", std::string(guid), data.error().Text());
    return perror::Fail(perror::ERROR_READ_TRANSACTIONS, "Failed to get receipt: " + data.error().Text());
  }
  tx::GetReceiptOutput out;
  // A line too long ends the reading; the lines before it still count.
  const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  for (std::string_view line : utils::SplitLines(text, kMaxLine).Text) {
    auto d = tx::DecodeReceiptLine(line);
    if (!d) {
      log.Warnf("Invalid receipt record, skipping it: %s", std::string(line));
      continue;
    }
    out.Add(std::move(*d));
  }
  return out;
}

perror::Result<> Wallet::DeleteTransactionsAndReceipts(const Ctx& ctx) {
  const auto& log = logger::L(ctx);
  auto& env = files::Current();
  if (auto ok = env.Remove(GetTransactionFilePath()); !ok) {
    log.Errorf("Failed to delete transactions of %s: %s", Name, ok.error().Text());
    return perror::Fail(perror::ERROR_DELETE_TRANSACTIONS, "Failed to delete transactions: " + ok.error().Text());
  }
  if (auto ok = env.RemoveAll(GetReceiptsDir()); !ok) {
    log.Errorf("Failed to delete receipts of %s: %s", Name, ok.error().Text());
    return perror::Fail(perror::ERROR_DELETE_RECEIPTS, "Failed to delete receipts: " + ok.error().Text());
  }
  if (auto ok = InitTransactionsFile(ctx); !ok) return ok;
  Transactions = std::vector<tx::Transaction>();
  return {};
}

}  // namespace bd::wallets
