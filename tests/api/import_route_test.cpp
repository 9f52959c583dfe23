// POST /api/v1/import against the local test network: the whole road from
// a coin file to coins in "Bank", its errors, duplicates, the filing that
// fails and the leftovers that come back, servers that are down, and the
// conversion of legacy coins.
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "internal/api/import.h"
#include "internal/api/wallet_routes.h"
#include "internal/config/config.h"
#include "internal/tasks/tasks.h"
#include "internal/wallets/lock.h"
#include "tests/api/coin_route_fixture.h"
#include "tests/support/fault_env.h"

namespace bd::api {
namespace {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

using fixtures::FixtureCoin;
using testing::Base64;

std::string Body(const std::string& wallet, const std::vector<nlohmann::json>& items, const std::string& tag = "") {
  // With no items the list goes out as [], so the request decodes and is stopped by the rule on
  // blank lists. An empty tag is sent too.
  return nlohmann::json{{"name", wallet}, {"items", nlohmann::json(items)}, {"tag", tag}}.dump();
}

// The three kinds of item: a path to read, the bytes themselves in Base64, or whatever waits in
// "Suspect", which carries no data.
nlohmann::json FileItem(const std::string& path) { return {{"type", "file"}, {"data", path}}; }
nlohmann::json InlineItem(const fixtures::Bytes& b) { return {{"type", "inline"}, {"data", Base64(b)}}; }
nlohmann::json SuspectItem() { return {{"type", "suspect"}}; }

class ImportRoute : public testing::CoinRouteTest {
 protected:
  nlohmann::json Import(const std::string& body) { return RunTask(ImportReq, body); }

  // Every coin is in "Bank" under the numbers the servers hold now, none of
  // them the number it came with.
  void ExpectInBankWithNewNumbers(const std::vector<FixtureCoin>& coins) {
    auto bank = Read(wallets::kBank);
    // The count comes first, so a coin filed besides the wanted ones shows too. A failed ASSERT
    // leaves only this helper; the test that called it goes on.
    ASSERT_EQ(bank.size(), coins.size());
    for (const auto& want : coins) {
      // Coins are matched by serial number alone, so the coins a test passes in need different
      // ones.
      auto it = std::find_if(bank.begin(), bank.end(), [&](const auto& c) { return c.Sn == want.sn; });
      ASSERT_NE(it, bank.end()) << want.sn;
      EXPECT_EQ(it->Denomination, want.denomination);
      for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(brisel::NumberHex(it->Ans[i]), Held(i, want.denomination, want.sn)) << want.sn << " at server " << i;
        EXPECT_NE(brisel::NumberHex(it->Ans[i]), want.ans[i]) << want.sn << " at server " << i;
      }
    }
  }

  transactions::Transaction LastTransaction() {
    // The wallet is loaded anew on each call, so that a second import in the same test is seen as
    // well. The newest entry is at the back.
    auto w = wallets::Load(kCtx, "W", true);
    EXPECT_TRUE(w && w->Transactions && !w->Transactions->empty());
    return w->Transactions->back();
  }
};

TEST_F(ImportRoute, AStackInTwoBatchesEndsInBankWithATransactionAndReceipt) {
  // Five coins at 3 to a request make batches of 3 and 2, so 2 requests at each server. Batches
  // run across the items: sent item by item, the file's 4 coins and the inline one would need 2 +
  // 1 = 3.
  config::MAX_NOTES_TO_SEND = 3;
  const auto coins = Seeded(100, 5);
  const std::vector<FixtureCoin> inFile(coins.begin(), coins.begin() + 4);
  const std::string file = Write("stack.bin", fixtures::CurrentFile(6, inFile));
  net_->ResetCounters();

  // The slash, the dot and the backslash of the tag each turn into a dash in the stored message,
  // a-b-c-d.
  const auto task = Import(Body("W", {FileItem(file), InlineItem(fixtures::CurrentFile(6, {coins[4]}))}, "a/b.c\\d"));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["progress"], 100);
  const auto& result = task["data"]["pown_results"];
  // The result gives plain values, 5 coins of 10 = 50, while the transaction below counts units:
  // 50 times 100,000,000 = 5,000,000,000.
  EXPECT_EQ(result["total"], 50.0);
  EXPECT_EQ(result["authentic"], 50.0);
  for (const char* key : {"fracked", "limbo", "counterfeit", "unknown", "wrong_type", "already_exists"}) {
    EXPECT_EQ(result[key], 0.0) << key;
  }
  ASSERT_EQ(result["coins"].size(), 5u);
  for (const auto& c : result["coins"]) {
    EXPECT_EQ(c["pownstring"], std::string(25, 'p'));
    EXPECT_EQ(c["result"], "Authentic");
  }
  for (int i = 0; i < 25; ++i) EXPECT_EQ(net_->Requests(i), 2) << "two batches at server " << i;

