/*
 * Tests the store of wallets: the first start, creating, listing, loading, renaming and deleting,
 * plus each wallet's config.toml and the password hash in it. The fixture has already run Init and
 * created "W", so a test begins with two wallets, "Default" and "W"; tests of an empty store
 * remove StoreRoot() and run Init again. After a refused call the tests look at the disk as well
 * as the error, because a refusal must leave existing wallets as they were. The hash rounds and
 * the random source are process-wide settings, so a test that changes one sets it back itself.
 */
#include "internal/utils/utils.h"
#include "internal/wallets/password.h"
#include "tests/support/fault_env.h"
#include "tests/wallets/wallet_fixture.h"

namespace bd::wallets::testing {
namespace {

// Adds nothing to the fixture; it gives these tests their own suite and DeleteTest its base.
class StoreTest : public WalletTest {};

TEST_F(StoreTest, FirstStartMakesTheDefaultWallet) {
  // The fixture's Init ran on an empty root folder.
  const fs::path def = StoreRoot() / "Default";
  for (const char* f : kCoinFolders) {
    EXPECT_TRUE(fs::is_directory(def / f)) << f;
    // Folders are open to their owner only, and config.toml, which holds the password hash, is
    // readable and writable by the owner only.
    EXPECT_EQ(Mode(def / f), 0700u) << f;
    EXPECT_TRUE(fs::is_empty(def / f)) << f;
  }
  EXPECT_EQ(Mode(def), 0700u);
  EXPECT_EQ(Read(def / "transactions.csv"), "");
  EXPECT_TRUE(fs::is_empty(def / "Receipts"));
  EXPECT_EQ(Mode(def / "config.toml"), 0600u);
  auto cfg = Load({}, "Default", false).value().ReadConfig({});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Email, "");
  EXPECT_EQ(cfg->PasswordHash, "");

  // A second start changes nothing and makes no second wallet.
  ASSERT_TRUE(Init({}));
  // "Default" and the fixture's "W".
  EXPECT_EQ(GetWallets({}).value().size(), 2u);
}

TEST_F(StoreTest, StrayFileInAnEmptyStoreIsListedAndNoDefaultIsMade) {
  fs::remove_all(StoreRoot());
  fs::create_directory(StoreRoot());
  // One entry of any kind makes the store count as not empty, so Init adds no default wallet.
  Write(StoreRoot() / "stray", "x");
  ASSERT_TRUE(Init({}));
  EXPECT_FALSE(fs::exists(StoreRoot() / "Default"));
  auto list = GetWallets({});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "stray");
  // Listing takes any entry's name as a wallet, so it is the full load that finds out that "stray"
  // is no folder.
  auto full = Load({}, "stray", true);
  ASSERT_FALSE(full);
  EXPECT_EQ(Code(full.error()), perror::ERROR_DIRECTORY_NOT_EXIST);
}

TEST_F(StoreTest, FailingDefaultWalletGives4118) {
  fs::remove_all(StoreRoot());
  files::FaultEnv fault;
  // The fault is bound to the name "Default", so the store's root folder can still be made and the
  // failure falls on the wallet itself.
  fault.FailPath(files::Op::MkDir, "Default");
  files::ScopedEnv guard(fault);
  auto r = Init({});
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_FAILED_TO_CREATE_WALLET);
  EXPECT_EQ(Message(r.error()), "Failed to create default wallet");
}

TEST_F(StoreTest, WalletsAreListedInNameOrder) {
  ASSERT_TRUE(CreateWallet({}, "alpha", "", ""));
  ASSERT_TRUE(CreateWallet({}, "Zed", "", ""));
  std::vector<std::string> names;
  const auto wallets = GetWallets({}).value();
  for (const auto& w : wallets) names.push_back(w.Name);
  // The order is by byte value, so capitals come before small letters: "Zed" stands before
  // "alpha".
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "W", "Zed", "alpha"}));
}

