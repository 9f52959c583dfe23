#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "internal/billing/billing.h"
#include "internal/chat/tarnelvaults/tarnelvaults.h"
#include "internal/chatkolva/ai.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/wallet.h"
#include "tests/chat/oldqxmigration/fixture.h"
#include "tests/chatkolva/chat_fixture.h"
#include "tests/support/chat_oldcoin_pay.h"
#include "tests/support/fault_env.h"
#include "tests/support/log_capture.h"

// The take-over of old coin files from a fake home folder, paid to the
// local chat network and credited to the billing of the root folder.
namespace bd::chat::oldqxmigration {
namespace {

using testing::FakeHome;
using testing::kCtx;
using testing::Names;
using testing::ScopedHome;
namespace fs = std::filesystem;
using Payment = testnet::chat::OldCoinPayments::Payment;

constexpr uint32_t kMe = 4343;

class TakeOverTest : public chatkolva::testing::ChatNetTest {
 protected:
  void SetUp() override {
    ChatNetTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wallets::Init(kCtx));
    const auto id = Coin(kMe).GetData();
    ASSERT_TRUE(id);
    ASSERT_TRUE(files::Current().WriteWhole(root_ / chatcoin::kIDCoinFileName, *id, 0600));
    tarnelvaults::ResetForTest();
    pay_ = testnet::chat::OldCoinPayments::Install(*net_);
    home_ = std::make_unique<FakeHome>(homeDir_.path());
    home_->Fill();
    scoped_ = std::make_unique<ScopedHome>(home_->path().string());
  }
  void TearDown() override {
    scoped_.reset();
    tarnelvaults::JoinBackground();
    tarnelvaults::ResetForTest();
    ChatNetTest::TearDown();
  }

  fs::path Sent() const { return root_ / kSentFolder; }
  // The counter of server 0 in ".versions": minus the credit.
  int64_t FirstCounter() const {
    const std::string text = testing::ReadText(billing::BalanceFilePath());
    if (text.empty()) return 0;
    return nlohmann::json::parse(text).at("tokens_used").at(0).get<int64_t>();
  }
  std::vector<uint64_t> ChatPayAmounts() const {
    std::vector<uint64_t> out;
    auto w = wallets::Load(kCtx, wallets::kDefaultWallet, true);
    for (const auto& t : w.value().Transactions.value_or(std::vector<transactions::Transaction>{})) {
      if (t.Type == billing::kPayType) out.push_back(t.Amount);
    }
    return out;
  }
  int PaymentsElsewhere() const {
    int n = 0;
    for (int i = 0; i < testnet::kServers; ++i) {
      if (i != kPayServer) n += static_cast<int>(pay_->Payments(i).size());
    }
    return n;
  }
  static std::string Text(const Payment& p) { return std::string(p.payload.begin(), p.payload.end()); }
  static void ExpectCounts(uint32_t qx, uint32_t qx2, double locker) {
    const auto r = CheckMigration(kCtx);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->BriselCount, qx);
    EXPECT_EQ(r->VelmarCount, qx2);
    EXPECT_DOUBLE_EQ(r->LockerCoinCount, locker);
  }

  std::shared_ptr<testnet::chat::OldCoinPayments> pay_;
  testing::TempFolder homeDir_;
  std::unique_ptr<FakeHome> home_;
  std::unique_ptr<ScopedHome> scoped_;
};