  ExpectInBankWithNewNumbers(coins);
  EXPECT_TRUE(Names(wallets::kSuspect).empty());
  EXPECT_FALSE(fs::exists(file));
  const auto imported = Names(wallets::kImported);
  ASSERT_EQ(imported.size(), 1u);
  // Digits go before the old name, which keeps apart files of the same name imported at different
  // times.
  EXPECT_TRUE(std::regex_match(imported[0], std::regex("[0-9]+\\.stack\\.bin"))) << imported[0];

  const std::string rid = task["data"]["receipt_id"];
  EXPECT_TRUE(std::regex_match(rid, std::regex("[0-9a-f]{32}"))) << rid;
  const auto t = LastTransaction();
  EXPECT_EQ(t.Type, "Import");
  EXPECT_EQ(t.Message, "a-b-c-d");
  EXPECT_EQ(t.From, "Deposit Files");
  EXPECT_EQ(t.ReceiptID, rid);
  EXPECT_EQ(t.Amount, 5'000'000'000u);

  const auto receipt = Answer(GetTransactionsReq, "", {{"name", "W"}, {"guid", rid}});
  ASSERT_EQ(receipt["status"], "success") << receipt.dump();
  EXPECT_EQ(receipt["payload"]["total_coins"], 5);
  EXPECT_EQ(receipt["payload"]["total_authentic"], 5);
  EXPECT_EQ(receipt["payload"]["transactions"].size(), 5u);
}

TEST_F(ImportRoute, ACoinGivenTwiceIsImportedOnce) {
  const auto coins = Seeded(200, 2);
  const auto both = fixtures::CurrentFile(6, coins);
  const auto first = fixtures::CurrentFile(6, {coins[0]});
  // Coin 200 comes three times and coin 201 once. The two extra copies count 2 times 10 = 20 as
  // already there and stay out of the total. After the pown the servers hold new numbers, so a
  // copy sent later with the old ones would not pass.
  const auto task = Import(Body("W", {InlineItem(both), InlineItem(first), InlineItem(first)}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const auto& result = task["data"]["pown_results"];
  EXPECT_EQ(result["total"], 20.0);
  EXPECT_EQ(result["authentic"], 20.0);
  EXPECT_EQ(result["counterfeit"], 0.0);
  EXPECT_EQ(result["already_exists"], 20.0) << "the two extra copies";
  EXPECT_EQ(result["coins"].size(), 2u);
  ExpectInBankWithNewNumbers(coins);
  EXPECT_TRUE(Names(wallets::kTrash).empty());
}

TEST_F(ImportRoute, CoinsTheWalletHoldsAlreadyAreDropped) {
  // The coin waits in "Suspect" under the name it would be written with.
  const auto coins = Seeded(300, 1);
  brisel::Brisel held = brisel::NewFromData(6, coins[0].denomination, coins[0].sn, "");
  for (int i = 0; i < 25; ++i) held.SetAn(i, brisel::NumberFromHex(coins[0].ans[i]).value());
  auto w = wallets::Load(kCtx, "W", false);
  ASSERT_TRUE(w->SaveCoinWithPans(kCtx, held, wallets::kSuspect));
  net_->ResetCounters();

  const auto task = Import(Body("W", {InlineItem(fixtures::CurrentFile(6, coins))}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const auto& result = task["data"]["pown_results"];
  EXPECT_EQ(result["already_exists"], 10.0);
  EXPECT_EQ(result["total"], 0.0);
  // With nothing left to send, the list of coins is null, not an empty array, and no server is
  // asked.
  EXPECT_TRUE(result["coins"].is_null());
  EXPECT_EQ(TotalRequests(), 0);
  // An import of nothing is still recorded.
  const auto t = LastTransaction();
  EXPECT_EQ(t.ReceiptID, task["data"]["receipt_id"].get<std::string>());
  EXPECT_EQ(t.Amount, 0u);
}

// These use Answer and not Import: the mistake comes back in the answer to the request itself, and
// there is no task to wait for.
TEST_F(ImportRoute, InvalidRequestsAreAnsweredWithoutATask) {
  struct Case {
    const char* name;
    std::string body;
    int64_t code;
    std::string message;
  };
  // The rule for "data" hangs on the type: a length of 3 to 256 for a path, Base64 for inline,
  // blank for suspect. The paths of 2 and 257 bytes lie just outside the range. The 0 in the
  // messages is the index of the item.
  const Case cases[] = {
      {"empty body", "", perror::ERROR_DECODE_INPUT_JSON, "Failed to parse Input JSON"},
      {"items not a list", R"({"name":"W","items":"x"})", perror::ERROR_DECODE_INPUT_JSON,
       "Failed to parse Input JSON"},
      {"no items", Body("W", {}), perror::ERROR_VALIDATE, "Validation error. items: cannot be blank."},
      {"a path of 2 bytes", Body("W", {FileItem("ab")}), perror::ERROR_VALIDATE,
       "Validation error. items: (0: (data: the length must be between 3 and 256.).)."},
      {"a path of 257 bytes", Body("W", {FileItem(std::string(257, 'a'))}), perror::ERROR_VALIDATE,
       "Validation error. items: (0: (data: the length must be between 3 and 256.).)."},
      {"inline data not base64", Body("W", {{{"type", "inline"}, {"data", "abc*"}}}), perror::ERROR_VALIDATE,
       "Validation error. items: (0: (data: must be encoded in Base64.).)."},
      {"a suspect item with data", Body("W", {{{"type", "suspect"}, {"data", "x.bin"}}}), perror::ERROR_VALIDATE,
       "Validation error. items: (0: (data: must be blank.).)."},
      {"an unknown type", Body("W", {{{"type", "zip"}, {"data", "x.zip"}}}), perror::ERROR_VALIDATE,
       "Validation error. items: (0: (type: must be a valid value.).)."},
      {"a wallet name that is a path", Body("../W", {SuspectItem()}), perror::ERROR_VALIDATE,
       "Validation error. name: must be in a valid format."},
      {"no wallet name", Body("", {SuspectItem()}), perror::ERROR_VALIDATE, "Validation error. name: cannot be blank."},
      {"a tag with a colon", Body("W", {SuspectItem()}, "c:d"), perror::ERROR_VALIDATE,
       "Validation error. tag: must be in a valid format."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto j = Answer(ImportReq, c.body);
    EXPECT_EQ(j["status"], "error");
    EXPECT_EQ(j["payload"]["code"], c.code);
    EXPECT_EQ(j["payload"]["message"], c.message);
  }
}

TEST_F(ImportRoute, TaskErrorsLeaveEverythingWhereItWas) {
  const auto coins = Seeded(400, 1);
  const std::string coinFile = Write("coin.bin", fixtures::CurrentFile(6, coins));
  const std::string legacy =
      Write("legacy.json", fixtures::ToBytes(fixtures::JsonStackText({fixtures::Coin(5, 0, 1)})));
  const std::string fifo = (user_.path() / "fifo").string();
  // A plain open of a FIFO for reading waits until someone opens it for writing, so a route that
  // did not look at the kind of file first would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (user_.path() / "missing.bin").string();
  const std::string unreadable = Write("unreadable.bin", fixtures::CurrentFile(6, coins));
  files::FaultEnv faults;
  // The file itself exists and is good; the read is made to fail for its name, and that lasts
  // until withFaults goes out of scope.
  faults.FailPath(files::Op::ReadRegular, "unreadable.bin");
  files::ScopedEnv withFaults(faults);
  struct Case {
    const char* name;
    std::string body;
    int64_t code;
    std::string message;
  };
  // These requests are well formed, so each gets a task, and the task ends in the error. The good
  // coin file is in three of them and has to be in its place at the end: no failed import may move
  // it.
  const Case cases[] = {
      {"suspect mixed with a file", Body("W", {SuspectItem(), FileItem(coinFile)}),
       perror::ERROR_MIX_SUSPECT_WITH_OTHERS, "Suspect item can't be mixed with others"},
      {"no such wallet", Body("Nope", {FileItem(coinFile)}), perror::ERROR_WALLET_NOT_FOUND, "Wallet not found"},
      {"a missing file", Body("W", {FileItem(missing)}), perror::ERROR_FILESYSTEM,
       "Failed to read file: open " + missing + ": No such file or directory"},
      {"a FIFO", Body("W", {FileItem(fifo)}), perror::ERROR_FILESYSTEM,
       "Failed to read file: read " + fifo + ": not a regular file"},
      {"a folder", Body("W", {FileItem(user_.path().string())}), perror::ERROR_FILESYSTEM,
       "Failed to read file: read " + user_.path().string() + ": not a regular file"},
      {"a file the system fails to read", Body("W", {FileItem(unreadable)}), perror::ERROR_FILESYSTEM,
       "Failed to read file: injected fault: read-regular " + unreadable},
      {"a few bytes no reader takes", Body("W", {InlineItem({1, 2, 3})}), perror::ERROR_UNPACK,
       "Failed to unpack coin: ProgramError: 4123, Failed to find the Unpacker to decode this data"},
      {"a current file and a legacy stack", Body("W", {FileItem(coinFile), FileItem(legacy)}), perror::ERROR_UNPACK,
       "You can't import coins of a mixed shardID"},
  };
  net_->ResetCounters();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto task = Import(c.body);
    EXPECT_EQ(task["status"], "error") << task.dump();
    EXPECT_EQ(task["message"], "Error Occured");
    EXPECT_EQ(task["data"]["code"], c.code);
    EXPECT_EQ(task["data"]["message"], c.message);
  }
  // One count over all the cases: none of them may reach a server, not even those with a good coin
  // beside the bad item.
  EXPECT_EQ(TotalRequests(), 0);
  EXPECT_TRUE(fs::exists(coinFile));
  EXPECT_TRUE(fs::exists(legacy));
  for (const char* folder : {wallets::kImported, wallets::kSuspect, wallets::kBank}) {
    EXPECT_TRUE(Names(folder).empty()) << folder;
  }
}

TEST_F(ImportRoute, ACoinThatCannotBeFiledComesBackAsALeftoverWithTheServersNumbers) {
  config::MAX_NOTES_TO_SEND = 2;
  const auto coins = Seeded(500, 4);
  // A file of the name coin 3 will have in "Bank" keeps it from being
  // filed; the other coin of its batch is filed all the same.
  const fs::path blocker = Folder(wallets::kBank) / PassedName(coins[3]);
  std::ofstream(blocker) << "in the way";

  const auto task = Import(Body("W", {InlineItem(fixtures::CurrentFile(6, coins))}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  // Coin 3 is in both figures: the servers passed it, so it is part of the 4 times 10 = 40
  // authentic, and its filing failed, so its 10 are unknown too. The transaction has the other 30,
  // or 3,000,000,000 units.
  EXPECT_EQ(task["data"]["pown_results"]["authentic"], 40.0);
  EXPECT_EQ(task["data"]["pown_results"]["unknown"], 10.0);
  EXPECT_EQ(LastTransaction().Amount, 3'000'000'000u) << "only the coins that reached the balance";
  EXPECT_EQ(Names(wallets::kBank).size(), 4u) << "three coins and the file in the way";

  // The coin waits in "Suspect" under the numbers the servers took.
  auto waiting = Read(wallets::kSuspect);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].Sn, coins[3].sn);
  // The old numbers would be worthless here, as the servers hold new ones since the pown.
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(brisel::NumberHex(waiting[0].Ans[i]), Held(i, coins[3].denomination, coins[3].sn)) << i;
  }
  const auto left = Answer(LeftOverReq, "", {{"name", "W"}});
  EXPECT_EQ(left["payload"]["amount_stats"], nlohmann::json({{"Suspect", 10.0}}));

  fs::remove(blocker);
  // With the name free again, the leftover is powned a second time and filed. The transaction has
  // only its 10, and texts of its own in place of a tag and "Deposit Files".
  const auto again = Import(Body("W", {SuspectItem()}));
  ASSERT_EQ(again["status"], "completed") << again.dump();
  const auto& result = again["data"]["pown_results"];
  EXPECT_EQ(result["total"], 10.0);
  EXPECT_EQ(result["authentic"], 10.0);
  EXPECT_EQ(result["counterfeit"], 0.0);
  ExpectInBankWithNewNumbers(coins);
  EXPECT_TRUE(Names(wallets::kSuspect).empty());
  const auto t = LastTransaction();
  EXPECT_EQ(t.Message, "Leftovers in Suspect");
  EXPECT_EQ(t.From, "Leftovers");
  EXPECT_EQ(t.Amount, 1'000'000'000u);
  EXPECT_EQ(t.ReceiptID, again["data"]["receipt_id"].get<std::string>());
}

TEST_F(ImportRoute, LeftoversWithNothingToPown) {
  // Asking for "Suspect" twice is accepted. With nothing there, the task completes with no
  // results, an empty receipt id and no transaction, unlike an import whose coins are all held
  // already, which is recorded with 0.
  const auto empty = Import(Body("W", {SuspectItem(), SuspectItem()}));
  ASSERT_EQ(empty["status"], "completed") << empty.dump();
  EXPECT_EQ(empty["data"], nlohmann::json({{"pown_results", nullptr}, {"receipt_id", ""}}));
  EXPECT_TRUE(wallets::Load(kCtx, "W", true)->Transactions->empty());

  // A coin in "Suspect" that "Bank" holds under the same name goes to Trash.
  brisel::Brisel c = brisel::NewFromData(6, 1, 42, "");
  auto w = wallets::Load(kCtx, "W", false);
  // The same coin with the same numbers is saved in both folders, so the one in "Suspect" is a
  // spare copy and there is nothing to pown.
  ASSERT_TRUE(w->SaveCoin(kCtx, c, wallets::kBank));
  ASSERT_TRUE(w->SaveCoinWithPans(kCtx, c, wallets::kSuspect));
  const auto held = Import(Body("W", {SuspectItem()}));
  EXPECT_EQ(held["data"], nlohmann::json({{"pown_results", nullptr}, {"receipt_id", ""}}));
  EXPECT_TRUE(Names(wallets::kSuspect).empty());
  const auto trash = Names(wallets::kTrash);
  ASSERT_EQ(trash.size(), 1u);
  // The name in "Trash" is digits, an underscore and the old name. The dots of the old name are
  // escaped, or each would match any character.
  EXPECT_TRUE(
      std::regex_match(trash[0], std::regex("[0-9]+_" + std::regex_replace(c.GetIntName(), std::regex("\\."), "\\."))))
      << trash[0];
}

TEST_F(ImportRoute, ALeftoverWithoutProposalsGetsFreshOnesNeverZeros) {
  // A one-coin file of 439 bytes in "Suspect" reads with zero proposals.
  const auto coins = Seeded(650, 1);
  brisel::Brisel c = brisel::NewFromData(6, coins[0].denomination, coins[0].sn, "");
  for (int i = 0; i < 25; ++i) c.SetAn(i, brisel::NumberFromHex(coins[0].ans[i]).value());
  // SaveCoin writes no proposals, unlike SaveCoinWithPans, and so makes the short file this test
  // needs.
  ASSERT_TRUE(wallets::Load(kCtx, "W", false)->SaveCoin(kCtx, c, wallets::kSuspect));
  const auto task = Import(Body("W", {SuspectItem()}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"]["pown_results"]["authentic"], 10.0);
  // Sent as read, the zeros would become the coin's number at the servers.
  for (int i = 0; i < 25; ++i) EXPECT_NE(Held(i, c.Denomination, c.Sn), brisel::NumberHex(brisel::kZeroNumber)) << i;
  ExpectInBankWithNewNumbers(coins);
}

TEST_F(ImportRoute, LeftoversOfAPownNeverFiledAreSentWhatEachServerHolds) {
  // The program was closed after the servers answered a batch and before
  // it was filed: the files in "Suspect" hold the old numbers and the
  // proposals, and 18 servers hold the proposals now.
  const auto coins = Seeded(700, 2);
  auto w = wallets::Load(kCtx, "W", false);
  std::vector<brisel::Brisel> left;
  for (const auto& fc : coins) {
    brisel::Brisel c = brisel::NewFromData(6, fc.denomination, fc.sn, "");
    for (int i = 0; i < 25; ++i) c.SetAn(i, brisel::NumberFromHex(fc.ans[i]).value());
    ASSERT_TRUE(c.GenerateMyPans());
    ASSERT_TRUE(w->SaveCoinWithPans(kCtx, c, wallets::kSuspect));
    left.push_back(c);
  }
  // Servers 0 to 17 hold the proposals of coin 0, servers 18 to 24 its old numbers, and coin 1 has
  // its old numbers everywhere. Within one import, then, some servers have to be sent the proposal
  // and others the old number.
  for (int i = 0; i < 18; ++i) {
    net_->LedgerOf(i).Set(left[0].Denomination, left[0].Sn, left[0].Pans[i]);
  }

  const auto task = Import(Body("W", {SuspectItem()}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const auto& result = task["data"]["pown_results"];
  // Sent only its proposals, coin 0 would fail at 7 servers; sent only its old numbers, at 18.
  EXPECT_EQ(result["authentic"], 20.0) << result.dump();
  EXPECT_EQ(result["counterfeit"], 0.0);
  EXPECT_EQ(result["fracked"], 0.0);
  ExpectInBankWithNewNumbers(coins);
  EXPECT_TRUE(Names(wallets::kSuspect).empty());
}

// A coin of the fixture with proposals of its own (as a "Suspect" or
// "Limbo" file keeps them).
brisel::Brisel WithProposals(const FixtureCoin& fc) {
  brisel::Brisel c = brisel::NewFromData(6, fc.denomination, fc.sn, "");
  for (int i = 0; i < 25; ++i) c.SetAn(i, brisel::NumberFromHex(fc.ans[i]).value());
  // ASSERT returns without a value, so it cannot be used in a function that returns a coin; EXPECT
  // notes the failure and goes on.
  EXPECT_TRUE(c.GenerateMyPans());
  return c;
}

TEST_F(ImportRoute, ALeftoverFiledBeforeIsDoneAndOneWithOtherNumbersIsPowned) {
  const auto coins = Seeded(800, 2);
  auto w = wallets::Load(kCtx, "W", false);
  // Coin 0: the program was killed while its batch was filed, its file in
  // "Bank" written (under its new pown letters) and its file in "Suspect"
  // not yet removed.
  brisel::Brisel left0 = WithProposals(coins[0]);
  ASSERT_TRUE(w->SaveCoinWithPans(kCtx, left0, wallets::kSuspect));
  // The filed copy takes the proposals as its numbers and gets 25 letters p, while the leftover
  // has none. The leftover therefore cannot be known as done by its file name; its proposals are
  // what match the numbers in "Bank".
  brisel::Brisel filed0 = left0;
  filed0.SetAns(left0.Pans);
  ASSERT_TRUE(filed0.SetPownString(std::string(25, 'p')));
  filed0.Grade();
  ASSERT_TRUE(w->SaveCoin(kCtx, filed0, wallets::kBank));
  for (int i = 0; i < 25; ++i) {
    net_->LedgerOf(i).Set(left0.Denomination, left0.Sn, left0.Pans[i]);
  }
  // Coin 1: "Fracked" holds a file of its serial number with numbers that
  // are none of the leftover's.
  brisel::Brisel left1 = WithProposals(coins[1]);
  ASSERT_TRUE(w->SaveCoinWithPans(kCtx, left1, wallets::kSuspect));
  // 25 letters, two f and 23 p, one for each server. The number made of 32 times a is neither an
  // old number of coin 1 nor a proposal, so the same serial number alone must not have the
  // leftover taken for done and put into "Trash".
  brisel::Brisel other1 = brisel::NewFromData(6, left1.Denomination, left1.Sn, "ff" + std::string(23, 'p'));
  for (int i = 0; i < 25; ++i) other1.SetAn(i, brisel::NumberFromHex(std::string(32, 'a')).value());
  ASSERT_TRUE(w->SaveCoin(kCtx, other1, wallets::kFracked));
  net_->ResetCounters();

  const auto task = Import(Body("W", {SuspectItem()}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const auto& result = task["data"]["pown_results"];
  EXPECT_EQ(result["total"], 10.0) << "coin 1 only";
  EXPECT_EQ(result["authentic"], 10.0);
  ExpectInBankWithNewNumbers(coins);
  EXPECT_TRUE(Names(wallets::kSuspect).empty());
  const auto trash = Names(wallets::kTrash);
  ASSERT_EQ(trash.size(), 1u);
  // The end of the name is the one from "Suspect", which shows that the leftover went to "Trash"
  // and not the filed coin.
  EXPECT_TRUE(trash[0].ends_with("_" + left0.GetIntName())) << trash[0];
}

TEST_F(ImportRoute, FreshProposalsOfALeftoverAreInItsFileBeforeThePown) {
  // A one-coin file of 439 bytes in "Suspect" reads with zero proposals.
  const auto coins = Seeded(850, 1);
  brisel::Brisel c = brisel::NewFromData(6, coins[0].denomination, coins[0].sn, "");
  for (int i = 0; i < 25; ++i) c.SetAn(i, brisel::NumberFromHex(coins[0].ans[i]).value());
  ASSERT_TRUE(wallets::Load(kCtx, "W", false)->SaveCoin(kCtx, c, wallets::kSuspect));
  const fs::path file = Folder(wallets::kSuspect) / c.GetIntName();
  // What a kill right after the pown would leave in "Suspect": the file as
  // it is when the filing starts.
  std::mutex mu;
  std::optional<brisel::Brisel> atFiling;
  files::FaultEnv watch;
  // The rule only watches: it returns false each time, so no operation is made to fail. At the
  // first file created under "Bank" it reads the file in "Suspect" as it is at that moment.
  watch.SetRule([&](files::Op op, int, const files::Path& p) {
    // The rule may be called from another thread than the test's, so mu covers atFiling here and
    // in the checks at the end.
    std::lock_guard lock(mu);
    if (!atFiling && op == files::Op::Create && p.string().find("/Bank/") != std::string::npos) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      auto read = brisel::NewFromBinary(kCtx, bytes);
      if (read && read->size() == 1) atFiling = read->front();
    }
    return false;
  });
  files::ScopedEnv guard(watch);
  const auto task = Import(Body("W", {SuspectItem()}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"]["pown_results"]["authentic"], 10.0);
  std::lock_guard lock(mu);
  ASSERT_TRUE(atFiling) << "no file in Suspect when the filing started";
  // The file began without proposals, so equal values mean it was written again before the filing.
  // Otherwise a kill at this point would leave a coin whose new numbers are kept nowhere in the
  // wallet.
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(brisel::NumberHex(atFiling->Pans[i]), Held(i, c.Denomination, c.Sn))
        << "the proposal the server took, at " << i;
  }
}

TEST_F(ImportRoute, ACoinThatArrivesWithProposalsTheServersTookIsAdopted) {
  // A "Limbo" file given to import: 18 servers took its proposals.
  const auto coins = Seeded(870, 1);
  const brisel::Brisel c = WithProposals(coins[0]);
  // Servers 0 to 17 hold the proposals and 18 to 24 the old numbers. The inline data carries both
  // sets, so each server can still be sent the one it holds.
  for (int i = 0; i < 18; ++i) net_->LedgerOf(i).Set(c.Denomination, c.Sn, c.Pans[i]);
  const auto task = Import(Body("W", {InlineItem(c.GetDataWithPans())}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const auto& result = task["data"]["pown_results"];
  EXPECT_EQ(result["authentic"], 10.0) << result.dump();
  EXPECT_EQ(result["counterfeit"], 0.0);
  ExpectInBankWithNewNumbers(coins);
}

// A file in the root folder is never the user's to import: a wallet's coin
// files would be moved out of it, another wallet's too. The request is
// refused before any task, and every file stays where it is.
TEST_F(ImportRoute, FilesInTheRootFolderAreRefusedAndStayWhereTheyAre) {
  ASSERT_TRUE(wallets::CreateWallet(kCtx, "V", "", ""));
  const auto coins = Seeded(880, 2);
  const brisel::Brisel mine = WithProposals(coins[0]);
  const brisel::Brisel theirs = WithProposals(coins[1]);
  ASSERT_TRUE(wallets::Load(kCtx, "W", false)->SaveCoinWithPans(kCtx, mine, wallets::kSuspect));
  ASSERT_TRUE(wallets::Load(kCtx, "V", false)->SaveCoinWithPans(kCtx, theirs, wallets::kLimbo));
  const fs::path link = user_.path() / "link.bin";
  // The link itself lies outside the root folder; only when it is followed does the path turn out
  // to end in the wallet "V".
  fs::create_symlink(Folder(wallets::kLimbo, "V") / theirs.GetIntName(), link);
  // A file that an earlier import moved into "Imported" is copied out to
  // be imported again.
  const fs::path imported = Folder(wallets::kImported) / "1.stack.bin";
  fs::rename(Write("stack.bin", fixtures::CurrentFile(6, {coins[1]})), imported);
  const std::string inside = "must lie outside the root folder " + fs::canonical(root_).string() +
                             " (links resolved), which holds the wallets and their coins";
  // A coin of the wallet that imports, one of another wallet, the same one by way of a link, and a
  // file imported before: the place decides, whatever the folder or the wallet.
  const fs::path cases[] = {
      Folder(wallets::kSuspect) / mine.GetIntName(),
      Folder(wallets::kLimbo, "V") / theirs.GetIntName(),
      link,
      imported,
  };
  net_->ResetCounters();
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Answer(ImportReq, Body("W", {FileItem(path.string())}))["payload"],
              nlohmann::json({{"code", 4121},
                              {"message", "Validation error. items: (0: (data: " + inside + ".).)."},
                              {"details", nullptr}}));
  }
  EXPECT_EQ(TotalRequests(), 0);
  EXPECT_EQ(Names(wallets::kImported), std::vector<std::string>{"1.stack.bin"});
  EXPECT_EQ(Names(wallets::kSuspect), std::vector<std::string>{mine.GetIntName()});
  EXPECT_TRUE(fs::exists(Folder(wallets::kLimbo, "V") / theirs.GetIntName()));

  // The very bytes refused above go through once they lie outside the root folder.
  fs::copy_file(imported, user_.path() / "again.bin");
  const auto task = Import(Body("W", {FileItem((user_.path() / "again.bin").string())}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
}

TEST_F(ImportRoute, AnImportWaitingBehindAnotherOperationDoesNotTimeOut) {
  const auto coins = Seeded(750, 1);
  using namespace std::chrono_literals;
  // Short enough that the wait outlasts it twice, long enough for the rest
  // of the import (a flush of the file system) on a busy machine.
  const testing::ShortTaskTimeout timeout(10s);
  // Without this signal the import could lock the wallet before the other thread does, and there
  // would be no wait to test.
  std::promise<void> locked;
  std::thread other([&] {
    auto held = wallets::LockWallet("W");
    locked.set_value();
    std::this_thread::sleep_for(20s);
  });
  locked.get_future().wait();
  const auto task = Import(Body("W", {InlineItem(fixtures::CurrentFile(6, coins))}));
  // Joined before the first ASSERT: one that failed would leave the test, and destroying a thread
  // that is still joinable ends the program.
  other.join();
  ASSERT_EQ(task["status"], "completed") << task.dump();
  ExpectInBankWithNewNumbers(coins);
}

TEST_F(ImportRoute, TwelveServersDownLeaveTheCoinsInLimbo) {
  const auto coins = Seeded(600, 2);
  // Servers 0 to 11 refuse, so 13 of 25 can pass a coin: too few to call it authentic. The string
  // shows it in server order, 12 letters n, then 13 p.
  for (int i = 0; i < 12; ++i) Refuse(i);
  const auto task = Import(Body("W", {InlineItem(fixtures::CurrentFile(6, coins))}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const auto& result = task["data"]["pown_results"];
  EXPECT_EQ(result["limbo"], 20.0);
  EXPECT_EQ(result["authentic"], 0.0);
  EXPECT_EQ(result["coins"][0]["pownstring"], std::string(12, 'n') + std::string(13, 'p'));
  auto limbo = Read(wallets::kLimbo);
  ASSERT_EQ(limbo.size(), 2u);
  for (const auto& c : limbo) {
    // Limbo keeps the proposals, so that recovery can finish the pown.
    for (int i = 12; i < 25; ++i) {
      // At the servers that answered, the proposal has already become the number, so both fields
      // hold the new one.
      EXPECT_EQ(brisel::NumberHex(c.Ans[i]), Held(i, c.Denomination, c.Sn));
      EXPECT_EQ(brisel::NumberHex(c.Pans[i]), Held(i, c.Denomination, c.Sn));
    }
    for (int i = 0; i < 12; ++i) EXPECT_EQ(brisel::NumberHex(c.Ans[i]), Held(i, c.Denomination, c.Sn)) << "down, so unchanged";
  }
  EXPECT_EQ(LastTransaction().Amount, 0u);

  // Back up, the leftover import finds nothing in "Suspect": coins in limbo
  // are the recovery's.
  net_->ClearFaults();
  const auto again = Import(Body("W", {SuspectItem()}));
  EXPECT_EQ(again["data"]["pown_results"], nullptr);
  EXPECT_EQ(Read(wallets::kLimbo).size(), 2u);
}

TEST_F(ImportRoute, AFileThatCannotGoIntoImportedStaysWhereItIs) {
  const auto coins = Seeded(700, 1);
  const std::string file = Write("same.bin", fixtures::CurrentFile(6, coins));
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The new name begins with the second of the move, so names are taken for this second and the 4
  // after it: if now is 1000, then 1000 to 1004. Whenever in that span the import moves the file,
  // the name exists.
  for (int64_t s = now; s < now + 5; ++s) std::ofstream(Folder(wallets::kImported) / (std::to_string(s) + ".same.bin"));
  const auto task = Import(Body("W", {FileItem(file)}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  // The file is left with the user, and the coins in it are imported all the same.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(task["data"]["pown_results"]["authentic"], 10.0);
}

TEST_F(ImportRoute, LegacyCoinsAreConvertedInsteadOfPowned) {
  // 5 + 25 = 30 in legacy values: three new coins of 10.
  std::vector<FixtureCoin> legacy{fixtures::Coin(3000000, 1, 1), fixtures::Coin(5000000, 1, 1)};
  for (const auto& c : legacy) {
    // Legacy coins are seeded at the issuer, and their value follows from the serial number:
    // 3000000 is a 5 and 5000000 a 25.
    ASSERT_TRUE(issuer_->SeedLegacy(1, static_cast<uint8_t>(brisel::GetLegacyDenomination(c.sn)), c.sn, c.ans));
  }
  const std::string file = Write("legacy.json", fixtures::ToBytes(fixtures::JsonStackText(legacy)));
  const auto task = Import(Body("W", {FileItem(file)}));
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const auto& result = task["data"]["pown_results"];
  EXPECT_EQ(result["total"], 30.0);
  EXPECT_EQ(result["authentic"], 30.0);
  // The old coins are not powned one by one, so there is no list of coins; the totals are those of
  // the conversion.
  EXPECT_TRUE(result["coins"].is_null());
  for (const char* key : {"fracked", "limbo", "counterfeit", "unknown", "wrong_type", "already_exists"}) {
    EXPECT_EQ(result[key], 0.0) << key;
  }
  // Two old coins become three new ones: 3 times 10 = 30, or 3,000,000,000 units in the
  // transaction.
  EXPECT_EQ(Names(wallets::kBank).size(), 3u);
  EXPECT_TRUE(Names(wallets::kSuspect).empty()) << "legacy coins are never written into Suspect";
  EXPECT_EQ(Names(wallets::kImported).size(), 1u);
  EXPECT_EQ(LastTransaction().Amount, 3'000'000'000u);
}

}  // namespace
}  // namespace bd::api