TEST_F(StoreTest, NamesThatAreNoSingleFolderNameAreRefusedBeforeAnyFile) {
  // The length 3 is needed for the name with a zero byte: built from the literal alone, the string
  // would end at that byte and be the valid name "a".
  const std::vector<std::string> bad{"",       ".",      "..",     "a/b",  "a\\b", "a:b",
                                     "a\nb",   "a\rb",   "a\tb",   std::string("a\0b", 3), "a\x01",
                                     "\x7f"};
  for (const auto& name : bad) {
    // PrintToString escapes control characters, so a failing case can be read in the output.
    SCOPED_TRACE(::testing::PrintToString(name));
    const auto before = GetWallets({}).value().size();
    auto c = CreateWallet({}, name, "", "");
    ASSERT_FALSE(c);
    EXPECT_EQ(Code(c.error()), perror::ERROR_VALIDATE);
    // Loading and renaming apply the same rule as creating, so a bad name cannot reach the file
    // system by another way.
    EXPECT_EQ(Code(Load({}, name, false).error()), perror::ERROR_VALIDATE);
    EXPECT_EQ(Code(w_.RenameWallet({}, name).error()), perror::ERROR_VALIDATE);
    EXPECT_EQ(GetWallets({}).value().size(), before);
    EXPECT_TRUE(fs::exists(w_.Root()));
  }
  // Spaces, punctuation and bytes above 0x7f are fine; only separators, control characters, the
  // empty name and the dot names are refused.
  EXPECT_TRUE(CreateWallet({}, "My wallet-1 (é)", "", ""));
}

TEST_F(StoreTest, CreateRefusesAnyExistingEntry) {
  auto again = CreateWallet({}, "W", "", "");
  ASSERT_FALSE(again);
  EXPECT_EQ(Code(again.error()), perror::ERROR_WALLET_ALREADY_EXISTS);
  EXPECT_EQ(Message(again.error()), "Wallet already exists");
  // A plain file takes the name just as a folder does.
  Write(StoreRoot() / "plain", "x");
  EXPECT_EQ(Code(CreateWallet({}, "plain", "", "").error()), perror::ERROR_WALLET_ALREADY_EXISTS);
}

TEST_F(StoreTest, MissingWalletIsNotFound) {
  auto r = Load({}, "nope", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_WALLET_NOT_FOUND);
  EXPECT_EQ(Message(r.error()), "Wallet not found");
  // New gives a record without asking whether its folder exists, so renaming and deleting have to
  // check for themselves. "x" is a valid name, which leaves the missing wallet as the only reason
  // to refuse.
  Wallet ghost = New({}, "nope");
  EXPECT_EQ(Code(ghost.RenameWallet({}, "x").error()), perror::ERROR_WALLET_NOT_FOUND);
  EXPECT_EQ(Code(ghost.DeleteWallet({}).error()), perror::ERROR_WALLET_NOT_FOUND);
}

TEST_F(StoreTest, PasswordIsStoredAsASaltedSelfDescribingHash) {
  // Fewer rounds than in use, so that the sanitizer build stays quick; the
  // count is part of the stored text.
  SetPasswordIterationsForTest(1000);
  // Two wallets share one password so that their stored hashes can be compared.
  ASSERT_TRUE(CreateWallet({}, "P1", "me@example.org", "secret"));
  ASSERT_TRUE(CreateWallet({}, "P2", "", "secret"));
  // Set back before anything is verified: VerifyPassword must take the 1000 rounds from the stored
  // text, not from the current setting.
  SetPasswordIterationsForTest(0);
  const auto a = Load({}, "P1", false).value();
  const auto b = Load({}, "P2", false).value();
  EXPECT_EQ(a.Email, "me@example.org");
  EXPECT_TRUE(a.PasswordHash.starts_with("$pbkdf2-sha256$i=1000$")) << a.PasswordHash;
  // The prefix with its four-digit count is 22 characters long, so the whole is 22 + 22 + 1 + 43 =
  // 88, whatever the length of the password.
  EXPECT_EQ(a.PasswordHash.size(), std::string("$pbkdf2-sha256$i=1000$").size() + 22 + 1 + 43);
  EXPECT_NE(a.PasswordHash, b.PasswordHash);  // a salt of its own
  EXPECT_TRUE(VerifyPassword("secret", a.PasswordHash));
  EXPECT_FALSE(VerifyPassword("Secret", a.PasswordHash));
  EXPECT_EQ(Read(a.Root() / "config.toml").find("secret"), std::string::npos);
  // The stored hash never leaves the store.
  EXPECT_EQ(a.Json()["password_hash"], "");
}

