/*
 * Exports coins from a wallet's Bank into a folder of the user's and checks the file written, the
 * move of the coins to Sent and the transaction recorded. A test fills the Bank first, because Run
 * loads the wallet afresh from disk on each call. Tests of refusals then check that the coins are
 * still in the Bank, that Sent is empty and that no export was written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/exporter/exporter.h"
#include "internal/unpacker/zip_archive.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_headers.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::exporter {
namespace {

namespace fs = std::filesystem;
using wallets::testing::kPass25;

// Amounts are whole numbers of hundred-millionths of a coin. The Bank that FillBank makes holds 1
// + 5 * 0.1 = 1.5 coins, which is 150000000.
constexpr uint64_t kCoin = 100000000;

class ExportTest : public wallets::testing::WalletTest {
 protected:
  void SetUp() override {
    WalletTest::SetUp();
    // The folder has to exist before an export, which refuses a missing one. Its name, "gifts",
    // comes back as the From of the transaction.
    out_ = user_.path() / "gifts";
    fs::create_directory(out_);
  }
  // One 1-coin and five 0.1 coins in "Bank".
  void FillBank() {
    Stored(Coin(0, 100), wallets::kBank);
    for (uint32_t sn = 1; sn <= 5; ++sn) Stored(Coin(255, 200 + sn), wallets::kBank);
  }
  wallets::Wallet Loaded() { return wallets::Load({}, "W", true).value(); }
  perror::Result<std::vector<uint8_t>> Run(uint64_t amount, std::string_view tag, std::string_view type) {
    // The wallet loaded here is dropped on return. A test that wants the state after the export
    // loads it again and so sees what reached the disk.
    wallets::Wallet w = Loaded();
    return New(nullptr).Export({}, w, amount, tag, out_, type);
  }
  // A file that cannot be opened gives an empty vector, not an error.
  static std::vector<uint8_t> Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static int64_t Code(const perror::Error& e) { return e.AsCoded().Code; }

  testnet::TempDir user_;  // the user's own folders, outside the root folder
  fs::path out_;
};

TEST_F(ExportTest, ABinStackOfThePickedCoins) {
  FillBank();
  auto got = Run(150000000, "gift", "bin");
  ASSERT_TRUE(got) << got.error().Text();
  const fs::path file = out_ / "1.50000000.Brisel.gift.bin";
  ASSERT_TRUE(fs::exists(file));
  const auto bytes = Bytes(file);
  EXPECT_EQ(bytes, *got);
  // A header of 32 bytes and six records of 407 make 2474 bytes.
  ASSERT_EQ(bytes.size(), 32u + 6 * 407);
  EXPECT_EQ(bytes[6], 0);
  EXPECT_EQ(bytes[7], 6);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. What is left lets the owner read and write and gives nobody
  // else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The stack reads back as the six coins with their numbers.
  auto coins = brisel::NewFromBinary({}, bytes);
  ASSERT_TRUE(coins) << coins.error().Text();
  ASSERT_EQ(coins->size(), 6u);
  // The 0.1 coins come first in the stack, so the 1-coin is the last of the six.
  EXPECT_EQ((*coins)[5].Sn, 100u);
  EXPECT_EQ((*coins)[5].Ans, Coin(0, 100).Ans);

  EXPECT_TRUE(Files(wallets::kBank).empty());
  EXPECT_EQ(Files(wallets::kSent).size(), 6u);
  wallets::Wallet after = Loaded();
  EXPECT_EQ(after.Balance, 0u);
  ASSERT_TRUE(after.Transactions && !after.Transactions->empty());
  const auto& t = after.Transactions->back();
  EXPECT_EQ(t.Type, "Export");
  // The amount is kept without a sign; Negative tells that it left the wallet.
  EXPECT_EQ(t.Amount, 150000000u);
  EXPECT_TRUE(t.Negative);
  EXPECT_EQ(t.From, "gifts");
  EXPECT_EQ(t.Message, "gift");
  auto receipt = after.GetReceipt({}, t.ReceiptID);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->TransactionDetails.size(), 6u);
  EXPECT_EQ(receipt->TransactionDetails[0].Result, "Authentic");
}

TEST_F(ExportTest, AZipOfOneCoinFiles) {
  FillBank();
  auto got = Run(150000000, "gift", "zip");
  ASSERT_TRUE(got) << got.error().Text();
  const auto bytes = Bytes(out_ / "1.50000000.Brisel.gift.zip");
  EXPECT_EQ(bytes, *got);
  auto zip = unpacker::ZipArchive::Open(bytes);
  ASSERT_TRUE(zip) << zip.error().Text();
  ASSERT_EQ(zip->Count(), 6u);
  EXPECT_EQ(zip->Name(0), Coin(255, 201).GetExportName("zipped"));
  EXPECT_EQ(zip->Name(5), Coin(0, 100).GetExportName("zipped"));
  for (uint64_t i = 0; i < zip->Count(); ++i) {
    auto member = zip->Read(i, 1000);
    // Read gives a result that holds an optional, so both layers are checked before the bytes are
    // touched.
    ASSERT_TRUE(member && *member);
    // Each member is a stack of its own with one coin: 32 + 407 = 439 bytes.
    EXPECT_EQ((*member)->size(), 439u);
  }
  auto last = zip->Read(5, 1000);
  EXPECT_EQ(**last, Coin(0, 100).GetData());
  EXPECT_EQ(Files(wallets::kSent).size(), 6u);
  // Every member's time and date are zero, in its local header and in the
  // central directory.
  const auto stamps = testzip::ReadStamps(bytes);
  // Comparing with six value-initialised stamps checks the number of headers and their zeros at
  // once.
  EXPECT_EQ(stamps.local, std::vector<testzip::Stamp>(6));
  EXPECT_EQ(stamps.central, std::vector<testzip::Stamp>(6));
}

TEST_F(ExportTest, RefusalsMoveNothing) {
  FillBank();
  struct Case {
    const char* name;
    uint64_t amount;
    std::string tag;
    std::string type;
    int64_t code;
    std::string message;
  };
  // Apart from the case about the balance, each case asks for 1 coin, which the Bank can pay, so
  // the refusal must come from the type or the tag. Two coins are more than the 1.5 there are. An
  // empty message means that just the code is compared.
  const Case cases[] = {
      {"another type", kCoin, "t", "png", perror::ERROR_INVALID_EXPORT_TYPE, "Invalid export type"},
      {"more than the balance", 2 * kCoin, "t", "bin", perror::ERROR_NOT_ENOUGH_COINS, "Not enough coins"},
      {"a tag with a slash", kCoin, "a/b", "bin", perror::ERROR_VALIDATE, ""},
      {"a tag with a backslash", kCoin, "a\\b", "bin", perror::ERROR_VALIDATE, ""},
      {"a tag with a colon", kCoin, "a:b", "zip", perror::ERROR_VALIDATE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Run(c.amount, c.tag, c.type);
    ASSERT_FALSE(got);
    EXPECT_EQ(Code(got.error()), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().AsCoded().Message, c.message);
    }
  }
  // No folder: refused before any coin is picked.
  wallets::Wallet w = Loaded();
  auto missing = New(nullptr).Export({}, w, kCoin, "t", out_ / "none", "bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(Code(missing.error()), perror::ERROR_BACKUP_FOLDER);

  // Checked once after all the refusals: the cases share one Bank, so a coin moved by any of them
  // would show here.
  EXPECT_EQ(Files(wallets::kBank).size(), 6u);
  EXPECT_TRUE(Files(wallets::kSent).empty());
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(ExportTest, AFolderInTheRootFolderOrARelativeOneIsRefused) {
  FillBank();
  const fs::path store = wallets::StoreRoot();
  ASSERT_TRUE(wallets::CreateWallet({}, "Savings", "", ""));
  // Links from outside lead in: they are resolved before the folder is
  // judged.
  fs::create_directory_symlink(store / "Savings" / wallets::kBank, user_.path() / "to-bank");
  fs::create_directory_symlink(root_, user_.path() / "to-root");
  const fs::path working = fs::current_path();
  const std::string relative =
      "folder must be an absolute path, one that begins with \"/\": a relative one would be taken from the folder "
      "the program was started in";
  // The message names the root folder with its links resolved, so the expected text is built from
  // the canonical path; the temporary folder may itself be reached through a link.
  const std::string inside = "folder must lie outside the root folder " + fs::canonical(root_).string() +
                             " (links resolved), which holds the wallets and their coins";
  struct Case {
    const char* name;
    fs::path folder;
    // A reference to one of the two strings above, which outlive the table.
    const std::string& message;
  };
  // The last path climbs from "gifts" to its parent and enters the root folder through the link
  // there, so its text alone does not show where it ends.
  const Case cases[] = {
      {"the working folder", ".", relative},
      {"a relative folder", "gifts", relative},
      {"the root folder", root_, inside},
      {"the store", store, inside},
      {"a wallet", store / "W", inside},
      {"the wallet's own Bank", store / "W" / wallets::kBank, inside},
      {"another wallet's Bank", store / "Savings" / wallets::kBank, inside},
      {"another wallet's Fracked", store / "Savings" / wallets::kFracked, inside},
      {"a wallet's Export", store / "Savings" / wallets::kExport, inside},
      {"a link to a Bank", user_.path() / "to-bank", inside},
      {"a folder below a link to the root folder", user_.path() / "to-root" / "Wallets" / "Savings" / wallets::kSuspect,
       inside},
      {"a path that leaves and returns", out_ / ".." / "to-root" / "Wallets" / "Savings" / wallets::kBank, inside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wallets::Wallet w = Loaded();
    auto got = New(nullptr).Export({}, w, kCoin, "t", c.folder, "bin");
    ASSERT_FALSE(got);
    EXPECT_EQ(Code(got.error()), perror::ERROR_BACKUP_FOLDER);
    EXPECT_EQ(got.error().AsCoded().Message, c.message);
  }
  EXPECT_EQ(Files(wallets::kBank).size(), 6u);
  EXPECT_TRUE(Files(wallets::kSent).empty());
  EXPECT_FALSE(fs::exists(working / "1.00000000.Brisel.t.bin"));
  // Looks through the whole root folder, as a file written by mistake could lie in any wallet's
  // folder.
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    EXPECT_EQ(e.path().filename().string().find(".Brisel."), std::string::npos) << e.path();
  }
  // A folder beside the root folder is no part of it.
  const fs::path beside = root_.string() + "-elsewhere";
  fs::create_directory(beside);
  wallets::Wallet w = Loaded();
  auto written = New(nullptr).Export({}, w, kCoin, "t", beside, "bin");
  EXPECT_TRUE(written) << written.error().Text();
  // The folder lies outside both temporary folders, so it is removed here.
  fs::remove_all(beside);
}

TEST_F(ExportTest, AnExistingNameIsNeverReplaced) {
  FillBank();
  // The stream is a temporary, closed at the end of this statement, so the four bytes are on disk
  // before the export runs.
  std::ofstream(out_ / "1.00000000.Brisel.t.bin") << "mine";
  auto got = Run(kCoin, "t", "bin");
  ASSERT_FALSE(got);
  EXPECT_EQ(Code(got.error()), perror::ERROR_FILESYSTEM);
  EXPECT_EQ(got.error().AsCoded().Message, "Exporting file already exists");
  EXPECT_EQ(Bytes(out_ / "1.00000000.Brisel.t.bin").size(), 4u);
  EXPECT_EQ(Files(wallets::kBank).size(), 6u);
  EXPECT_TRUE(Files(wallets::kSent).empty());
}

TEST_F(ExportTest, NamesAndStacks) {
  // The amount is split at eight decimals, with zeros filled in: 150000000 gives 1.50000000 and 1
  // gives 0.00000001. An empty tag leaves its two dots side by side.
  EXPECT_EQ(FileName(150000000, "gift", "bin"), "1.50000000.Brisel.gift.bin");
  EXPECT_EQ(FileName(1, "", "zip"), "0.00000001.Brisel..zip");
  EXPECT_EQ(FileName(999999999999999, "x", "bin"), "9999999.99999999.Brisel.x.bin");

  FillBank();
  ASSERT_TRUE(Run(kCoin / 10, "", "bin"));
  EXPECT_TRUE(fs::exists(out_ / "0.10000000.Brisel..bin"));
}

TEST_F(ExportTest, TooManyCoinsForOneStack) {
  wallets::Wallet w = Loaded();
  // One coin more than a stack may hold. They are copies of a single coin and have no files in the
  // Bank, so ExportCommon is called directly, past the picking of coins.
  std::vector<brisel::Brisel> coins(kMaxExportCoins + 1, brisel::NewFromData(6, 248, 1, kPass25));
  // The balance is set to the coins' total, so that the wallet agrees with the coins handed over
  // and their number is what gets refused.
  w.Balance = brisel::GetTotalAmount(coins);
  auto got = New(nullptr).ExportCommon({}, w, coins, "t", out_, "bin");
  ASSERT_FALSE(got);
  EXPECT_EQ(Code(got.error()), perror::ERROR_TOO_MANY_COINS);
  EXPECT_EQ(got.error().AsCoded().Message, "Can't export so many coins. Try exporting less");
  EXPECT_TRUE(fs::is_empty(out_));
}

}  // namespace
}  // namespace bd::exporter
