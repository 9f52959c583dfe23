// The wallet, leftover and transaction routes on a wallet store in a fresh
// root folder.
#include "internal/api/wallet_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "internal/api/email.h"
#include "internal/api/wallet_operations.h"
#include "internal/brisel/brisel.h"
#include "internal/wallets/lock.h"
#include "internal/wallets/password.h"
#include "internal/wallets/wallet.h"
#include "tests/support/log_context.h"
#include "tests/support/temp_root.h"

namespace bd::api {
namespace {

namespace fs = std::filesystem;
using ::bd::testlog::kCtx;

// Only "example.org" receives mail.
class FakeResolver final : public MailResolver {
 public:
  bool CanReceiveMail(const std::string& domain, std::chrono::milliseconds) override { return domain == "example.org"; }
};

using Handler = void (*)(Writer&, Request&);

// Each test works on a store in a fresh root folder and calls the route handlers directly with a
// body and route variables. The helpers create wallets, place coins and compare errors; what a
// route did is then checked in its answer and on disk.
class WalletRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMailResolver(std::make_shared<FakeResolver>());
    wallets::SetPasswordIterationsForTest(1000);  // the hash is not what is tested here
    // The temporary root is a member and so exists before SetUp runs, which puts the store inside
    // it. Several tests count on a wallet named Default being there afterwards.
    ASSERT_TRUE(wallets::Init(kCtx));
  }
  void TearDown() override {
    // Both settings are global, so the fake resolver and the low iteration count must not reach
    // tests in other fixtures.
    SetMailResolver(nullptr);
    wallets::SetPasswordIterationsForTest(0);
  }

  static nlohmann::json Call(Handler h, const std::string& body, std::map<std::string, std::string> vars = {}) {
    Request r;
    r.body = body;
    r.vars = std::move(vars);
    Writer w;
    h(w, r);
    // Holds for refused requests too: errors are told by the status field in the body, not by the
    // HTTP status.
    EXPECT_EQ(w.status, 200);
    return nlohmann::json::parse(w.body);
  }
  static nlohmann::json Create(const nlohmann::json& body) { return Call(CreateWalletReq, body.dump()); }
  static std::map<std::string, std::string> Name(const std::string& n) { return {{"name", n}}; }

  static void ExpectError(const nlohmann::json& j, int64_t code, const std::string& message) {
    EXPECT_EQ(j["status"], "error") << j.dump();
    EXPECT_EQ(j["payload"]["code"], code) << j.dump();
    EXPECT_EQ(j["payload"]["message"], message);
  }

  // Saves one coin straight into a folder of the wallet, bypassing the routes. Such a coin counts
  // under denomination code "0" and is worth 1.0. A failed assertion here ends only this helper,
  // not the test that called it.
  static void PutCoin(const std::string& wallet, const char* folder, uint32_t sn) {
    auto w = wallets::Load(kCtx, wallet, false);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->SaveCoinWithPans(kCtx, brisel::NewFromData(6, 0, sn, ""), folder));
  }

  testnet::TempRoot root_;
};

TEST_F(WalletRoutes, ListLeavesOutCollections) {
  // Of the two names with an @, only the one with a dash after its first part counts as a
  // collection and is left out; "@solo" is listed.
  for (const char* name : {"@team-a", "@solo", "Mine"}) ASSERT_TRUE(wallets::CreateWallet(kCtx, name, "", ""));
  const auto j = Call(WalletsReq, "");
  ASSERT_EQ(j["status"], "success");
  std::vector<std::string> names;
  for (const auto& w : j["payload"]) names.push_back(w["name"]);
  // The order is by byte value, in which '@' comes before the letters.
  EXPECT_EQ(names, (std::vector<std::string>{"@solo", "Default", "Mine"}));
  EXPECT_EQ(j["payload"][0]["password_hash"], "");
  EXPECT_TRUE(j["payload"][0]["transactions"].is_array()) << "listed wallets carry their log";
}

TEST_F(WalletRoutes, AnEmptyStoreListsNothing) {
  fs::remove_all(wallets::StoreRoot() / "Default");
  // An empty store must give an empty array, not null.
  EXPECT_EQ(Call(WalletsReq, "")["payload"], nlohmann::json::array());
}