TEST_F(StoreTest, PasswordHashFailsWithTheRandomSource) {
  utils::SetRandomSourceForTest([](std::span<uint8_t>) { return false; });
  auto r = CreateWallet({}, "P", "", "secret");
  // Restored before the first assertion, because a failed ASSERT leaves the test at once and later
  // tests would run with a random source that fails.
  utils::SetRandomSourceForTest(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_GENERATE_RANDOM);
  // A wallet whose password could not be hashed must not remain half made.
  EXPECT_FALSE(fs::exists(StoreRoot() / "P"));
}

TEST_F(StoreTest, LegacyHashIsReadAndKeptAsItIs) {
  const std::string legacy = utils::GetHash("secret");
  ASSERT_EQ(legacy.size(), 40u);
  // Written by hand, since CreateWallet stores the newer form. The hash is 40 characters with no
  // prefix, and VerifyPassword has to recognise it without one.
  Write(w_.Root() / "config.toml", "email = \"old@example.org\"\npasswordhash = \"" + legacy + "\"\n");
  Wallet w = Load({}, "W", false).value();
  EXPECT_EQ(w.PasswordHash, legacy);
  EXPECT_TRUE(VerifyPassword("secret", legacy));
  // Saving knows only the hash and not the password, so the old form has to be written back
  // unchanged.
  ASSERT_TRUE(w.SaveConfig({}));
  EXPECT_EQ(Load({}, "W", false).value().PasswordHash, legacy);
}

TEST_F(StoreTest, ConfigIsWrittenWithTomlEscapingAndReadBack) {
  // A copy, so w_ keeps its own values.
  Wallet w = w_;
  // Holds a quote, a backslash, a line break and text that looks like another key. Written without
  // escaping, the first quote would end the string and the rest would break the file or add a key
  // named d.
  w.Email = "a\"b\\c\nd = \"e\"";
  w.PasswordHash = "";
  ASSERT_TRUE(w.SaveConfig({}));
  EXPECT_EQ(Mode(w.Root() / "config.toml"), 0600u);
  auto back = w.ReadConfig({});
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Email, w.Email);
  EXPECT_EQ(back->PasswordHash, "");

  // A file that is not TOML is an error for ReadConfig, nothing for Load.
  Write(w.Root() / "config.toml", "email = \"unterminated");
  EXPECT_FALSE(w.ReadConfig({}));
  auto loaded = Load({}, "W", false);
  ASSERT_TRUE(loaded);
  // A damaged config costs the e-mail address and the hash, but the wallet can still be loaded.
  EXPECT_EQ(loaded->Email, "");
}

