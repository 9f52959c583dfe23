/*
 * Wallets live on disk as folders, and the functions here turn a folder into a record and back
 * through files::Current(). Init makes the store folder, lists it with GetWallets, which calls
 * Load for each name, and calls CreateWallet when no record comes back. Load builds on New, which
 * seeds the record and reads its config, and adds balance and log only when asked. Renaming and
 * deleting act on the folder alone and leave the record's own fields as they were.
 */
#include <algorithm>

#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/utils/utils.h"
#include "internal/wallets/password.h"
#include "internal/wallets/wallet.h"

// The store folder and the wallets in it: listing, loading, creating,
// renaming and deleting wallet folders.
namespace bd::wallets {

namespace {

// Whether an entry is at the path; a failure to look other than absence
// counts as present, which is what every caller here wants (a wallet that
// cannot be looked at is not created over, and is still loaded).
bool PathThere(const Path& p) {
  auto e = files::Current().Exists(p);
  return !e || *e;
}

std::unexpected<perror::Error> ReadFolderError(const Path& p, const perror::Error& e) {
  return perror::Fail(perror::ERROR_FS_DRIVER_FAILED_TO_READ_FOLDER,
                      "Failed to read folder " + p.string() + ": " + e.Text());
}

}  // namespace

Path StoreRoot() { return Path(config::ROOT_PATH.get()) / "Wallets"; }

// Built from Name at each call, so after RenameWallet this record still points at the old folder;
// load the wallet again under its new name to go on with it.
Path Wallet::Root() const { return StoreRoot() / Name; }

// The name is appended to StoreRoot() as a path, so a separator or ".." would reach outside the
// store. Load runs this before it touches the disk.
perror::Result<> ValidateWalletName(std::string_view name) {
  bool bad = name.empty() || name == "." || name == "..";
  // The bytes are read as unsigned: as signed values, the bytes of a UTF-8 letter such as 0xC3
  // would be negative, pass the test for below 0x20 and be refused.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) bad = true;
  }
  if (bad) {
    return perror::Fail(perror::ERROR_VALIDATE,
                        "Invalid wallet name: it must be one folder name, without '/', '\\', ':' or control "
                        "characters");
  }
  return {};
}

perror::Result<> ValidateNewWalletName(std::string_view name) {
  if (auto ok = ValidateWalletName(name); !ok) return ok;
  if (utils::HasOuterWhiteSpace(name)) {
    return perror::Fail(perror::ERROR_VALIDATE, "Invalid wallet name: it must not begin or end with white space");
  }
  if (utils::HasInvisibleCharacter(name)) {
    return perror::Fail(perror::ERROR_VALIDATE,
                        "Invalid wallet name: it must hold no format or control character (such as U+202E), "
                        "which would show it as another name");
  }
  return {};
}

perror::Result<> MkDir(const Ctx& ctx, const Path& path) {
  auto& env = files::Current();
  auto there = env.Exists(path);
  // An entry already at the path counts as success, which lets Init run on an existing store. A
  // caller that needs a new folder must check for a clash first.
  if (!there || *there) return {};
  if (auto ok = env.MkDir(path, files::kDirMode); !ok) {
    logger::L(ctx).Errorf("Failed to create folder %s: %s", path.string(), ok.error().Text());
    return perror::Fail(perror::ERROR_FAILED_TO_CREATE_DIRECTORY, "Failed to create folder: " + ok.error().Text());
  }
  return {};
}

Wallet New(const Ctx& ctx, std::string_view name) {
  Wallet w;
  w.Name = std::string(name);
  // Seeding every code lets Json list a denomination without notes as 0 instead of leaving it out.
  for (uint8_t d : config::AllDenominations) {
    w.Denominations[d] = 0;
    w.CoinsByDenomination[d] = {};
  }
  // A config that cannot be read leaves both texts empty. CreateWallet depends on this, since it
  // calls New before the file is written.
  if (auto c = w.ReadConfig(ctx)) {
    w.Email = c->Email;
    w.PasswordHash = c->PasswordHash;
  }
  return w;
}