TEST_F(WalletRoutes, CreateChecksItsFields) {
  // Email and password are optional: the name alone is enough, and the wallet's folders are made
  // at once.
  EXPECT_EQ(Create({{"name", "NoPassword"}})["status"], "success");
  EXPECT_TRUE(fs::is_directory(wallets::StoreRoot() / "NoPassword" / "Bank"));
  EXPECT_EQ(Create({{"name", "Mailed"}, {"email", "me@example.org"}, {"password", "1234"}})["status"], "success");
  // Read back from the store to show that the email was saved and not just accepted.
  auto w = wallets::Load(kCtx, "Mailed", false);
  EXPECT_EQ(w->Email, "me@example.org");

  // Three characters are one too few; the "1234" used above is exactly the minimum.
  ExpectError(Create({{"name", "Short"}, {"password", "abc"}}), perror::ERROR_VALIDATE,
              "Validation error. password: the length must be between 4 and 64.");
  ExpectError(Create({{"name", "Nowhere"}, {"email", "me@nowhere.invalid"}}), perror::ERROR_VALIDATE,
              "Validation error. email: must be a valid email address.");
  // This name was created at the start of the test, so the second attempt meets an existing
  // wallet.
  ExpectError(Create({{"name", "NoPassword"}}), perror::ERROR_WALLET_ALREADY_EXISTS, "Wallet already exists");
  ExpectError(Call(CreateWalletReq, R"({"name": 5})"), perror::ERROR_DECODE_INPUT_JSON, "Failed to parse Input JSON");
  for (const std::string& bad :
       std::vector<std::string>{"", "..", ".", "a/b", "a\\b", "c:d", "x\ny", std::string(65, 'w')}) {
    SCOPED_TRACE(bad);
    // Only the code is compared, as these names break different rules: blank, too long, or not in
    // a valid format.
    EXPECT_EQ(Create({{"name", bad}})["payload"]["code"], perror::ERROR_VALIDATE);
  }
  EXPECT_FALSE(fs::exists(wallets::StoreRoot().parent_path() / "b"));
}

// A name must look on screen like what it holds. Creation, renaming and the store itself all
// refuse white space at the ends and invisible or direction-changing characters.
TEST_F(WalletRoutes, ANewNameShowsAsWhatItIs) {
  const std::string space = "Validation error. name: must not begin or end with white space.";
  const std::string hidden = "Validation error. name: must hold no format or control character (such as U+202E).";
  const struct {
    const char* why;
    std::string name;
    std::string message;
  } cases[] = {
      {"a leading space", " x", space},
      {"a trailing space", "x ", space},
      {"a trailing no-break space", "x\u00a0", space},
      {"a leading ideographic space", "\u3000x", space},
      {"a right-to-left override", "gnp\u202eexe", hidden},
      {"a left-to-right isolate", "a\u2066b", hidden},
      {"a zero-width space", "a\u200bb", hidden},
      {"a byte order mark", "\ufeffa", hidden},
      {"a soft hyphen", "ab\u00adc", hidden},
      {"a tag character", "a\U000e0041", hidden},
      {"a C1 control", "a\u0085b", hidden},
  };
  // The wallet to be renamed must exist, so that a refusal can only be about the new name.
  ASSERT_TRUE(wallets::CreateWallet(kCtx, "A", "", ""));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ExpectError(Create({{"name", c.name}}), perror::ERROR_VALIDATE, c.message);
    // The rename route reports the field as NewName. "Validation error. " is 18 characters long,
    // so replacing 4 characters from position 18 turns "name" into "NewName" and leaves the rest
    // alone.
    ExpectError(Call(UpdateWalletReq, nlohmann::json({{"new_name", c.name}}).dump(), Name("A")),
                perror::ERROR_VALIDATE, std::string(c.message).replace(18, 4, "NewName"));
    EXPECT_FALSE(fs::exists(wallets::StoreRoot() / c.name));
    // The store itself refuses it too.
    EXPECT_FALSE(wallets::CreateWallet(kCtx, c.name, "", ""));
  }
  // The wallet kept its name through all the refused renames.
  EXPECT_TRUE(fs::exists(wallets::StoreRoot() / "A"));
  // Inner spaces and other scripts show as they are.
  for (const std::string good : {"my savings", "Ersparnisse \u00fcber", "\u05d7\u05e1\u05db\u05d5\u05df"}) {
    SCOPED_TRACE(good);
    // The last name is in a right-to-left script. Its letters are fine; only characters that force
    // a direction are refused.
    EXPECT_EQ(Create({{"name", good}})["status"], "success");
  }
  // A wallet stored under such a name before still loads and is listed.
  ASSERT_TRUE(wallets::CreateWallet(kCtx, "old", "", ""));
  // Renamed on disk because the store would refuse to create this name, which has both a leading
  // space and an override.
  fs::rename(wallets::StoreRoot() / "old", wallets::StoreRoot() / " old\u202e");
  // Reading therefore has to use a looser check of the name than creating does, or such a wallet
  // could no longer be opened.
  EXPECT_EQ(Call(WalletReq, "", Name(" old\u202e"))["status"], "success");
  bool listed = false;
  for (const auto& w : Call(WalletsReq, "")["payload"]) listed = listed || w["name"] == " old\u202e";
  EXPECT_TRUE(listed);
}