TEST_F(StoreTest, RenameNeverReplacesAnotherWallet) {
  ASSERT_TRUE(CreateWallet({}, "Other", "", ""));
  // A marker in each wallet shows afterwards that neither folder was replaced or merged.
  Write(StoreRoot() / "Other" / "Bank" / "marker", "m");
  Write(w_.Root() / "Bank" / "mine", "w");
  auto r = w_.RenameWallet({}, "Other");
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_RENAME_WALLET);
  EXPECT_TRUE(Message(r.error()).starts_with("Failed to rename wallet: "));
  EXPECT_EQ(Read(StoreRoot() / "Other" / "Bank" / "marker"), "m");
  EXPECT_EQ(Read(w_.Root() / "Bank" / "mine"), "w");

  // The refused rename has not spoiled the record: the same w_ can be renamed to a free name.
  ASSERT_TRUE(w_.RenameWallet({}, "Renamed"));
  EXPECT_EQ(w_.Name, "W");  // the record keeps its name
  EXPECT_FALSE(fs::exists(StoreRoot() / "W"));
  EXPECT_EQ(Read(StoreRoot() / "Renamed" / "Bank" / "mine"), "w");
}

// One file in one folder, and whether the wallet may then be deleted.
struct DeleteCase {
  const char* folder;  // where one file lies
  bool deleted;
};

class DeleteTest : public StoreTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, OnlyAWalletWithoutCoinsToKeepIsDeleted) {
  // The file is no real coin: in a folder that counts, any file is enough to block the deletion.
  Write(w_.Root() / GetParam().folder / "f", "x");
  auto r = w_.DeleteWallet({});
  if (GetParam().deleted) {
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(fs::exists(w_.Root()));
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(Code(r.error()), perror::ERROR_WALLET_NOT_EMPTY);
    EXPECT_EQ(Message(r.error()), "Wallet not empty");
    EXPECT_TRUE(fs::exists(w_.Root() / GetParam().folder / "f"));
  }
}

// Files in "Bank", "Fracked", "Limbo" and "Suspect" block the deletion; those in "Counterfeit",
// "Sent" and "Trash" go with the wallet. The lambda names each case after its folder.
INSTANTIATE_TEST_SUITE_P(Folders, DeleteTest,
                         ::testing::Values(DeleteCase{"Bank", false}, DeleteCase{"Fracked", false},
                                           DeleteCase{"Limbo", false}, DeleteCase{"Suspect", false},
                                           DeleteCase{"Counterfeit", true}, DeleteCase{"Sent", true},
                                           DeleteCase{"Trash", true}),
                         [](const auto& info) { return std::string(info.param.folder); });

TEST_F(StoreTest, DeleteOfAWalletWithoutLimboOrSuspectFolders) {
  // fs::remove deletes a folder only when it is empty, which holds for the fresh wallet. A missing
  // folder must then count as one without coins, not as an error.
  fs::remove(w_.Root() / "Limbo");
  fs::remove(w_.Root() / "Suspect");
  ASSERT_TRUE(w_.DeleteWallet({}));
  EXPECT_FALSE(fs::exists(w_.Root()));
}

TEST_F(StoreTest, DeleteFailureKeepsTheWallet) {
  files::FaultEnv fault;
  // The wallet has no coins, so the deletion passes its checks and fails only at the removal
  // itself.
  fault.FailNth(files::Op::RemoveAll, 1);
  files::ScopedEnv guard(fault);
  auto r = w_.DeleteWallet({});
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_DELETE_WALLET);
  EXPECT_TRUE(fs::exists(w_.Root()));
}

TEST_F(StoreTest, MkDirMakesOneFolderOrLeavesWhatIsThere) {
  ASSERT_TRUE(MkDir({}, root_ / "d"));
  EXPECT_EQ(Mode(root_ / "d"), 0700u);
  Write(root_ / "f", "x");
  // Anything that already exists at the path counts as success, even a plain file, so a true
  // result does not prove that there is a folder.
  EXPECT_TRUE(MkDir({}, root_ / "f"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "f"));
  // The parent "x" does not exist, and MkDir makes only the last part of a path.
  auto r = MkDir({}, root_ / "x" / "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), perror::ERROR_FAILED_TO_CREATE_DIRECTORY);
  EXPECT_TRUE(Message(r.error()).starts_with("Failed to create folder: "));
}

}  // namespace
}  // namespace bd::wallets::testing
