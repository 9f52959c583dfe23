/*
 * Checks wallet backups end to end: coins are stored in a temporary wallet, one archive is written
 * to a folder outside the root, and its name, members, order, permissions and header stamps are
 * read back. The clock is fixed for runs made through the fixture, so the archive's name can be
 * written out in full. Two tests skip the wallet and hand a hand-built archive straight to the
 * code that clears member times. The others cover refused folders and tags, unreadable coins, name
 * clashes and the progress messages, mostly by checking that a failure leaves nothing behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/backup/backup.h"
#include "internal/coinzip/coinzip.h"
#include "internal/unpacker/zip_archive.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_headers.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::backup {
namespace {

namespace fs = std::filesystem;

// Takes a calendar date as people write it: the year loses 1900 and the month 1 on the way into
// `tm`, so January 2024 becomes 124 and 0.
std::chrono::system_clock::time_point Local(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // Minus one lets mktime find out whether summer time applies; a fixed 0 could shift the hour in
  // some zones and with it the expected file name.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&t));
}

class BackupTest : public wallets::testing::WalletTest {
 protected:
  void SetUp() override {
    WalletTest::SetUp();
    out_ = user_.path() / "backups";
    fs::create_directory(out_);
  }
  // Loads the wallet anew on each call, so coins a test stored just before are part of the backup.
  // A test that needs a wallet whose files change after loading calls Load itself.
  perror::Result<BackupResult> Run(std::string_view tag, tasks::ProgressChannel channel = nullptr) {
    wallets::Wallet w = wallets::Load({}, "W", true).value();
    Backup b = New(std::move(channel), nullptr);
    b.Now = [] { return Local(2024, 1, 23, 14, 5, 9); };
    return b.Run({}, w, out_, tag);
  }
  // Gives an empty vector when the file cannot be opened, so a missing file shows up as a size or
  // parse failure.
  static std::vector<uint8_t> Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  testnet::TempDir user_;  // the user's own folders, outside the root folder
  fs::path out_;
};

TEST_F(BackupTest, BankAndFrackedCoinsGoIntoOneArchive) {
  const auto one = Coin(0, 7);
  const auto tenth = Coin(255, 8);
  // One status letter per server: 20 passes and 5 failures make up the 25.
  const auto fracked = Coin(0, 9, std::string(20, 'p') + "fffff");
  Stored(one, wallets::kBank);
  Stored(tenth, wallets::kBank);
  Stored(fracked, wallets::kFracked);
  Stored(Coin(1, 10), wallets::kLimbo, true);  // not backed up

  auto got = Run("");
  ASSERT_TRUE(got) << got.error().Text();
  // Two whole coins of 100000000 units and a tenth of 10000000; the coin in "Limbo" adds nothing.
  EXPECT_EQ(got->TotalCoins, 210000000u);
  const fs::path file = out_ / "210000000.Backup.QX.2024-01-23-14-05-09.zip";
  EXPECT_EQ(got->FileName, file.string());
  EXPECT_EQ(got->Json().dump(), "{\"TotalCoins\":210000000,\"FileName\":\"" + file.string() + "\"}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto bytes = Bytes(file);
  auto zip = unpacker::ZipArchive::Open(bytes);
  ASSERT_TRUE(zip) << zip.error().Text();
  ASSERT_EQ(zip->Count(), 3u);
  // From the smallest denomination up, "Bank" before "Fracked".
  EXPECT_EQ(zip->Name(0), tenth.GetExportName("backup"));
  // Order goes by value, not by code: 255 stands for a tenth and so precedes code 0.
  EXPECT_EQ(zip->Name(1), one.GetExportName("backup"));
  EXPECT_EQ(zip->Name(2), fracked.GetExportName("backup"));
  EXPECT_EQ(**zip->Read(1, 1000), one.GetData());
  EXPECT_EQ(**zip->Read(2, 1000), fracked.GetData());
  // No member carries a time or a date, in either of its headers.
  const auto stamps = testzip::ReadStamps(bytes);
  EXPECT_EQ(stamps.local, std::vector<testzip::Stamp>(3));
  EXPECT_EQ(stamps.central, std::vector<testzip::Stamp>(3));
  // The coins stay.
  EXPECT_EQ(Files(wallets::kBank).size(), 2u);
  EXPECT_EQ(Files(wallets::kFracked).size(), 1u);
}

// A stored archive of one-byte members written field by field, with the
// 64-bit end record that an archive of more than 65535 members has.
class Zip64Archive {
 public:
  // Each member takes 32 bytes up front (a 30-byte header, one name byte, one data byte) and 47 in
  // the directory (46 and the name). The tests compute offsets from these sizes.
  explicit Zip64Archive(int members) {
    std::vector<uint8_t> dir;
    for (int k = 0; k < members; ++k) {
      // Taken before the header is appended, since the directory entry must point at the header's
      // first byte: 0, 32, 64 for three members.
      const uint32_t at = static_cast<uint32_t>(bytes_.size());
      Put(bytes_, 0x04034b50, 4), Put(bytes_, 20, 2), Put(bytes_, 0, 4), Put(bytes_, kTime, 2), Put(bytes_, kDate, 2);
      Put(bytes_, 0, 4), Put(bytes_, 1, 4), Put(bytes_, 1, 4), Put(bytes_, 1, 2), Put(bytes_, 0, 2);
      bytes_.push_back(static_cast<uint8_t>('a' + k));  // the name
      bytes_.push_back(0);                              // the data
      Put(dir, 0x02014b50, 4), Put(dir, 20, 2), Put(dir, 20, 2), Put(dir, 0, 4), Put(dir, kTime, 2);
      Put(dir, kDate, 2), Put(dir, 0, 4), Put(dir, 1, 4), Put(dir, 1, 4), Put(dir, 1, 2), Put(dir, 0, 8);
      Put(dir, 0, 4), Put(dir, at, 4);
      dir.push_back(static_cast<uint8_t>('a' + k));
    }
    const uint64_t dirAt = bytes_.size();
    bytes_.insert(bytes_.end(), dir.begin(), dir.end());
    const uint64_t end64At = bytes_.size();
    // 44 is the length of this record after its first 12 bytes, the signature and the length field
    // itself; the whole record is 56 bytes.
    Put(bytes_, 0x06064b50, 4), Put(bytes_, 44, 8), Put(bytes_, 45, 2), Put(bytes_, 45, 2), Put(bytes_, 0, 8);
    Put(bytes_, static_cast<uint64_t>(members), 8), Put(bytes_, static_cast<uint64_t>(members), 8);
    Put(bytes_, dir.size(), 8), Put(bytes_, dirAt, 8);
    // The locator, which leads a reader from the end of the file back to the 64-bit record at
    // end64At.
    Put(bytes_, 0x07064b50, 4), Put(bytes_, 0, 4), Put(bytes_, end64At, 8), Put(bytes_, 1, 4);
    // Counts, size and offset are all ones here, the format's sign that the real values stand in
    // the 64-bit record.
    Put(bytes_, 0x06054b50, 4), Put(bytes_, 0, 4), Put(bytes_, 0xFFFF, 2), Put(bytes_, 0xFFFF, 2);
    Put(bytes_, 0xFFFFFFFF, 4), Put(bytes_, 0xFFFFFFFF, 4), Put(bytes_, 0, 2);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }
  // Both differ from zero, so that clearing them can be seen.
  static constexpr uint16_t kTime = 0x6B5C, kDate = 0x5837;

 private:
  static void Put(std::vector<uint8_t>& b, uint64_t v, int n) {
    // Lowest byte first, as zip requires: 0x04034b50 becomes 50 4b 03 04. n may be 8 at most, as a
    // 64-bit value cannot be shifted by 64.
    for (int k = 0; k < n; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  std::vector<uint8_t> bytes_;
};

TEST(CoinZip, AnArchiveWithThe64BitEndRecordGetsNoTimesEither) {
  Zip64Archive zip(3);
  const testzip::Stamp stamped{Zip64Archive::kTime, Zip64Archive::kDate};
  // Without this check, an archive that had no stamps to begin with would pass the rest.
  ASSERT_EQ(testzip::ReadStamps(zip.bytes()).central, std::vector<testzip::Stamp>(3, stamped));
  ASSERT_TRUE(coinzip::ZeroMemberTimes(zip.bytes()));
  const auto stamps = testzip::ReadStamps(zip.bytes());
  EXPECT_EQ(stamps.local, std::vector<testzip::Stamp>(3));
  EXPECT_EQ(stamps.central, std::vector<testzip::Stamp>(3));
}

TEST(CoinZip, AnArchiveWhoseDirectoryDoesNotReadIsLeftAsItWas) {
  Zip64Archive zip(3);
  auto& b = zip.bytes();
  // The third member's entry points at no local header.
  const size_t third = 3 * 32 + 2 * 47;
  ASSERT_EQ(b[third], 0x50);
  // Offset 42 of an entry holds the low byte of its header's position; 64 becomes 7, which lies
  // inside the first member's header.
  b[third + 42] = 7;
  const auto before = b;
  EXPECT_FALSE(coinzip::ZeroMemberTimes(b));
  // The first two entries are sound, so clearing stamps while still walking the directory would
  // show up here.
  EXPECT_EQ(b, before);
  b.pop_back();  // no end record where it must be
  EXPECT_FALSE(coinzip::ZeroMemberTimes(b));
}

TEST_F(BackupTest, TagsAndAnEmptyWallet) {
  auto empty = Run("Home");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(empty->TotalCoins, 0u);
  EXPECT_EQ(fs::path(empty->FileName).filename(), "0.Backup.Home.2024-01-23-14-05-09.zip");
  auto zip = unpacker::ZipArchive::Open(Bytes(empty->FileName));
  ASSERT_TRUE(zip) << zip.error().Text();
  EXPECT_EQ(zip->Count(), 0u);
  EXPECT_EQ(ArchiveName(5, "", Local(2030, 12, 1, 0, 0, 0)), "5.Backup.QX.2030-12-01-00-00-00.zip");
}

TEST_F(BackupTest, RefusalsWriteNothing) {
  Stored(Coin(0, 7), wallets::kBank);
  auto slash = Run("a/b");
  ASSERT_FALSE(slash);
  EXPECT_EQ(slash.error().AsCoded().Code, perror::ERROR_VALIDATE);

  // No zip among a wallet's coins (one in "Bank" would keep the wallet
  // from ever being deleted), in the root folder, or in a folder that a
  // relative path would find.
  wallets::Wallet w = wallets::Load({}, "W", true).value();
  ASSERT_TRUE(wallets::CreateWallet({}, "V", "", ""));
  // The link itself lies outside the root folder but leads into it, so only a check of the
  // resolved path catches it.
  fs::create_directory_symlink(wallets::StoreRoot() / "V" / wallets::kBank, user_.path() / "bank");
  const std::string inside = "folder must lie outside the root folder " + fs::canonical(root_).string() +
                             " (links resolved), which holds the wallets and their coins";
  const struct {
    fs::path folder;
    std::string message;
  } cases[] = {
      {out_ / "none", "Failed to stat folder No such file or directory"},
      {out_ / ".." / "backups" / ".." / "none", "Failed to stat folder No such file or directory"},
      {".", "folder must be an absolute path, one that begins with \"/\": a relative one would be taken from the "
            "folder the program was started in"},
      {w.Root() / "config.toml", inside},
      {w.Root(), inside},
      {w.Root() / wallets::kBank, inside},
      {wallets::StoreRoot() / "V" / wallets::kFracked, inside},
      {wallets::StoreRoot() / "V" / wallets::kLimbo, inside},
      {root_, inside},
      {user_.path() / "bank", inside},
  };
  for (const auto& c : cases) {
    auto got = New(nullptr, nullptr).Run({}, w, c.folder, "");
    ASSERT_FALSE(got) << c.folder;
    EXPECT_EQ(got.error().AsCoded().Code, perror::ERROR_BACKUP_FOLDER) << c.folder;
    EXPECT_EQ(got.error().AsCoded().Message, c.message) << c.folder;
  }
  // Also covers the refused tag above, whose run was given this folder.
  EXPECT_TRUE(fs::is_empty(out_));
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    EXPECT_NE(e.path().extension(), ".zip") << e.path();
  }
}

TEST_F(BackupTest, ACoinThatCannotBeReadFailsTheBackup) {
  // A backup that leaves a coin out would be reported as the wallet's
  // backup all the same.
  Stored(Coin(0, 7), wallets::kBank);
  const auto gone = Stored(Coin(0, 8), wallets::kBank);
  // Loaded while both files exist, so the wallet still expects the coin removed next.
  wallets::Wallet w = wallets::Load({}, "W", true).value();
  fs::remove(w.Root() / wallets::kBank / gone.GetIntName());
  auto got = New(nullptr, nullptr).Run({}, w, out_, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().AsCoded().Code, perror::ERROR_FILESYSTEM);
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(BackupTest, AnArchiveOfTheSameNameIsNotReplaced) {
  Stored(Coin(0, 7), wallets::kBank);
  // One whole coin and the fixed clock give exactly the name that Run will choose.
  const fs::path taken = out_ / "100000000.Backup.QX.2024-01-23-14-05-09.zip";
  std::ofstream(taken) << "older";
  auto got = Run("");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().AsCoded().Code, perror::ERROR_WRITE_FILE);
  EXPECT_TRUE(got.error().AsCoded().Message.starts_with("Failed to write zip file: "));
  EXPECT_EQ(Bytes(taken).size(), 5u);
}

TEST_F(BackupTest, ProgressNeverPassesTheWhole) {
  struct Case {
    int coins;
    int messages;
  };
  for (const Case c : {Case{10, 10}, Case{200, 74}}) {
    SCOPED_TRACE(c.coins);
    // Removes the previous round's coins, whose serial numbers start at 1000 too; the folder goes
    // with them and is made again.
    fs::remove_all(w_.Root() / wallets::kBank);
    fs::create_directory(w_.Root() / wallets::kBank);
    for (int k = 0; k < c.coins; ++k) Stored(Coin(254, 1000 + k), wallets::kBank);
    auto channel = std::make_shared<tasks::ProgressQueue>();
    int64_t units = 0;
    int messages = 0;
    std::thread watcher([&] {
      while (auto m = channel->Receive(std::chrono::seconds(60))) {  // until closed
        units += m->Progress;
        ++messages;
        EXPECT_EQ(m->Message.rfind("Coin #", 0), 0u);
        EXPECT_GE(m->Progress, 1);
      }
    });
    auto got = Run("p" + std::to_string(c.coins), channel);
    // Closing ends the watcher's loop, and joining comes before the ASSERT: a return with the
    // thread still joinable would end the program. The join also makes the two plain counters
    // readable here.
    channel->Close();
    watcher.join();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(messages, c.messages);
    // Ten coins give 10 units; 200 are capped one short of the whole.
    EXPECT_EQ(units, std::min<int64_t>(c.coins, kProgressUnits - 1));
  }
}

}  // namespace
}  // namespace bd::backup