TEST_F(WalletRoutes, GetDeleteAndRename) {
  ASSERT_TRUE(wallets::CreateWallet(kCtx, "A", "", ""));
  ASSERT_TRUE(wallets::CreateWallet(kCtx, "B", "", ""));
  // The coin in Bank gives the balance checked next, and later makes the deletion fail.
  PutCoin("A", wallets::kBank, 7);

  const auto a = Call(WalletReq, "", Name("A"));
  ASSERT_EQ(a["status"], "success");
  EXPECT_EQ(a["payload"]["balance"], 1.0);
  EXPECT_EQ(a["payload"]["denominations"]["0"], 1);
  ExpectError(Call(WalletReq, "", Name("Z")), perror::ERROR_WALLET_NOT_FOUND, "Wallet not found");
  // The field is called "Name" by this route and "name" by the delete route below; both spellings
  // are part of the answers.
  ExpectError(Call(WalletReq, "", Name("..")), perror::ERROR_VALIDATE,
              "Validation error. Name: must be in a valid format.");

  ExpectError(Call(DeleteWalletReq, "", Name("A")), perror::ERROR_WALLET_NOT_EMPTY, "Wallet not empty");
  ExpectError(Call(DeleteWalletReq, "", Name("Z")), perror::ERROR_WALLET_NOT_FOUND, "Wallet not found");
  ExpectError(Call(DeleteWalletReq, "", Name("../..")), perror::ERROR_VALIDATE,
              "Validation error. name: must be in a valid format.");
  // A coin in Counterfeit does not count as content, so this wallet can be deleted, while one coin
  // in Bank was enough to keep the other.
  PutCoin("B", wallets::kCounterfeit, 8);
  EXPECT_EQ(Call(DeleteWalletReq, "", Name("B"))["status"], "success");
  EXPECT_FALSE(fs::exists(wallets::StoreRoot() / "B"));

  // The target is an existing wallet without coins. Even so the rename must be refused and leave
  // both folders in place.
  ASSERT_TRUE(wallets::CreateWallet(kCtx, "C", "", ""));
  const auto onto = Call(UpdateWalletReq, R"({"new_name":"C"})", Name("A"));
  EXPECT_EQ(onto["payload"]["code"], perror::ERROR_RENAME_WALLET) << onto.dump();
  EXPECT_TRUE(fs::exists(wallets::StoreRoot() / "A" / "Bank"));
  EXPECT_TRUE(fs::exists(wallets::StoreRoot() / "C" / "Bank"));
  ExpectError(Call(UpdateWalletReq, R"({"new_name":"x/../../y"})", Name("A")), perror::ERROR_VALIDATE,
              "Validation error. NewName: must be in a valid format.");
  // Valid JSON but not an object, so it fails in decoding and not in the check of the name.
  ExpectError(Call(UpdateWalletReq, "[]", Name("A")), perror::ERROR_DECODE_INPUT_JSON, "Failed to parse Input JSON");
  EXPECT_EQ(Call(UpdateWalletReq, R"({"new_name":"D"})", Name("A"))["status"], "success");
  EXPECT_TRUE(fs::exists(wallets::StoreRoot() / "D" / "Bank"));
  EXPECT_FALSE(fs::exists(wallets::StoreRoot() / "A"));
}