TEST_F(TakeOverTest, PaysWhatWasAskedMovesItAndCreditsIt) {
  ASSERT_TRUE(Migrate(kCtx, 2, 1, 0.1));

  // Three payments to chat server 3 in the identity coin's name, each the
  // kind's files as they are.
  const auto paid = pay_->Payments(kPayServer);
  ASSERT_EQ(paid.size(), 3u);
  EXPECT_EQ(PaymentsElsewhere(), 0);
  const std::vector<std::pair<uint8_t, std::string>> want = {
      {1, FakeHome::Content("1.a") + FakeHome::Content("2.b")},
      {2, FakeHome::Content("c1.bin")},
      {3, FakeHome::Content(testing::kLocker01)}};
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(paid[k].payer, kMe);
    EXPECT_EQ(paid[k].type, want[k].first);
    EXPECT_EQ(Text(paid[k]), want[k].second);
  }

  // The paid files under their prefixed names; 5.c (and what is no coin)
  // stays.
  EXPECT_EQ(Names(Sent()), (std::vector<std::string>{"QX2_c1.bin", "QXLocker_" + testing::kLocker01, "QX_1.a",
                                                     "QX_2.b"}));
  EXPECT_EQ(testing::ReadText(Sent() / "QX_2.b"), FakeHome::Content("2.b"));
  EXPECT_EQ(Names(home_->QX("Bank")), (std::vector<std::string>{"4.d", "5.c", "notes.txt"}));
  EXPECT_EQ(Names(home_->QX2("Bank")), (std::vector<std::string>{"c2.bin", "readme.txt", "x.bin"}));
  ExpectCounts(8, 2, 1.01);

  // Each payment credited as it went through, in tokens of one coin: 3 and
  // 1; the 0.1 coin waits for more.
  EXPECT_EQ(FirstCounter(), -4);
  EXPECT_EQ(ChatPayAmounts(), (std::vector<uint64_t>{3 * kUnitsPerCoin, kUnitsPerCoin}));
  auto state = LoadState(kCtx);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->creditUnits, 10000000u);
  EXPECT_TRUE(state->unmoved.empty());
}