perror::Result<Wallet> Load(const Ctx& ctx, std::string_view name, bool full) {
  if (auto ok = ValidateWalletName(name); !ok) return perror::Fail(ok.error());
  auto there = files::Current().Exists(StoreRoot() / name);
  // Only a definite absence ends the load; a failed look-up goes on, in line with PathThere.
  if (there && !*there) return perror::Fail(perror::ERROR_WALLET_NOT_FOUND, "Wallet not found");
  Wallet w = New(ctx, name);
  // Without full, the balance and counts stay zero and Transactions stays unset, which Json shows
  // as null.
  if (full) {
    if (auto ok = w.UpdateContents(ctx); !ok) return perror::Fail(ok.error());
  }
  const auto enc = w.GetCachedEncryption(ctx);
  // Set even when the cache gives (0, 0), so a loaded record has an EncryptionCoin, while one
  // straight from New has none.
  w.EncryptionCoin = brisel::NewFromData(config::COIN_ID.load(), enc.Denomination, enc.Sn, "");
  return w;
}

perror::Result<std::vector<Wallet>> GetWallets(const Ctx& ctx) {
  const Path root = StoreRoot();
  auto names = files::Current().List(root);
  if (!names) return ReadFolderError(root, names.error());
  std::vector<Wallet> out;
  for (const auto& name : *names) {
    auto w = Load(ctx, name, false);
    // One entry that fails to load, for example through a refused name, is logged and passed over,
    // so it does not hide the other wallets.
    if (!w) {
      logger::L(ctx).Debugf("Skipping wallet %s: %s", name, w.error().Text());
      continue;
    }
    out.push_back(std::move(*w));
  }
  return out;
}

perror::Result<> Init(const Ctx& ctx) {
  if (auto ok = MkDir(ctx, StoreRoot()); !ok) return ok;
  auto list = GetWallets(ctx);
  if (!list) return perror::Fail(list.error());
  // Load without contents checks only the name and the presence of the entry, so even a damaged
  // wallet folder counts here and no default is added beside it.
  if (list->empty()) {
    if (auto ok = CreateWallet(ctx, kDefaultWallet, "", ""); !ok) {
      logger::L(ctx).Errorf("Failed to create default wallet: %s", ok.error().Text());
      return perror::Fail(perror::ERROR_FAILED_TO_CREATE_WALLET, "Failed to create default wallet");
    }
  }
  return {};
}

perror::Result<> CreateWallet(const Ctx& ctx, std::string_view name, std::string_view email,
                              std::string_view password) {
  if (auto ok = ValidateNewWalletName(name); !ok) return ok;
  const Path root = StoreRoot() / name;
  // This must come before MkDir, which accepts an existing folder without complaint; SaveConfig
  // would then rewrite the config of the wallet already there.
  if (PathThere(root)) return perror::Fail(perror::ERROR_WALLET_ALREADY_EXISTS, "Wallet already exists");
  // Hashing first: a failing random source leaves no half-made wallet.
  auto hash = HashPassword(password);
  if (!hash) return perror::Fail(hash.error());
  if (auto ok = MkDir(ctx, root); !ok) return ok;
  Wallet w = New(ctx, name);
  w.Email = std::string(email);
  w.PasswordHash = std::move(*hash);
  if (auto ok = w.SaveConfig(ctx); !ok) return ok;
  for (const char* folder : kCoinFolders) {
    if (auto ok = MkDir(ctx, root / folder); !ok) return ok;
  }
  return w.InitTransactionsFile(ctx);
}