TEST_F(WalletRoutes, DeleteRenameAndClearingTheLogAnswerAtOnceWhileAnOperationRuns) {
  for (const char* name : {"Busy", "Free"}) ASSERT_TRUE(wallets::CreateWallet(kCtx, name, "", ""));
  // One promise tells the test that the lock is taken, the other tells the thread to let it go.
  std::promise<void> held, release;
  std::thread operation([&] {
    // The lock lives until the end of the thread's function, so it is held for as long as the
    // thread waits for the release.
    const auto lock = wallets::LockWallet("Busy");
    held.set_value();
    release.get_future().wait();
  });
  // Without this wait a request could run before the lock is taken, and would then succeed.
  held.get_future().wait();
  struct Case {
    Handler handler;
    std::string body;
    std::string name;
  };
  // The third row renames a free wallet onto the busy name: a rename must find both names free. In
  // all four cases the message names the busy wallet.
  const Case cases[] = {
      {DeleteWalletReq, "", "Busy"},
      {UpdateWalletReq, R"({"new_name":"Elsewhere"})", "Busy"},
      {UpdateWalletReq, R"({"new_name":"Busy"})", "Free"},
      {DeleteTransactionsReq, "", "Busy"},
  };
  // The answers are collected first and compared only after the thread is joined. The check in the
  // loop does not abort the test, since leaving early would destroy a running thread and end the
  // process.
  std::vector<std::future<nlohmann::json>> answers;
  for (const auto& c : cases) {
    // Each request runs on a thread of its own, so a handler that blocks on the lock shows up as a
    // timeout instead of hanging the test. The reference to the case stays valid because the array
    // outlives the futures.
    answers.push_back(std::async(std::launch::async, [&c] { return Call(c.handler, c.body, Name(c.name)); }));
    // Before the answer comes, nothing that would wait is let go.
    EXPECT_EQ(answers.back().wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.body;
  }
  // Comes before the join and before the answers are read, as a handler that did wait could only
  // finish after it.
  release.set_value();
  operation.join();
  for (auto& a : answers) {
    ExpectError(a.get(), 4211, "Wallet Busy is busy: another operation is running on it. Try again when it has finished");
  }
  EXPECT_TRUE(fs::exists(wallets::StoreRoot() / "Busy" / "transactions.csv"));
  EXPECT_FALSE(fs::exists(wallets::StoreRoot() / "Elsewhere"));
  EXPECT_TRUE(fs::exists(wallets::StoreRoot() / "Free"));
}

// Two coins in Suspect are worth 2.0. The one in Bank must not be counted, and the balance and
// denominations stay at zero.
TEST_F(WalletRoutes, LeftoversGiveTheValueWaitingInSuspect) {
  ASSERT_TRUE(wallets::CreateWallet(kCtx, "A", "", ""));
  PutCoin("A", wallets::kSuspect, 1);
  PutCoin("A", wallets::kSuspect, 2);
  PutCoin("A", wallets::kBank, 3);
  const auto j = Call(LeftOverReq, "", Name("A"));
  ASSERT_EQ(j["status"], "success") << j.dump();
  EXPECT_EQ(j["payload"]["amount_stats"], nlohmann::json({{"Suspect", 2.0}}));
  EXPECT_EQ(j["payload"]["balance"], 0.0);
  // Null and not an empty array: the log is not part of this answer, unlike in the list of
  // wallets.
  EXPECT_TRUE(j["payload"]["transactions"].is_null());
  for (const auto& [code, count] : j["payload"]["denominations"].items()) EXPECT_EQ(count, 0) << code;

  // A missing folder is an error with its full path, not a value of zero.
  fs::remove_all(wallets::StoreRoot() / "A" / "Suspect");
  const auto gone = Call(LeftOverReq, "", Name("A"));
  EXPECT_EQ(gone["payload"]["code"], perror::ERROR_DIRECTORY_NOT_EXIST);
  EXPECT_EQ(gone["payload"]["message"],
            "Directory " + (wallets::StoreRoot() / "A" / "Suspect").string() + " not found");
}

TEST_F(WalletRoutes, ReceiptsAndTheirDeletion) {
  auto w = wallets::Load(kCtx, "Default", true);
  ASSERT_TRUE(w);
  brisel::Brisel c = brisel::NewFromData(6, 0, 5, "");
  // The id returned here is the one under which the receipt is then requested.
  auto rid = w->AppendNewTransaction(kCtx, 0, "Import", "test", "Deposit Files", std::span(&c, 1), false);
  ASSERT_TRUE(rid);

  const auto got = Call(GetTransactionsReq, "", {{"name", "Default"}, {"guid", *rid}});
  ASSERT_EQ(got["status"], "success") << got.dump();
  EXPECT_EQ(got["payload"]["total_coins"], 1);
  EXPECT_EQ(got["payload"]["transactions"][0]["sn"], 5);

  // 32 hex digits, so the id is well formed and gets as far as the lookup; "1234" below is refused
  // before that.
  const std::string unknown(32, 'A');
  ExpectError(Call(GetTransactionsReq, "", {{"name", "Default"}, {"guid", unknown}}), perror::ERROR_RECEIPT_NOT_EXISTS,
              "Receipt " + unknown + " does not exist for wallet Default");
  ExpectError(Call(GetTransactionsReq, "", {{"name", "Default"}, {"guid", "1234"}}), perror::ERROR_VALIDATE,
              "Validation error. guid: must be in a valid format.");

  // The second round clears a log that is already empty, which must succeed as well. The file and
  // the Receipts folder stay in place, both empty.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(Call(DeleteTransactionsReq, "", Name("Default"))["status"], "success");
    EXPECT_EQ(fs::file_size(wallets::StoreRoot() / "Default" / "transactions.csv"), 0u);
    EXPECT_TRUE(fs::is_empty(wallets::StoreRoot() / "Default" / "Receipts"));
  }
  ExpectError(Call(DeleteTransactionsReq, "", Name("Z")), perror::ERROR_WALLET_NOT_FOUND, "Wallet not found");
}

