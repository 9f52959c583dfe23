/*
 * Mints coins against a local test network and checks what each outcome leaves behind: the create
 * requests sent, the coin files in Bank, the transaction log and the receipt. SetUp makes wallet W
 * and puts a recorder in front of the issuer's create handler; Mint runs a Minter under the
 * wallet's lock, and Names, Log and Receipt then read the result back from the wallet store. The
 * failure tests tell how far a mint got by what stayed empty: no request at all, an offer without
 * a creation, or a creation without enough valid answers.
 */
#include "internal/mint/mint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "internal/wallets/lock.h"
#include "tests/kolva/sn/issuer_fixture.h"
#include "tests/support/fault_env.h"

namespace bd::mint::testing {
namespace {

namespace fs = std::filesystem;
using kolva::testing::kCtx;

// Group and command under which the create handler is registered; a test that registers its own
// handler for the pair displaces the recorder from SetUp.
constexpr uint8_t kGroupStable = 3;
constexpr uint8_t kCreate = 130;

class MintTest : public kolva::testing::IssuerTest {
 protected:
  void SetUp() override {
    // net_ and issuer_ come from the base fixture, so its set-up has to run before they are used
    // below.
    IssuerTest::SetUp();
    ASSERT_TRUE(wallets::Init(kCtx));
    ASSERT_TRUE(wallets::CreateWallet(kCtx, "W", "", ""));
    // Every create request that reaches server 0: the coins it names.
    auto issuer = issuer_;
    // Local copies let the lambda capture the pointers themselves; naming the members inside it
    // would capture this instead.
    auto created = created_;
    net_->Register(kGroupStable, kCreate, [=](testnet::ServerView s, const testnet::Request& r) {
      // The same request goes to many servers, so recording at one of them gives one entry per
      // request.
      if (s.index == 0) {
        std::vector<std::pair<uint8_t, uint32_t>> coins;
        // Coins are read from offset 20 in records of five bytes: the denomination code, then the
        // number with its high byte first. The bytes 1, 0, 0, 0, 3 become {1, 3}. A tail shorter
        // than five bytes is not read.
        for (size_t at = 20; at + 5 <= r.body.size(); at += 5) {
          const uint8_t* p = &r.body[at + 1];
          coins.emplace_back(r.body[at], (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
        }
        created->push_back(std::move(coins));
      }
      return issuer->Create(s, r);
    });
  }

  perror::Result<MintResponse> Mint(std::vector<MintItem> items, const char* wallet = "W") {
    // Declared before the minter, so the lock is held for the whole call and released before a
    // test reads the wallet back.
    const auto lock = wallets::LockWallet(wallet);
    Minter minter(nullptr);
    return minter.Mint(kCtx, wallet, items);
  }

  std::vector<std::string> Names(const char* folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(wallets::StoreRoot() / "W" / folder)) {
      names.push_back(e.path().filename().string());
    }
    // A directory is walked in no fixed order, so expected lists must be sorted the same way
    // before comparing.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<transactions::Transaction> Log() const {
    auto w = wallets::Load(kCtx, "W", true);
    EXPECT_TRUE(w);
    // A failed load has already failed the test above, so the empty list returned here cannot pass
    // for an empty log.
    return w && w->Transactions ? *w->Transactions : std::vector<transactions::Transaction>{};
  }

  transactions::GetReceiptOutput Receipt(const std::string& rid) const {
    auto w = wallets::Load(kCtx, "W", false);
    EXPECT_TRUE(w);
    auto r = w->GetReceipt(kCtx, rid);
    EXPECT_TRUE(r) << rid;
    return r ? *r : transactions::GetReceiptOutput{};
  }

  // The coin's name once all 25 servers passed it.
  static std::string PassedName(uint8_t den, uint32_t sn) {
    brisel::Brisel b = brisel::NewFromData(6, den, sn, "");
    EXPECT_TRUE(b.SetPownString(std::string(25, 'p')));
    return b.GetIntName();
  }

  using Created = std::vector<std::vector<std::pair<uint8_t, uint32_t>>>;
  // One inner list per create request, in order of arrival; ownership is shared with the handler
  // registered in SetUp.
  std::shared_ptr<Created> created_ = std::make_shared<Created>();
};

TEST_F(MintTest, TwoDenominationsLandInBankWithTheirTransaction) {
  auto out = Mint({{0, 2}, {1, 3}});
  ASSERT_TRUE(out) << out.error().Text();
  // A coin of code 0 is worth 100000000 units, or 1.0, and one of code 1 ten times that: 2 x 1.0 +
  // 3 x 10.0 = 32.0.
  EXPECT_EQ(out->TotalMinted, 2 * 100000000ull + 3 * 1000000000ull);
  EXPECT_EQ(out->TotalMintedFloat, 32.0);
  EXPECT_TRUE(std::regex_match(out->ReceiptID, std::regex("[0-9a-f]{32}"))) << out->ReceiptID;
  const auto j = out->Json();
  EXPECT_EQ(j["total_minted"], 32.0);
  EXPECT_EQ(j["receipt_id"], out->ReceiptID);

  // One create request: the two lowest numbers of code 0, then the three
  // lowest of code 1.
  ASSERT_EQ(created_->size(), 1u);
  EXPECT_EQ(created_->front(), (std::vector<std::pair<uint8_t, uint32_t>>{{0, 1}, {0, 2}, {1, 1}, {1, 2}, {1, 3}}));
  std::vector<std::string> want{PassedName(0, 1), PassedName(0, 2), PassedName(1, 1), PassedName(1, 2),
                                PassedName(1, 3)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names("Bank"), want);
  // The last coin asked for, number 3 of code 1, must be held by every server.
  for (int i = 0; i < testnet::kServers; ++i) EXPECT_TRUE(issuer_->Holds(i, 1, 3)) << i;

  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Type, "Created");
  EXPECT_EQ(log[0].Message, "New coins created");
  EXPECT_EQ(log[0].From, "W");
  EXPECT_EQ(log[0].ReceiptID, out->ReceiptID);
  EXPECT_EQ(log[0].Amount, out->TotalMinted);
  EXPECT_EQ(Receipt(out->ReceiptID).TotalAuthentic, 5);
  auto w = wallets::Load(kCtx, "W", true);
  ASSERT_TRUE(w);
  // The wallet started empty, so its balance is exactly what was minted.
  EXPECT_EQ(w->Balance, out->TotalMinted);
}

// The second item must go on at number 3 where the first stopped; picking for each item separately
// would name 1 and 2 twice.
TEST_F(MintTest, ItemsOfOneDenominationTakeDistinctNumbers) {
  auto out = Mint({{0, 2}, {0, 3}});
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(created_->size(), 1u);
  EXPECT_EQ(created_->front(), (std::vector<std::pair<uint8_t, uint32_t>>{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}));
  EXPECT_EQ(Names("Bank").size(), 5u);
  EXPECT_EQ(out->TotalMintedFloat, 5.0);
}

TEST_F(MintTest, ItemsThatCannotBeServedCreateNothing) {
  struct Case {
    const char* what;
    std::vector<MintItem> items;
  };
  // One bad item refuses the whole mint, even beside a good one as in the first case. In the last,
  // the counts for code 0 add up across items: 200 + 56 = 256.
  const Case cases[] = {
      {"a count of 0", {{0, 2}, {1, 0}}},
      {"a negative count", {{0, -1}}},
      {"no denomination", {{7, 1}}},
      {"more than one request can ask", {{0, 200}, {0, 56}}},
  };
  for (const auto& c : cases) {
    auto out = Mint(c.items);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_NOT_ENOUGH_COINS) << c.what;
    EXPECT_EQ(out.error().AsCoded().Message, "Failed to pick the required amount of coins for denomination")
        << c.what;
  }
  // Counted after the loop, so it covers all the cases: each was refused before a server was
  // asked.
  EXPECT_EQ(TotalRequests(), 0);
  EXPECT_TRUE(Names("Bank").empty());
  EXPECT_TRUE(Log().empty());
}

TEST_F(MintTest, TooFewAgreedNumbersCreateNothing) {
  // The servers offer fewer free numbers than the five asked for, so the mint ends after the offer
  // and before any create request.
  issuer_->SetFreeRange(0, 1, 4);
  auto out = Mint({{0, 5}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_NOT_ENOUGH_COINS);
  EXPECT_EQ(out.error().AsCoded().Message, "Returned number of coins for denomination is less than requested amount");
  EXPECT_TRUE(created_->empty());
  EXPECT_TRUE(Names("Bank").empty());
  EXPECT_TRUE(Log().empty());
}

TEST_F(MintTest, TooFewValidAnswersToTheCreationFileNothing) {
  auto issuer = issuer_;
  // The offer is made by all, the creation refused by 13.
  net_->Register(kGroupStable, kCreate, [=](testnet::ServerView s, const testnet::Request& r) -> testnet::Answer {
    // Servers 0 to 12 refuse, which leaves 12 of 25 valid answers. The coins those 12 created are
    // not filed in the wallet.
    if (s.index < 13) return {testnet::kStatusFail, {}};
    return issuer->Create(s, r);
  });
  auto out = Mint({{0, 1}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_KOLVA_QUORUM);
  EXPECT_TRUE(Names("Bank").empty());
  EXPECT_TRUE(Log().empty());
}

TEST_F(MintTest, ThirteenExcludedServersStopItBeforeAnythingIsSent) {
  // With 12 active servers left the error is a connection error, not the quorum error given when
  // servers answer but refuse.
  for (int i = 0; i < 13; ++i) kolva::KolvaList.SetActive(i, false);
  auto out = Mint({{0, 1}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_CONNECT);
  EXPECT_EQ(TotalRequests(), 0);
  EXPECT_TRUE(Names("Bank").empty());
}

TEST_F(MintTest, AMissingWalletIsRefusedFirst) {
  const auto lock = wallets::LockWallet("Nobody");
  Minter minter(nullptr);
  std::vector<MintItem> items{{0, 1}};
  auto out = minter.Mint(kCtx, "Nobody", items);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_WALLET_NOT_FOUND);
  EXPECT_EQ(TotalRequests(), 0);
}

TEST_F(MintTest, ACoinThatCannotBeSavedStaysOutOfTotalAndLog) {
  // The file name of the second coin is taken already.
  std::ofstream(wallets::StoreRoot() / "W" / "Bank" / PassedName(0, 2)) << "x";
  auto out = Mint({{0, 2}});
  // The call reports an error although one coin was saved; that coin still gets its transaction
  // and receipt, checked below.
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().AsCoded().Code, perror::ERROR_SAVE_COIN);
  EXPECT_EQ(out.error().AsCoded().Message, "Failed to save 1 of 2 minted coins");
  // Each unsaved coin is listed as denomination code, colon, number.
  EXPECT_EQ(out.error().AsCoded().Details, (std::optional<std::vector<std::string>>{{"0:2"}}));
  // The taken name counts in the balance from its name alone, so the log
  // was adjusted to it first.
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Type, "Created");
  // The value of one coin, not of the two requested.
  EXPECT_EQ(log.back().Amount, 100000000u);
  const auto receipt = Receipt(log.back().ReceiptID);
  ASSERT_EQ(receipt.TransactionDetails.size(), 1u);
  EXPECT_EQ(receipt.TransactionDetails[0].Sn, 1u);
}

TEST_F(MintTest, ATransactionThatCannotBeWrittenLeavesTheReceiptEmpty) {
  // Set up after the wallet exists, so its creation is not affected, and declared before the scope
  // that uses it, so it outlives that scope.
  files::FaultEnv fault;
  fault.FailPath(files::Op::Append, "transactions.csv");
  files::ScopedEnv scoped(fault);
  auto out = Mint({{0, 1}});
  // The coin is already in Bank, so a lost log entry does not turn the mint into a failure; the
  // empty receipt ID is the sign of it.
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->TotalMintedFloat, 1.0);
  EXPECT_EQ(out->ReceiptID, "");
  EXPECT_EQ(Names("Bank").size(), 1u);
}

}  // namespace
}  // namespace bd::mint::testing