// Copies of the wallets' coins among the older program's files: a file is
// paid only when none of its coins is one that a wallet holds in a folder
// that counts or is in flight, whatever its numbers, or one of an earlier
// file again; what cannot be read as coins is left out too.
TEST_F(TakeOverTest, OnlyFilesOfCoinsThatNoWalletHoldsArePaid) {
  auto w = wallets::Load(kCtx, wallets::kDefaultWallet, false);
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_TRUE(wallets::CreateWallet(kCtx, "Second", "", ""));
  auto second = wallets::Load(kCtx, "Second", false);
  ASSERT_TRUE(second) << second.error().Text();
  auto coin = [](uint32_t sn, char an) {
    brisel::Brisel c = brisel::NewFromData(config::COIN_ID.load(), 0, sn, std::string(25, 'p'));
    brisel::Number n;
    n.fill(static_cast<uint8_t>(an));
    for (int i = 0; i < testnet::kServers; ++i) c.Ans.Set(i, n);
    return c;
  };
  auto bytes = [](const brisel::Brisel& c) {
    const auto b = c.GetData();
    return std::string(b.begin(), b.end());
  };
  // The wallets' coins: by folder, and one a flight record names.
  struct Held {
    const wallets::Wallet* wallet;
    const char* folder;
    uint32_t sn;
  };
  const Held held[] = {{&*w, wallets::kBank, 9001},   {&*w, wallets::kFracked, 9002}, {&*w, wallets::kLimbo, 9003},
                       {&*w, wallets::kSuspect, 9004}, {&*second, wallets::kBank, 9005}};
  for (const Held& h : held) ASSERT_TRUE(h.wallet->SaveCoin(kCtx, coin(h.sn, 'w'), h.folder)) << h.folder;
  wallets::FlightRecord record;
  record.coins.push_back({0, 9006, wallets::Role::New});
  ASSERT_TRUE(wallets::WriteFlightRecord(kCtx, *w, record));
  ASSERT_TRUE(w->SaveCoin(kCtx, coin(9007, 'w'), wallets::kCounterfeit));

  const fs::path bank = home_->QX2("Bank");
  const std::string walletBank = testing::ReadText(w->CoinPath(coin(9001, 'w'), wallets::kBank));
  ASSERT_FALSE(walletBank.empty());
  struct File {
    const char* name;
    std::string content;
    std::string leftOut;  // the reason, or empty: paid
  };
  const std::vector<File> files = {
      {"x1.bin", walletBank, "it holds coin 0:9001 of the wallet (Default/Bank)"},
      {"x2.bin", bytes(coin(9002, 'o')), "it holds coin 0:9002 of the wallet (Default/Fracked)"},
      {"x3.bin", bytes(coin(9003, 'o')), "it holds coin 0:9003 of the wallet (Default/Limbo)"},
      {"x4.bin", bytes(coin(9004, 'o')), "it holds coin 0:9004 of the wallet (Default/Suspect)"},
      {"x5.bin", bytes(coin(9005, 'o')), "it holds coin 0:9005 of the wallet (Second/Bank)"},
      {"x6.bin", bytes(coin(9006, 'o')), "it holds coin 0:9006 of the wallet (Default in flight)"},
      {"x7.bin", testing::StackBytes(9000, 3), "it holds coin 0:9001 of the wallet (Default/Bank)"},
      {"x8.bin", FakeHome::Content("c1.bin"), "it holds coin 0:" + std::to_string(testing::SnOf("c1.bin")) + " of " +
                                                  (bank / "c1.bin").string() + " again"},
      {"x9.bin", "no coin", "it holds no coin that can be read"},
      // Paid: a coin the wallet counts nowhere, and another coin id's.
      {"y1.bin", bytes(coin(9007, 'o')), ""},
      {"y2.bin",
       [&] {
         brisel::Brisel other = coin(9001, 'w');
         other.CoinID = static_cast<uint16_t>(config::COIN_ID.load() + 1);
         return bytes(other);
       }(),
       ""},
  };
  std::string paidBytes = FakeHome::Content("c1.bin") + FakeHome::Content("c2.bin");
  std::vector<std::string> leftOut;
  for (const File& f : files) {
    std::ofstream(bank / f.name, std::ios::binary) << f.content;
    if (f.leftOut.empty()) {
      paidBytes += f.content;
    } else {
      leftOut.push_back((bank / f.name).string() + ": " + f.leftOut);
    }
  }
  paidBytes += FakeHome::Content("c3.bin");
  ExpectCounts(11, 5, 1.11);

  // One more than the paid files hold: refused before anything is paid,
  // naming every file left out.
  auto refused = Migrate(kCtx, 0, 6, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().CodeOr(0), perror::ERROR_NO_COINS);
  ASSERT_TRUE(refused.error().AsProgramError()->Details);
  EXPECT_EQ(*refused.error().AsProgramError()->Details, leftOut);
  EXPECT_EQ(net_->Requests(kPayServer), 0);

  testnet::LogCapture log;
  auto done = Migrate(kCtx, 0, 5, 0);
  ASSERT_TRUE(done) << done.error().Text();
  const auto paid = pay_->Payments(kPayServer);
  ASSERT_EQ(paid.size(), 3u);
  EXPECT_EQ(Text(paid[1]), paidBytes);
  std::vector<std::string> said;
  for (const LeftOut& l : done->LeftOutFiles) said.push_back(l.File.string() + ": " + l.Reason);
  EXPECT_EQ(said, leftOut);
  EXPECT_EQ(done->Json().at("left_out").size(), leftOut.size());
  EXPECT_EQ(done->Json().at("left_out")[0].dump(),
            nlohmann::ordered_json({{"file", (bank / "x1.bin").string()}, {"reason", files[0].leftOut}}).dump());
  EXPECT_NE(log.Text().find("Coin file " + (bank / "x1.bin").string() +
                            " is left out of the take-over: it holds coin 0:9001 of the wallet (Default/Bank)"),
            std::string::npos)
      << log.Text();
  // What was left out stays; the wallets' coins are where they were.
  EXPECT_EQ(Names(bank), (std::vector<std::string>{"readme.txt", "x.bin", "x1.bin", "x2.bin", "x3.bin", "x4.bin",
                                                   "x5.bin", "x6.bin", "x7.bin", "x8.bin", "x9.bin"}));
  EXPECT_EQ(testing::ReadText(w->CoinPath(coin(9001, 'w'), wallets::kBank)), walletBank);
  // The copy of c1.bin's coin stands alone now that c1.bin went.
  ExpectCounts(11, 1, 1.11);
}