perror::Result<> Wallet::RenameWallet(const Ctx& ctx, std::string_view newName) const {
  if (auto ok = ValidateNewWalletName(newName); !ok) return ok;
  // The remembered files are keyed by path, and those paths end with the rename. They are dropped
  // before the attempt, so a failed rename costs only a new read.
  ForgetReadFiles();
  auto& env = files::Current();
  auto there = env.Exists(Root());
  if (there && !*there) return perror::Fail(perror::ERROR_WALLET_NOT_FOUND, "Wallet not found");
  // A taken name is left for the rename itself to refuse, so it comes back as ERROR_RENAME_WALLET,
  // not as ERROR_WALLET_ALREADY_EXISTS.
  if (auto ok = env.RenameNoReplace(Root(), StoreRoot() / newName); !ok) {
    logger::L(ctx).Errorf("Failed to rename wallet %s: %s", Name, ok.error().Text());
    return perror::Fail(perror::ERROR_RENAME_WALLET, "Failed to rename wallet: " + ok.error().Text());
  }
  return {};
}

perror::Result<> Wallet::DeleteWallet(const Ctx& ctx) const {
  ForgetReadFiles();
  auto& env = files::Current();
  auto there = env.Exists(Root());
  if (there && !*there) return perror::Fail(perror::ERROR_WALLET_NOT_FOUND, "Wallet not found");
  // Bank and Fracked hold the balance; Limbo and Suspect hold coins that a
  // recovery or a leftover import may still bring back. A wallet made by an
  // older program may lack the latter two, which then guard nothing.
  struct Guard {
    const char* folder;
    bool required;
  };
  // A required folder that is missing fails in List and stops the deletion, because its coins
  // cannot be ruled out. An optional one is skipped only when it is surely absent; a failed
  // look-up still goes on to List.
  for (const Guard g : {Guard{kBank, true}, Guard{kFracked, true}, Guard{kLimbo, false}, Guard{kSuspect, false}}) {
    const Path p = Root() / g.folder;
    if (!g.required) {
      auto e = env.Exists(p);
      if (e && !*e) continue;
    }
    auto names = env.List(p);
    if (!names) return ReadFolderError(p, names.error());
    // What a crash left of a file on its way to its name holds no coin.
    const bool holdsCoins =
        std::any_of(names->begin(), names->end(), [](const std::string& n) { return !files::IsTemporaryName(n); });
    // Names are not checked for being coins: a folder with one temporary file passes, but one more
    // file of any other name blocks the deletion.
    if (holdsCoins) return perror::Fail(perror::ERROR_WALLET_NOT_EMPTY, "Wallet not empty");
  }
  // The other six coin folders are not looked at, so whatever they hold goes too, along with the
  // log and the receipts.
  if (auto ok = env.RemoveAll(Root()); !ok) {
    logger::L(ctx).Errorf("Failed to delete wallet %s: %s", Name, ok.error().Text());
    return perror::Fail(perror::ERROR_DELETE_WALLET, "Failed to delete wallet: " + ok.error().Text());
  }
  return {};
}

nlohmann::ordered_json Wallet::Json() const {
  nlohmann::ordered_json j;
  j["name"] = Name;
  j["email"] = Email;
  j["password_hash"] = "";
  j["balance"] = BalanceFloat;
  nlohmann::ordered_json dens = nlohmann::ordered_json::object();
  // JSON keys are text, so a code is written in decimal: three notes of code 1 become "1": 3.
  for (const auto& [code, count] : Denominations) dens[std::to_string(code)] = count;
  j["denominations"] = dens;
  // Null means the log was not loaded; an empty array means it was loaded and holds nothing.
  if (Transactions) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& t : *Transactions) list.push_back(t.Json());
    j["transactions"] = list;
  } else {
    j["transactions"] = nullptr;
  }
  nlohmann::ordered_json stats = nlohmann::ordered_json::object();
  for (const auto& [folder, value] : AmountStatsFloat) stats[folder] = value;
  j["amount_stats"] = stats;
  j["encryption_coin"] = EncryptionCoin ? EncryptionCoin->Json() : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace bd::wallets
