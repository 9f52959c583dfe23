// End-to-end tests of the wallet operations that move an amount or copy a
// wallet: export, backup, transfer and join, through the real executable in
// cli mode against the local test network with its change commands.
#include "internal/unpacker/zip_archive.h"
#include "tests/app/main_road.h"
#include "tests/support/service_commands.h"

namespace bd::app::testing {

namespace {

// The group and command under which the test of a failed break registers an answer of its own.
constexpr uint8_t kGroupChange = 9;
constexpr uint8_t kBreakCommand = 92;

// Runs each operation as a task and then compares the wallet's folders, its record and the
// servers' ledgers. The folder out_ must lie outside the root folder, since an export or backup
// into the root is refused.
class WalletOperations : public MainRoad {
 protected:
  WalletOperations() : MainRoad(Road{.config = "  max_notes_to_send = 30\n"}) {}
  void SetUp() override {
    out_ = home_.path() / "out";
    fs::create_directories(out_);
    MainRoad::SetUp();
    // Registered before the test's body runs, so a test can still put its own answer in place of
    // one of these.
    testnet::RegisterServiceCommands(*net_);
  }
  // Every server holds the coin under the numbers it carries.
  void ExpectKnown(const FixtureCoin& c) {
    // A coin carries one number per server, and ans[i] must equal what server i has in its ledger.
    // A failed ASSERT leaves only this helper, not the calling test, but it does keep an empty n
    // from being read.
    for (int i = 0; i < 25; ++i) {
      auto n = net_->LedgerOf(i).Get(c.denomination, c.sn);
      ASSERT_TRUE(n) << c.sn << " at " << i;
      EXPECT_EQ(testnet::NumberToHex(*n), c.ans[i]) << c.sn << " at " << i;
    }
  }