// While a wallet's folder cannot be listed, no file can be told from its
// coins: nothing counts and nothing is paid.
TEST_F(TakeOverTest, AWalletFolderThatCannotBeListedStopsTheTakeOver) {
  files::FaultEnv env;
  env.FailPath(files::Op::List, "Default/Fracked");
  files::ScopedEnv scoped(env);
  ExpectCounts(0, 0, 0);
  auto refused = Migrate(kCtx, 1, 0, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(net_->Requests(kPayServer), 0);
  EXPECT_TRUE(Names(Sent()).empty());
}

TEST_F(TakeOverTest, CoinsBelowOneTokenAreCreditedWithTheNextTakeOver) {
  ASSERT_TRUE(Migrate(kCtx, 0, 0, 0.1));
  EXPECT_EQ(FirstCounter(), 0);
  EXPECT_TRUE(ChatPayAmounts().empty());
  // 1 coin more: 1.1 coins, one token credited, 0.1 kept.
  ASSERT_TRUE(Migrate(kCtx, 0, 0, 0.9));
  EXPECT_EQ(FirstCounter(), -1);
  EXPECT_EQ(LoadState(kCtx).value().creditUnits, 10000000u);
  ExpectCounts(11, 3, 0.01);
}

TEST_F(TakeOverTest, NothingAskedSendsThreeEmptyPaymentsAndMovesNothing) {
  ASSERT_TRUE(Migrate(kCtx, 0, 0, 0));
  const auto paid = pay_->Payments(kPayServer);
  ASSERT_EQ(paid.size(), 3u);
  for (uint8_t k = 0; k < 3; ++k) {
    EXPECT_EQ(paid[k].type, k + 1);
    EXPECT_TRUE(paid[k].payload.empty());
  }
  EXPECT_TRUE(fs::is_directory(Sent()));
  EXPECT_TRUE(Names(Sent()).empty());
  ExpectCounts(11, 3, 1.11);
  EXPECT_EQ(FirstCounter(), 0);
}

TEST_F(TakeOverTest, RefusalsComeBeforeAnythingIsPaid) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    uint32_t qx, qx2;
    double locker;
    int64_t code;  // 0: a plain error
    std::string text;
  };
  const std::vector<Case> cases = {
      {"first kind short", nullptr, 12, 0, 0, perror::ERROR_NO_COINS,
       "Failed to get the required amount of Brisels from Bank and Fracked. Try making change"},
      {"second kind short", nullptr, 0, 4, 0, perror::ERROR_NO_COINS,
       "Failed to get the required amount of Brisels 2.0 from Bank and Fracked"},
      {"locker coins short", nullptr, 1, 1, 1.12, perror::ERROR_NO_COINS,
       "Failed to get the required amount of Locker Coins from Bank and Fracked. Try making change"},
      {"broken state", [&] { std::ofstream(StatePath()) << "{\"unmoved\":"; }, 1, 0, 0, perror::ERROR_INTERNAL, ""},
      {"too many bytes",
       [&] {
         fs::remove(StatePath());
         for (uint32_t sn : {200u, 201u}) {
           std::ofstream(home_->Locker("Fracked") / testing::LockerName(0, sn)) << testing::StackBytes(sn * 1000, 98);
         }
       },
       1, 1, 3.11, perror::ERROR_TOO_MANY_COINS, "Too many coins. Try to select less of them"},
      {"no identity coin", [&] { fs::remove(root_ / chatcoin::kIDCoinFileName); }, 1, 1, 0.1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare) c.prepare();
    auto ok = Migrate(kCtx, c.qx, c.qx2, c.locker);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().CodeOr(0), c.code);
    if (!c.text.empty()) {
      EXPECT_EQ(ok.error().AsProgramError()->Message, c.text);
    }
    EXPECT_EQ(net_->Requests(kPayServer), 0);
    EXPECT_TRUE(Names(Sent()).empty());
    EXPECT_EQ(CheckMigration(kCtx).value().BriselCount, 11u);
  }
  EXPECT_EQ(FirstCounter(), 0);
}

TEST_F(TakeOverTest, AFailedPaymentLeavesItsKindAndTheLaterOnesInPlace) {
  pay_->Refuse(chatkolva::PAY_TYPE_COIN_QX2);
  auto ok = Migrate(kCtx, 2, 1, 0.1);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().CodeOr(0), perror::ERROR_KOLVA_QUORUM);
  // The first kind went through: moved and credited.
  const auto paid = pay_->Payments(kPayServer);
  ASSERT_EQ(paid.size(), 1u);
  EXPECT_EQ(paid[0].type, chatkolva::PAY_TYPE_COIN_QX);
  EXPECT_EQ(Names(Sent()), (std::vector<std::string>{"QX_1.a", "QX_2.b"}));
  EXPECT_EQ(FirstCounter(), -3);
  ExpectCounts(8, 3, 1.11);
}