TEST_F(WalletRoutes, AnAmountBelowOneUnitIsBelowTheBoundWhateverItsSign) {
  // The smallest unit is 1e-08. 0.000000004 is 0.4 of a unit and would round to 0, yet it must be
  // reported as too small; only a real 0 counts as blank.
  const struct {
    const char* amount;  // as the request's JSON writes it
    const char* message;
  } cases[] = {
      {"-1", "Validation error. amount: must be no less than 1e-08."},
      {"-0.00000001", "Validation error. amount: must be no less than 1e-08."},
      {"0.000000001", "Validation error. amount: must be no less than 1e-08."},
      {"0.000000004", "Validation error. amount: must be no less than 1e-08."},
      {"0", "Validation error. amount: cannot be blank."},
      // Amounts that the denominations cannot write keep their own refusal
      // (a number that is not finite does not pass the JSON reader).
      {"10000000", "Validation error. amount: must be a valid amount."},
      {"1e300", "Validation error. amount: must be a valid amount."},
  };
  // Export and transfer refuse alike, before a task starts: nothing is
  // picked, moved or booked.
  const struct {
    const char* route;
    Handler handler;
    // The object is left open, and the loop appends the amount and the closing brace. That way the
    // number reaches the JSON reader exactly as written in the table, for instance "1e300".
    const char* body;  // the amount follows
  } routes[] = {
      {"export", ExportReq, R"({"name":"Default","type":"bin","folder":"/tmp","amount":)"},
      {"transfer", TransferReq, R"({"srcname":"Default","dstname":"Other","amount":)"},
  };
  for (const auto& r : routes) {
    for (const auto& c : cases) {
      // Names the route and the amount, since the same assertion runs for every pair of the two
      // tables.
      SCOPED_TRACE(std::string(r.route) + " " + c.amount);
      ExpectError(Call(r.handler, std::string(r.body) + c.amount + "}"), perror::ERROR_VALIDATE, c.message);
    }
  }
}

}  // namespace
}  // namespace bd::api