  fs::path out_;
};

TEST_F(WalletOperations, ExportAsBinAndAsZip) {
  // Three coins of denomination 1, worth 10 each, so the wallet starts with 30.
  Give("Main", 100, 3, 1);
  const json bin = {{"name", "Main"}, {"amount", 10}, {"tag", "a/b.c"}, {"type", "bin"}, {"folder", out_.string()}};
  const auto task = RunTask("/api/v1/export", bin);
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_TRUE(task["data"].is_null());
  EXPECT_EQ(task["progress"], 100);
  // The name is built from the amount with eight decimals, the tag and the type. In the tag
  // "a/b.c" the "/" and the "." become "-", so a tag adds neither a folder nor an extension.
  const fs::path file = out_ / "10.00000000.Brisel.a-b-c.bin";
  const std::string bytes = ReadFile(file);
  auto exported = fixtures::ParseCurrentFile(fixtures::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->size(), 1u);
  // The numbers in the file are the ones the servers hold now, so the exported coin is still valid
  // for whoever receives the file.
  ExpectKnown(exported->front());
  // An export moves the coin rather than copying it: of three coins one is now in "Sent" and two
  // remain in "Bank".
  EXPECT_EQ(Count("Main", "Sent"), 1u);
  EXPECT_EQ(Count("Main", "Bank"), 2u);
  const auto t = Wallet("Main")["transactions"].back();
  EXPECT_EQ(t["type"], "Export");
  // For an export, "from" holds the last name of the target folder, not its full path.
  EXPECT_EQ(t["from"], "out");
  EXPECT_EQ(t["negative"], true);

  // The same name again is refused and nothing moves.
  const auto again = RunTask("/api/v1/export", bin);
  ASSERT_EQ(again["status"], "error");
  EXPECT_EQ(again["data"]["code"], 4097);
  EXPECT_EQ(Count("Main", "Bank"), 2u);

  json zip = bin;
  zip["type"] = "zip";
  // The new amount and type give another file name, so this export does not meet the first file.
  // It takes the two coins left, one archive member for each, which empties "Bank" and brings
  // "Sent" to 1 + 2 = 3.
  zip["amount"] = 20;
  const auto zipped = RunTask("/api/v1/export", zip);
  ASSERT_EQ(zipped["status"], "completed") << zipped.dump();
  const std::string archive = ReadFile(out_ / "20.00000000.Brisel.a-b-c.zip");
  auto members = unpacker::ZipArchive::Open({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  ASSERT_TRUE(members);
  ASSERT_EQ(members->Count(), 2u);
  EXPECT_NE(members->Name(0).find(".zipped.bin"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(Folder("Main", "Bank")));
  EXPECT_EQ(Count("Main", "Sent"), 3u);
}

// Neither an export nor a backup writes into the root folder or a folder
// that a relative path would find: each is refused at once, before any
// task, with the same reason.
TEST_F(WalletOperations, AnExportOrABackupIntoTheRootFolderOrARelativeFolderIsRefused) {
  // The wallet holds 30 and the export asks for 10, so a lack of coins cannot be the cause of a
  // refusal here.
  Give("Main", 150, 3, 1);
  ASSERT_EQ(Post("/api/v1/wallets", R"({"name":"Savings"})")["status"], "success");
  // The link's own path is outside the root folder and only its target is inside, so it is caught
  // only when links are resolved.
  fs::create_directory_symlink(Folder("Savings", "Bank"), out_ / "savings");
  const std::string relative =
      "must be an absolute path, one that begins with \"/\": a relative one would be taken from the folder the "
      "program was started in";
  const std::string inside = "must lie outside the root folder " + fs::canonical(root_).string() +
                             " (links resolved), which holds the wallets and their coins";
  const struct {
    const char* why;
    std::string folder;
    const std::string& reason;
  } cases[] = {
      {"the working folder", ".", relative},
      {"a relative folder", "out", relative},
      {"the store", (root_ / "Wallets").string(), inside},
      {"another wallet's Bank", Folder("Savings", "Bank").string(), inside},
      {"the wallet's own Fracked", Folder("Main", "Fracked").string(), inside},
      {"the wallet's own folder", (root_ / "Wallets" / "Main").string(), inside},
      {"a link to a Bank", (out_ / "savings").string(), inside},
  };
  // The bodies are complete except for the folder, which the loop fills in from each case.
  const json routes[] = {
      {{"route", "/api/v1/export"}, {"body", {{"name", "Main"}, {"amount", 10}, {"type", "bin"}}}},
      {{"route", "/api/v1/backup"}, {"body", {{"name", "Main"}}}},
  };
  for (const auto& route : routes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(route["route"].get<std::string>() + ": " + c.why);
      // A copy, so the folder of one case does not stay in the route's body for the next.
      json body = route["body"];
      body["folder"] = c.folder;
      const auto answer = Post(route["route"], body.dump());
      EXPECT_EQ(answer["status"], "error") << answer.dump();
      EXPECT_EQ(answer["payload"], json({{"code", 4121},
                                         {"message", "Validation error. folder: " + c.reason + "."},
                                         {"details", nullptr}}));
    }
  }
  EXPECT_EQ(Count("Main", "Bank"), 3u);
  EXPECT_EQ(Wallet("Savings")["balance"], 0.0);
  EXPECT_TRUE(fs::is_empty(Folder("Savings", "Bank")));
  // The whole root folder is searched, because a backup written to any of the refused places would
  // leave a zip somewhere below it.
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    EXPECT_NE(e.path().extension(), ".zip") << e.path();
  }
  EXPECT_TRUE(Wallet("Main")["transactions"].empty() ||
              Wallet("Main")["transactions"].back()["type"] != "Export");
  // Once refused, the wallet that a zip in "Bank" would have kept is
  // deleted as an empty one.
  EXPECT_EQ(Delete("/api/v1/wallets/Savings")["status"], "success");
}

TEST_F(WalletOperations, AnExportThatNeedsChangeBreaksACoinAtTheServers) {
  // A single coin of 10 cannot pay 5, so it is broken into ten coins of 1: five go into the file
  // and five stay in "Bank" as change.
  Give("Main", 200, 1, 1);  // one coin of 10
  const auto task = RunTask("/api/v1/export", {{"name", "Main"},
                                               {"amount", 5},
                                               {"tag", "five"},
                                               {"type", "bin"},
                                               {"folder", out_.string()}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  const std::string bytes = ReadFile(out_ / "5.00000000.Brisel.five.bin");
  auto exported = fixtures::ParseCurrentFile(fixtures::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->size(), 5u);
  for (const auto& c : *exported) {
    // Denomination 0 is worth 1, so five of these coins make up the amount of 5.
    EXPECT_EQ(c.denomination, 0);
    ExpectKnown(c);
  }
  const auto bank = Coins("Main", "Bank");
  ASSERT_EQ(bank.size(), 5u);
  // The change must be known to the servers as well, not just the coins that were exported.
  for (const auto& c : bank) ExpectKnown(c);
  EXPECT_EQ(Count("Main", "Sent"), 6u);  // the broken coin and the five exported
  EXPECT_EQ(Wallet("Main")["balance"], 5.0);
}

TEST_F(WalletOperations, ABreakBelowQuorumKeepsWhatTheServersIssued) {
  Give("Main", 300, 1, 1);
  // Servers 0 to 11 accept the break and 12 to 24 refuse it. With 12 of 25 the break fails, yet
  // those 12 have already issued new coins, so the program must not drop them.
  net_->Register(kGroupChange, kBreakCommand, [](testnet::ServerView s, const testnet::Request&) {
    return testnet::Answer{s.index < 12 ? testnet::kStatusSuccess : testnet::kStatusInvalidCommand, {}};
  });
  const auto task = RunTask("/api/v1/export", {{"name", "Main"},
                                               {"amount", 5},
                                               {"type", "bin"},
                                               {"folder", out_.string()}});
  ASSERT_EQ(task["status"], "error") << task.dump();
  EXPECT_EQ(task["data"]["code"], 4150);
  EXPECT_EQ(Count("Main", "Bank"), 1u);
  // The ten new coins and the copy of the broken one, which the limbo
  // recovery settles the break with (beside the flight's record).
  EXPECT_EQ(Coins("Limbo").size(), 11u);
  // The export fails before it writes its file, so the folder holds not even a partial one.
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(WalletOperations, BackupWritesEveryCoinIntoOneZip) {
  const auto coins = Give("Main", 400, 2, 1);
  const auto task = RunTask("/api/v1/backup", {{"name", "Main"}, {"folder", out_.string()}, {"tag", "Home"}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  // The total is counted in units of 0.00000001: two coins of 10 make 20 * 100000000 = 2000000000.
  // The file name begins with this same number, where an export's name has the decimal amount.
  EXPECT_EQ(task["data"]["TotalCoins"], 2000000000);
  const fs::path file = task["data"]["FileName"].get<std::string>();
  EXPECT_EQ(file.parent_path(), out_);
  EXPECT_TRUE(file.filename().string().starts_with("2000000000.Backup.Home.")) << file;
  const std::string archive = ReadFile(file);
  auto zip = unpacker::ZipArchive::Open({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->Count(), 2u);
  EXPECT_NE(zip->Name(0).find(".backup.bin"), std::string::npos);
  // A backup copies, so both coins are still in "Bank", unlike after an export.
  EXPECT_EQ(Count("Main", "Bank"), 2u);
  EXPECT_LE(task["progress"].get<double>(), 100.0);
}

TEST_F(WalletOperations, TransferBothWaysAndItsRefusals) {
  ASSERT_EQ(Post("/api/v1/wallets", R"({"name":"Other"})")["status"], "success");
  // Main starts with 30. Sending 20 leaves it 10, and getting 10 back ends at 20 for Main and 10
  // for Other.
  Give("Main", 500, 3, 1);
  auto out = RunTask("/api/v1/transfer", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", 20}, {"tag", "t"}});
  ASSERT_EQ(out["status"], "completed") << out.dump();
  // The task reports the amount in units of 0.00000001, while a wallet's balance is in whole
  // coins.
  EXPECT_EQ(out["data"]["amount"], 2000000000);
  EXPECT_EQ(Count("Other", "Bank"), 2u);
  EXPECT_EQ(Wallet("Other")["balance"], 20.0);
  auto back = RunTask("/api/v1/transfer", {{"srcname", "Other"}, {"dstname", "Main"}, {"amount", 10}});
  ASSERT_EQ(back["status"], "completed") << back.dump();
  EXPECT_EQ(Wallet("Main")["balance"], 20.0);
  EXPECT_EQ(Wallet("Other")["balance"], 10.0);
  // The last entry on each side belongs to the second transfer, in which Main receives and Other
  // pays. The shared receipt id ties the two halves together.
  const auto tin = Wallet("Main")["transactions"].back();
  const auto tout = Wallet("Other")["transactions"].back();
  EXPECT_EQ(tin["type"], "Transfer.In");
  EXPECT_EQ(tout["type"], "Transfer.Out");
  EXPECT_EQ(tin["receiptid"], tout["receiptid"]);

  // Refused in the task, nothing moved.
  ASSERT_EQ(Post("/api/v1/wallets", R"({"name":"@a-b"})")["status"], "success");
  struct Case {
    const char* name;
    json body;
    int code;
  };
  // These bodies pass the checks made on the request itself, so a task starts and the code is read
  // from the task's data. The amount of 1000 is far above the 20 that Main holds.
  const Case cases[] = {
      {"the same wallet", {{"srcname", "Main"}, {"dstname", "Main"}, {"amount", 10}}, 4121},
      {"a collection", {{"srcname", "Main"}, {"dstname", "@a-b"}, {"amount", 10}}, 4211},
      {"more than the balance", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", 1000}}, 4135},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto task = RunTask("/api/v1/transfer", c.body);
    ASSERT_EQ(task["status"], "error") << task.dump();
    EXPECT_EQ(task["data"]["code"], c.code) << task.dump();
  }
  EXPECT_EQ(Wallet("Main")["balance"], 20.0);
}

// Unlike the refusals inside a transfer task, these come back in the answer to the POST. No wallet
// "Other" is created here, yet the message names the amount, so the fields are judged before the
// wallets are looked up.
TEST_F(WalletOperations, RequestsThatAreRefusedStartNoTask) {
  struct Case {
    const char* path;
    json body;
    std::string message;
  };
  // The least amount is 0.00000001, so 1e-9 and -1 fall below it. Zero counts as blank rather than
  // too small, and 1e7 passes the minimum but fails a separate rule. An empty message means that
  // only the code is compared.
  const Case cases[] = {
      {"/api/v1/transfer", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", -1}},
       "Validation error. amount: must be no less than 1e-08."},
      {"/api/v1/transfer", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", 1e-9}},
       "Validation error. amount: must be no less than 1e-08."},
      {"/api/v1/transfer", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", 0}},
       "Validation error. amount: cannot be blank."},
      {"/api/v1/transfer", {{"srcname", "Main"}, {"dstname", "Other"}, {"amount", 1e7}},
       "Validation error. amount: must be a valid amount."},
      {"/api/v1/export", {{"name", "Main"}, {"amount", 1}, {"folder", "/tmp"}}, "Validation error. type: cannot be blank."},
      {"/api/v1/export", {{"name", "Main"}, {"amount", 1}, {"type", "png"}, {"folder", "/tmp"}},
       "Validation error. type: must be a valid value."},
      {"/api/v1/export", {{"name", "Main"}, {"amount", 1e-9}, {"type", "bin"}, {"folder", "/tmp"}},
       "Validation error. amount: must be no less than 1e-08."},
      {"/api/v1/export", {{"name", "Main"}, {"amount", -1}, {"type", "bin"}, {"folder", "/tmp"}},
       "Validation error. amount: must be no less than 1e-08."},
      {"/api/v1/backup", {{"name", "Main"}}, "Validation error. folder: cannot be blank."},
      {"/api/v1/join", {{"name", ""}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const auto j = Post(c.path, c.body.dump());
    EXPECT_EQ(j["status"], "error") << j.dump();
    EXPECT_EQ(j["payload"]["code"], 4121) << j.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(j["payload"]["message"], c.message);
    }
  }
}

TEST_F(WalletOperations, JoinTurnsTenSmallCoinsIntoOne) {
  // There are 21 coins of denomination 0, worth 1 each. One join turns ten of them into a coin of
  // 10 and leaves 11, although 21 would be enough for two such joins.
  Give("Main", 600, 21, 0);
  const auto task = RunTask("/api/v1/join", {{"name", "Main"}});
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["data"], "OK");
  const auto w = Wallet("Main");
  EXPECT_EQ(w["denominations"]["0"], 11);
  EXPECT_EQ(w["denominations"]["1"], 1);
  // The value is unchanged by the join: 11 * 1 + 1 * 10 = 21.
  EXPECT_EQ(w["balance"], 21.0);
  // Covers the new coin of 10 as well as the 11 left over, so the servers must have recorded the
  // joined coin under its own numbers.
  for (const auto& c : Coins("Main", "Bank")) ExpectKnown(c);
}

}  // namespace
}  // namespace bd::app::testing