TEST_F(TakeOverTest, APaidFileThatCannotBeMovedIsNeverPaidAgain) {
  {
    files::FaultEnv env;
    env.FailPath(files::Op::Rename, "2.b");
    files::ScopedEnv scoped(env);
    ASSERT_TRUE(Migrate(kCtx, 2, 0, 0));
  }
  EXPECT_EQ(Names(Sent()), (std::vector<std::string>{"QX_1.a"}));
  EXPECT_TRUE(fs::exists(home_->QX("Bank") / "2.b"));
  EXPECT_EQ(LoadState(kCtx).value().unmoved, (Skipped{(home_->QX("Bank") / "2.b").string()}));
  // Paid is paid: the credit counts it, the counts no longer do.
  EXPECT_EQ(FirstCounter(), -3);
  ExpectCounts(8, 3, 1.11);

  ASSERT_TRUE(Migrate(kCtx, 1, 0, 0));
  const auto paid = pay_->Payments(kPayServer);
  ASSERT_EQ(paid.size(), 6u);
  EXPECT_EQ(Text(paid[0]), FakeHome::Content("1.a") + FakeHome::Content("2.b"));
  EXPECT_EQ(Text(paid[3]), FakeHome::Content("5.c"));
  EXPECT_EQ(FirstCounter(), -8);
}

TEST_F(TakeOverTest, AStateThatCannotBeSavedStopsTheTakeOverBeforeTheNextKind) {
  {
    files::FaultEnv env;
    env.SetRule([](files::Op op, int, const fs::path& path) {
      const std::string p = path.string();
      return (op == files::Op::Rename && p.ends_with("/2.b")) ||
             (op == files::Op::WriteWhole && p.ends_with(kStateFileName));
    });
    files::ScopedEnv scoped(env);
    EXPECT_FALSE(Migrate(kCtx, 2, 1, 0));
    ASSERT_EQ(pay_->Payments(kPayServer).size(), 1u);
    // The paid file that stayed is known, and nothing more is paid while
    // that cannot be saved.
    ExpectCounts(8, 3, 1.11);
    EXPECT_FALSE(Migrate(kCtx, 1, 0, 0));
    EXPECT_EQ(pay_->Payments(kPayServer).size(), 1u);
  }
  ASSERT_TRUE(Migrate(kCtx, 1, 0, 0));
  const auto paid = pay_->Payments(kPayServer);
  ASSERT_EQ(paid.size(), 4u);
  EXPECT_EQ(Text(paid[0]), FakeHome::Content("1.a") + FakeHome::Content("2.b"));
  EXPECT_EQ(Text(paid[1]), FakeHome::Content("5.c"));
  EXPECT_TRUE(fs::exists(home_->QX("Bank") / "2.b"));
  EXPECT_EQ(LoadState(kCtx).value().unmoved, (Skipped{(home_->QX("Bank") / "2.b").string()}));
  EXPECT_EQ(FirstCounter(), -8);
}

