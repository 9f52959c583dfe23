/*
 * Checks the wallet's transaction log and its receipts: loading parses the log, computes running
 * balances and appends an adjustment when the total differs from the wallet's balance. That
 * adjustment is held back while a flight record is present or another thread holds the wallet.
 * Appending writes the log line first and the receipt after it, so the two can fail separately.
 * Many cases set `Balance` by hand before loading, which fixes the difference to expect; amounts
 * are integers, with 100000000 to one whole unit.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "internal/wallets/flight_record.h"
#include "internal/wallets/lock.h"
#include "tests/support/fault_env.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::wallets::testing {
namespace {

namespace tx = bd::transactions;

class LogTest : public WalletTest {
 protected:
  std::string Log() const { return Read(w_.GetTransactionFilePath()); }
  // Splits on CRLF and expects nothing after the last one, so a half-written final line fails the
  // calling test. A lone LF does not split: it stays inside the line returned.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    const std::string s = Log();
    size_t start = 0;
    for (size_t at; (at = s.find("\r\n", start)) != std::string::npos; start = at + 2) {
      out.push_back(s.substr(start, at - start));
    }
    EXPECT_EQ(start, s.size()) << "the log ends with a complete line";
    return out;
  }
};

TEST_F(LogTest, ReconciliationAppendsOneAdjustmentForAnEmptyLog) {
  // An empty log totals 0, so the whole balance is the difference: 150000000, shown as 1.5, with a
  // last field of 0 for an incoming amount.
  w_.Balance = 150000000;
  ASSERT_TRUE(w_.LoadTransactions({}));
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string line = lines[0];
  EXPECT_TRUE(line.starts_with("Balance Adjustment,"));
  EXPECT_TRUE(line.ends_with(",150000000,-,Adjustment,,0")) << line;
  // The adjustment carries "-" as its receipt id, and no receipt text is expected under it.
  EXPECT_EQ(Read(w_.GetReceiptsDir() / "-.txt"), "");
  ASSERT_TRUE(w_.Transactions);
  ASSERT_EQ(w_.Transactions->size(), 1u);
  EXPECT_DOUBLE_EQ(w_.Transactions->back().RunningBalanceFloat, 1.5);
  EXPECT_DOUBLE_EQ(w_.Transactions->back().AmountFloat, 1.5);

  // In line now: nothing more is appended.
  ASSERT_TRUE(w_.LoadTransactions({}));
  EXPECT_EQ(LogLines().size(), 1u);
}

// A flight still to settle may have filed one side of its exchange before
// the other left: its owner books that difference (the recovery, or the
// billing for a chat payment), no adjustment does.
TEST_F(LogTest, NoAdjustmentWhileAFlightAwaitsTheRecovery) {
  const struct {
    FlightOp op;
    long adjustments;
  } cases[] = {{FlightOp::Break, 0}, {FlightOp::Join, 0}, {FlightOp::LockerRemove, 0}, {FlightOp::Fix, 0},
               {FlightOp::ChatPay, 0}};
  for (const auto& c : cases) {
    // A wallet for each operation keeps one case's record and log out of the next.
    const std::string wallet = "F" + std::to_string(static_cast<int>(c.op));
    SCOPED_TRACE(wallet);
    ASSERT_TRUE(CreateWallet({}, wallet, "", ""));
    Wallet w = Load({}, wallet, false).value();
    const auto lines = [&] { return std::ranges::count(Read(w.GetTransactionFilePath()), '\n'); };
    FlightRecord record{c.op, {{1, 80001, Role::GivenUp}, {0, 80002, Role::New}}};
    if (c.op == FlightOp::ChatPay) {
      // A payment's coins are booked by its billing once it is settled.
      record.coins = {{1, 80001, Role::PaidToChat}, {0, 80002, Role::PaidToChat}};
      record.owner = {FlightOwner::Kind::ChatPayment, 3};
    }
    auto name = WriteFlightRecord({}, w, record);
    ASSERT_TRUE(name);
    // Against the empty log this balance calls for an adjustment at once; the record alone holds
    // it back. The same difference gives the single line after the record is removed.
    w.Balance = 110000000;
    ASSERT_TRUE(w.LoadTransactions({}));
    EXPECT_EQ(lines(), c.adjustments);

    // Settled, the flight's record gone: the log is brought in line.
    RemoveFlightRecord({}, w, *name);
    ASSERT_TRUE(w.LoadTransactions({}));
    EXPECT_EQ(lines(), 1);
  }
}

TEST_F(LogTest, NoAdjustmentWhileAnotherThreadHoldsTheWallet) {
  // An import has filed coins and not yet written its line: a reader
  // meanwhile must not write the difference as an adjustment.
  w_.Balance = 150000000;
  std::promise<void> locked, done;
  std::thread op([&] {
    WalletLock held = LockWallet(w_.Name);
    locked.set_value();
    done.get_future().wait();
  });
  // Without this wait the load could run before the lock is taken and rightly write the
  // adjustment.
  locked.get_future().wait();
  ASSERT_TRUE(w_.LoadTransactions({}));
  EXPECT_EQ(Log(), "");
  // The holder itself reconciles as usual.
  done.set_value();
  op.join();
  {
    // Holding the lock on the calling thread does not suppress the adjustment; only another
    // thread's hold does.
    WalletLock mine = LockWallet(w_.Name);
    ASSERT_TRUE(w_.LoadTransactions({}));
  }
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(LogTest, AReaderWritesNoAdjustmentForAnOperationThatEndedWhileItRead) {
  // A GET of the wallet reads the balance while an import runs; the import
  // files a coin, writes its line and ends before the reader reads the log.
  std::promise<void> locked, go;
  std::thread op([&] {
    WalletLock held = LockWallet(w_.Name);
    locked.set_value();
    go.get_future().wait();
    const Brisel coin = Coin(0, 1);
    EXPECT_TRUE(w_.SaveCoin({}, coin, kBank));
    EXPECT_TRUE(w_.DoAppendTransaction({}, tx::New(coin.GetValue(), "", "Import", "Deposit Files", "rid")));
  });
  locked.get_future().wait();
  const auto reader = std::this_thread::get_id();
  std::atomic<bool> fired{false};
  files::FaultEnv hook;
  // The reader's first existence check of the log releases the import and joins it, which fixes
  // the order: balance read, coin filed, line written, log read. The thread check keeps the
  // import's own file calls from entering here and joining themselves. `fired` comes last in the
  // condition so that only a matching call sets it, and false lets the file operation go on
  // without a fault.
  hook.SetRule([&](files::Op o, int, const files::Path& p) {
    if (o == files::Op::Exists && p.filename() == "transactions.csv" && std::this_thread::get_id() == reader &&
        !fired.exchange(true)) {
      go.set_value();  // the balance is read; now the import ends
      op.join();
    }
    return false;
  });
  {
    files::ScopedEnv guard(hook);
    // The reader ends up with balance 0 and a log totalling 100000000. Comparing these would book
    // a withdrawal that never happened, so the log must keep just the import's line.
    Wallet w = Load({}, "W", false).value();
    EXPECT_TRUE(w.UpdateContents({}));
    EXPECT_EQ(w.Balance, 0u) << "read before the coin was filed";
  }
  // The import thread still waits on `go` in this case. It has to be released and joined before
  // FAIL returns, since destroying a joinable std::thread ends the program.
  if (!fired) {
    go.set_value();
    op.join();
    FAIL() << "the reader never looked at its log";
  }
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(",rid,Import,"), std::string::npos) << lines[0];
  // Once the wallet is quiet a reader reconciles as before: nothing to add.
  Wallet later = Load({}, "W", true).value();
  EXPECT_EQ(later.Balance, 100000000u);
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(LogTest, ReconciliationDownwardsAndRunningBalances) {
  // The second and fourth lines lack the seven fields and are skipped, while a bare LF is accepted
  // as a line end. The valid lines total 120000000 + 80000000 = 200000000, so a balance of
  // 150000000 needs an outgoing adjustment of 50000000.
  Write(w_.GetTransactionFilePath(),
        "in,1,120000000,r1,Import,Deposit Files,0\r\n"
        "bad line\r\n"
        "in2,2,80000000,r2,Import,Deposit Files,0\n"
        "five,3,1,r3,Import\r\n");
  w_.Balance = 150000000;
  ASSERT_TRUE(w_.LoadTransactions({}));
  ASSERT_EQ(w_.Transactions->size(), 3u);
  EXPECT_EQ((*w_.Transactions)[0].RunningBalance, 120000000);
  EXPECT_EQ((*w_.Transactions)[1].RunningBalance, 200000000);
  const auto& adj = (*w_.Transactions)[2];
  EXPECT_TRUE(adj.Negative);
  EXPECT_EQ(adj.Amount, 50000000u);
  EXPECT_EQ(adj.RunningBalance, 150000000);
  EXPECT_TRUE(LogLines().back().ends_with(",50000000,-,Adjustment,,1"));
}

TEST_F(LogTest, MoreOutThanInShowsANegativeRunningBalance) {
  // The running balance is signed: 100 - 300 = -200. Reaching the balance of 0 then takes an
  // incoming adjustment of 200.
  Write(w_.GetTransactionFilePath(), "in,1,100,r1,Import,x,0\r\nout,2,300,r2,Export,y,1\r\n");
  w_.Balance = 0;
  ASSERT_TRUE(w_.LoadTransactions({}));
  EXPECT_EQ((*w_.Transactions)[1].RunningBalance, -200);
  EXPECT_DOUBLE_EQ((*w_.Transactions)[1].RunningBalanceFloat, -0.000002);
  EXPECT_FALSE(w_.Transactions->back().Negative);
  EXPECT_EQ(w_.Transactions->back().Amount, 200u);
}

TEST_F(LogTest, MissingLogIsCreatedAndOverlongLineFails) {
  fs::remove(w_.GetTransactionFilePath());
  ASSERT_TRUE(w_.LoadTransactions({}));
  EXPECT_TRUE(fs::exists(w_.GetTransactionFilePath()));
  EXPECT_TRUE(w_.Transactions->empty());

  // An overlong line fails the whole load, unlike a malformed one, which is passed over.
  Write(w_.GetTransactionFilePath(), std::string(70000, 'x') + "\r\n");
  auto r = w_.LoadTransactions({});
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_READ_TRANSACTIONS);
  EXPECT_TRUE(Message(r.error()).starts_with("Failed to scan transactions: "));
}

TEST_F(LogTest, AppendNewTransactionWritesLineAndReceipt) {
  Brisel a = Coin(0, 10);
  // This coin starts as "f" and 24 "p"; the error set at index 1 below turns its receipt letters
  // into "fe" and 23 "p".
  Brisel f = Coin(254, 11, "f" + std::string(24, 'p'));
  std::vector<Brisel> coins{a, f};
  coins[1].SetDetectStatus(1, config::KOLVA_STATUS_ERROR);  // the letters of the current statuses count
  w_.Balance = 0;
  auto rid = w_.AppendNewTransaction({}, 101000000, "Export", "my, tag\nx", "Desk,top", coins, true);
  ASSERT_TRUE(rid) << rid.error().Text();
  EXPECT_EQ(rid->size(), 32u);
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  // In the log a comma inside a field is escaped with a backslash and a newline becomes a space.
  // Loading undoes the escape, but the space stays.
  EXPECT_TRUE(lines[0].starts_with("my\\, tag x,"));
  EXPECT_TRUE(lines[0].ends_with(",101000000," + *rid + ",Export,Desk\\,top,1")) << lines[0];
  EXPECT_EQ(Read(w_.GetReceiptsDir() / (*rid + ".txt")),
            "10,0," + kPass25 + ",Authentic\r\n11,254,fe" + std::string(23, 'p') + ",Fracked\r\n");

  auto last = w_.GetLastTransaction({});
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->has_value());
  // The wallet holds nothing, so the reconciliation brings it back to 0.
  EXPECT_EQ((*last)->Type, "Adjustment");
  EXPECT_EQ((*w_.Transactions)[0].Message, "my, tag x");
  EXPECT_EQ((*w_.Transactions)[0].From, "Desk,top");

  auto receipt = w_.GetReceipt({}, *rid);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->TotalCoins, 2);
  EXPECT_EQ(receipt->TotalAuthentic, 1);
  EXPECT_EQ(receipt->TotalFracked, 1);
}

TEST_F(LogTest, ReceiptIsWrittenWhole) {
  tx::Transaction t = tx::New(0, "m", "Import", "x", std::string(32, 'a'));
  t.AddDetail(0, 1, "p", "Authentic");
  t.AddDetail(0, 2, "p", "Authentic");
  ASSERT_TRUE(w_.DoAppendTransaction({}, t));
  // The second write under the same id is one detail shorter. Appending to the receipt, or
  // overwriting it without truncation, would leave text of the first behind.
  t.Details.pop_back();
  ASSERT_TRUE(w_.DoAppendTransaction({}, t));
  EXPECT_EQ(Read(w_.GetReceiptsDir() / (std::string(32, 'a') + ".txt")), "1,0,p,Authentic\r\n");
  EXPECT_EQ(Mode(w_.GetReceiptsDir() / (std::string(32, 'a') + ".txt")), 0600u);
}

TEST_F(LogTest, FailedSaveIs4157AndNeverHalfALine) {
  files::FaultEnv fault;
  // The path rule spares the log and hits only the receipt, so the call reports failure although
  // its line is already in the log.
  fault.FailPath(files::Op::WriteWhole, "Receipts");
  files::ScopedEnv guard(fault);
  w_.Balance = 0;
  auto r = w_.AppendNewTransaction({}, 1, "Import", "m", "f", {}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_SAVE_TRANSACTION);
  EXPECT_TRUE(Message(r.error()).starts_with("Failed to save transaction: injected fault: write"));
  EXPECT_EQ(LogLines().size(), 1u);  // the line stays written
}

TEST_F(LogTest, GetReceiptCountsAndSkipsMalformedLines) {
  const std::string id(32, 'b');
  // "broken" and the five-field line are skipped, so Limbo stays 0, while the last line counts
  // without a line end. An Unknown result adds to the total alone: 4 coins, of which 3 fall under
  // a named count.
  Write(w_.GetReceiptsDir() / (id + ".txt"),
        "1,254,ppp,Authentic\r\n2,0,ppf,Fracked\r\n3,0,uuu,Unknown\r\nbroken\r\n4,0,x,Limbo,extra\r\n5,1,fff,Counterfeit");
  auto r = w_.GetReceipt({}, id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TotalCoins, 4);
  EXPECT_EQ(r->TotalAuthentic, 1);
  EXPECT_EQ(r->TotalFracked, 1);
  EXPECT_EQ(r->TotalCounterfeit, 1);
  EXPECT_EQ(r->TotalLimbo, 0);
  EXPECT_EQ(r->TransactionDetails[0].Denomination, 254);

  auto missing = w_.GetReceipt({}, std::string(32, 'c'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(Code(missing.error()), perror::ERROR_RECEIPT_NOT_EXISTS);
  EXPECT_EQ(Message(missing.error()), "Receipt " + std::string(32, 'c') + " does not exist for wallet W");
}

TEST_F(LogTest, DeleteTransactionsAndReceipts) {
  // A balance the empty log lacks makes the load write an adjustment, so there is a line to
  // delete.
  w_.Balance = 5;
  ASSERT_TRUE(w_.LoadTransactions({}));
  ASSERT_TRUE(w_.DeleteTransactionsAndReceipts({}));
  EXPECT_EQ(Log(), "");
  // is_empty throws on a missing path, so the receipts folder must still exist after the deletion.
  EXPECT_TRUE(fs::is_empty(w_.GetReceiptsDir()));
  ASSERT_TRUE(w_.Transactions);
  EXPECT_TRUE(w_.Transactions->empty());

  // Deleting reports a missing log as an error, whereas loading creates one.
  fs::remove(w_.GetTransactionFilePath());
  auto r = w_.DeleteTransactionsAndReceipts({});
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_DELETE_TRANSACTIONS);
  EXPECT_TRUE(Message(r.error()).starts_with("Failed to delete transactions: "));

  files::FaultEnv fault;
  fault.FailNth(files::Op::RemoveAll, 1);
  files::ScopedEnv guard(fault);
  // The log is put back so that its own deletion succeeds and the injected fault reaches the
  // receipts step, which has a separate error code.
  Write(w_.GetTransactionFilePath(), "");
  r = w_.DeleteTransactionsAndReceipts({});
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_DELETE_RECEIPTS);
}

TEST_F(LogTest, FullLoadReconcilesWithTheCoinFiles) {
  ASSERT_TRUE(w_.SaveCoin({}, Coin(0, 1), kBank));
  ASSERT_TRUE(w_.SaveCoin({}, Coin(255, 2), kFracked));
  Wallet w = Load({}, "W", true).value();
  // Fracked coins count as well as those in Bank: 100000000 for denomination 0 and 10000000 for
  // 255. The full load books the sum as one adjustment in the empty log.
  EXPECT_EQ(w.Balance, 110000000u);
  EXPECT_EQ(w.Transactions->back().RunningBalance, 110000000);
  EXPECT_EQ(LogLines().size(), 1u);
}

}  // namespace
}  // namespace bd::wallets::testing