// Coins that no link or mount in the home folder brings into a take-over:
// three of the wallet's own in its root folder, and three elsewhere on the
// disk, each under a wallet-internal name that every kind reads as a coin
// ("1.00000000.BTC....bin": worth 1 coin to each kind). Each is a coin file
// of a serial number of its own (OutOfReach), none of them a coin of the
// wallet's folders: what keeps them out is how the folders are reached.
class LinkedTakeOverTest : public TakeOverTest {
 protected:
  static constexpr const char* kWalletsFolders[] = {"Wallets", "Accounts"};
  std::vector<fs::path> Bases() const { return {root_, elsewhere_.path()}; }
  // The coin file at `base`/`wallets`/Default/Bank under LockerName(0, 500 + k).
  static uint32_t OutOfReach(size_t base, size_t wallets, uint32_t k) {
    return 500 + static_cast<uint32_t>(10 * (2 * base + wallets)) + k;
  }
  // The coins out of reach, as they were; nothing paid or moved since.
  void Reset() {
    for (size_t b = 0; b < Bases().size(); ++b) {
      for (size_t w = 0; w < std::size(kWalletsFolders); ++w) {
        const fs::path bank = Bases()[b] / kWalletsFolders[w] / "Default" / "Bank";
        fs::create_directories(bank);
        for (uint32_t k = 0; k < 3; ++k) {
          std::ofstream(bank / testing::LockerName(0, 500 + k), std::ios::binary)
              << testing::CoinBytes(OutOfReach(b, w, k));
        }
      }
    }
    fs::remove_all(Sent());
    paidBefore_ = pay_->Payments(kPayServer).size();
  }
  // Whether the bytes hold a coin out of reach.
  static bool HoldsOutOfReach(const std::string& bytes) {
    for (uint32_t sn = 500; sn < 560; ++sn) {
      if (bytes.find(testing::CoinBytes(sn)) != std::string::npos) return true;
    }
    return false;
  }
  // Whether anything paid or moved since Reset holds a coin out of reach.
  bool Reached() const {
    const auto paid = pay_->Payments(kPayServer);
    for (size_t k = paidBefore_; k < paid.size(); ++k) {
      if (HoldsOutOfReach(Text(paid[k]))) return true;
    }
    for (const auto& name : Names(Sent())) {
      if (HoldsOutOfReach(testing::ReadText(Sent() / name))) return true;
    }
    return false;
  }
  // Every coin out of reach is where it was, as it was.
  void ExpectUntouched() const {
    for (size_t b = 0; b < Bases().size(); ++b) {
      for (size_t w = 0; w < std::size(kWalletsFolders); ++w) {
        const fs::path bank = Bases()[b] / kWalletsFolders[w] / "Default" / "Bank";
        for (uint32_t k = 0; k < 3; ++k) {
          EXPECT_EQ(testing::ReadText(bank / testing::LockerName(0, 500 + k)), testing::CoinBytes(OutOfReach(b, w, k)));
        }
      }
    }
  }

  testing::TempFolder elsewhere_;
  size_t paidBefore_ = 0;
};

// A link at any level below the home folder, into the wallet's own root
// folder or elsewhere, is never gone through: nothing it reaches is
// counted, paid or moved.
TEST_F(LinkedTakeOverTest, NoLinkAtAnyLevelIsFollowed) {
  struct Kind {
    const char* program;
    const char* wallets;
    uint32_t qx, qx2;
    double locker;  // the three coins a link would bring
  };
  const Kind kinds[] = {{"BriselWallet", "Accounts", 3, 0, 0},
                        {"brisel_manager", "Wallets", 0, 3, 0},
                        {"lumvo_manager", "Wallets", 0, 0, 3}};
  const char* levels[] = {"the program's folder", "the wallets' folder", "a wallet", "Bank", "a coin file"};
  for (const Kind& kind : kinds) {
    for (size_t level = 0; level < std::size(levels); ++level) {
      for (const fs::path& target : {root_, elsewhere_.path()}) {
        SCOPED_TRACE(std::string(kind.program) + ", " + levels[level] + (target == root_ ? ", into the root folder"
                                                                                          : ", elsewhere"));
        // A fresh home folder, then the level removed: what the take-over
        // may see.
        Reset();
        fs::remove_all(home_->path());
        fs::create_directories(home_->path());
        home_->Fill();
        const std::vector<fs::path> parts{kind.program, kind.wallets, "Default", "Bank",
                                          testing::LockerName(0, 600)};
        fs::path at = home_->path(), to = target;
        for (size_t k = 0; k <= level; ++k) {
          at /= parts[k];
          to /= k == 0 ? fs::path() : parts[k];
        }
        if (level == 4) to = to.parent_path() / testing::LockerName(0, 500);
        fs::remove_all(at);
        const auto without = CheckMigration(kCtx).value();
        // The link in its place.
        fs::create_symlink(to, at);
        const auto with = CheckMigration(kCtx).value();
        EXPECT_EQ(with.BriselCount, without.BriselCount);
        EXPECT_EQ(with.VelmarCount, without.VelmarCount);
        EXPECT_DOUBLE_EQ(with.LockerCoinCount, without.LockerCoinCount);
        // A take-over of as much as the link would bring pays only what the
        // home folder holds itself, if that is enough.
        (void)Migrate(kCtx, kind.qx, kind.qx2, kind.locker);  // refused or paid from the home folder; checked below
        EXPECT_FALSE(Reached());
        ExpectUntouched();
      }
    }
  }
}

// Nothing in the root folder is reached without a link either: a home
// folder inside it, a hard link to one of its coins; and a coin file swapped
// for a link between the listing and the read is not read through it.
TEST_F(LinkedTakeOverTest, NothingInTheRootFolderIsReached) {
  const fs::path ownCoin = root_ / "Wallets" / "Default" / "Bank" / testing::LockerName(0, 500);
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<void()> undo;
  };
  std::unique_ptr<ScopedHome> inside;
  files::FaultEnv swap;
  std::unique_ptr<files::ScopedEnv> swapped;
  const std::vector<Case> cases = {
      {"a home folder inside the root folder",
       [&] {
         FakeHome moved(root_ / "home");
         moved.Fill();
         FakeHome::Write(moved.Locker("Bank"), {testing::LockerName(0, 700)});
         uint32_t sn = 540;
         for (const char* folder : {"Bank", "Fracked"}) {
           for (const auto& name : Names(moved.Locker(folder))) {
             std::ofstream(moved.Locker(folder) / name, std::ios::binary) << testing::CoinBytes(sn++);
           }
         }
         inside = std::make_unique<ScopedHome>((root_ / "home").string());
       },
       [&] {
         inside.reset();
         fs::remove_all(root_ / "home");
       }},
      {"a hard link to a coin of the wallet",
       [&] { fs::create_hard_link(ownCoin, home_->Locker("Bank") / testing::LockerName(0, 600)); },
       [&] { fs::remove(home_->Locker("Bank") / testing::LockerName(0, 600)); }},
      {"a coin file swapped for a link after the listing",
       [&] {
         FakeHome::Write(home_->Locker("Bank"), {testing::LockerName(0, 601)});
         swap.SetRule([&](files::Op op, int, const fs::path& path) {
           if (op == files::Op::ReadRegular && path.filename() == testing::LockerName(0, 601) &&
               !fs::is_symlink(path)) {
             fs::remove(path);
             fs::create_symlink(ownCoin, path);
           }
           return false;
         });
         swapped = std::make_unique<files::ScopedEnv>(swap);
       },
       [&] {
         swapped.reset();
         fs::remove(home_->Locker("Bank") / testing::LockerName(0, 601));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    c.prepare();
    // 0.1 + 1 + 0.01 coins in the home folder's locker folders, 1 more
    // that the case offers.
    (void)Migrate(kCtx, 0, 0, 2.11);  // refused or paid from the home folder; checked below
    EXPECT_FALSE(Reached());
    ExpectUntouched();
    c.undo();
  }
  EXPECT_DOUBLE_EQ(CheckMigration(kCtx).value().LockerCoinCount, 1.11) << "the home folder's own, not enough alone";
}

TEST_F(TakeOverTest, TwoTakeOversAtOnceNeverPayAFileTwice) {
  perror::Result<MigrationResult> first = perror::Fail(perror::Plain("not run")), second = first;
  std::thread a([&] { first = Migrate(kCtx, 2, 0, 0); });
  std::thread b([&] { second = Migrate(kCtx, 2, 0, 0); });
  a.join();
  b.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // One took 1.a and 2.b, the other, after it, 5.c.
  std::vector<std::string> firstKind;
  for (const Payment& p : pay_->Payments(kPayServer)) {
    if (p.type == chatkolva::PAY_TYPE_COIN_QX) firstKind.push_back(Text(p));
  }
  std::sort(firstKind.begin(), firstKind.end());
  std::vector<std::string> want{FakeHome::Content("1.a") + FakeHome::Content("2.b"), FakeHome::Content("5.c")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(firstKind, want);
  EXPECT_EQ(FirstCounter(), -8);
  ExpectCounts(3, 3, 1.11);
}

}  // namespace
}  // namespace bd::chat::oldqxmigration
