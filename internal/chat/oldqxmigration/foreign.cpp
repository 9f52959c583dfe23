/*
 * Decides which old coin files may be paid with, by comparing the coins inside them with those of
 * the wallets. WalletCoins maps each coin it finds in the wallets' folders and flight records to
 * its place, and Screen::OfWallets keeps that map as held_. CollectChecked hands files to Check
 * one at a time; Check adds the coins of an accepted file to seen_. One Screen therefore has to
 * serve all folders of a take-over, or a coin present in two of them would be accepted twice.
 */
#include "internal/chat/oldqxmigration/foreign.h"

#include "internal/brisel/brisel.h"
#include "internal/config/config.h"
#include "internal/files/files.h"
#include "internal/unpacker/unpacker.h"
#include "internal/wallets/flight_record.h"
#include "internal/wallets/wallet.h"

namespace bd::chat::oldqxmigration {

namespace fs = std::filesystem;

namespace {

// The folders whose coins the wallet counts or has in flight.
constexpr const char* kHeldFolders[] = {wallets::kBank, wallets::kFracked, wallets::kLimbo, wallets::kSuspect};

// Denomination and serial number only, for messages: denomination 3 with serial 1200 gives
// "3:1200".
std::string KeyText(const CoinKey& k) {
  return std::to_string(std::get<1>(k)) + ":" + std::to_string(std::get<2>(k));
}

CoinKey KeyOf(const brisel::Brisel& c) { return {c.CoinID, c.Denomination, c.Sn}; }

// The coins of a file's bytes: a binary coin file of any coin id, or
// whatever the import's readers know.
perror::Result<std::vector<brisel::Brisel>> CoinsIn(const logger::Context& ctx, std::span<const uint8_t> data) {
  // The first byte picks the reader, so the empty test must come before it is looked at.
  if (!data.empty() && data[0] == config::COIN_FORMAT_TYPE_9) return brisel::NewFromBinaryOfAnyCoin(ctx, data);
  // Built at the first call and shared by later ones.
  static const unpacker::MainUnpacker reader = unpacker::NewMainUnpacker();
  return reader.Unpack(ctx, data);
}

// The coins a folder's names tell of, by where; nothing for a folder that
// is not there.
perror::Result<> NamesOf(const fs::path& folder, const std::string& where, std::map<CoinKey, std::string>& out) {
  auto& env = files::Current();
  auto there = env.Exists(folder);
  if (!there) return perror::Fail(there.error());
  if (!*there) return {};
  auto names = env.List(folder);
  if (!names) return perror::Fail(names.error());
  for (const std::string& name : *names) {
    // try_emplace keeps the first place found, so a coin named in both Bank and Fracked stays
    // noted under Bank, which kHeldFolders lists first.
    if (auto coin = brisel::ParseIntName(name)) out.try_emplace({config::COIN_ID.load(), coin->Denomination, coin->Sn}, where);
  }
  return {};
}

}  // namespace

perror::Result<std::map<CoinKey, std::string>> WalletCoins(const logger::Context& ctx) {
  std::map<CoinKey, std::string> held;
  auto store = files::Current().Exists(wallets::StoreRoot());
  if (!store) return perror::Fail(store.error());
  // Without a wallet store there is nothing to compare with, so the empty map is a success and not
  // an error.
  if (!*store) return held;
  auto list = wallets::GetWallets(ctx);
  if (!list) return perror::Fail(list.error());
  for (const wallets::Wallet& w : *list) {
    for (const char* folder : kHeldFolders) {
      if (auto ok = NamesOf(w.Root() / folder, w.Name + "/" + folder, held); !ok) {
        logger::L(ctx).Errorf("Failed to list the coins of %s/%s: %s", w.Name, folder, ok.error().Text());
        return perror::Fail(ok.error());
      }
    }
    // Read after the folders, so a coin found in both keeps its folder as the place.
    for (const auto& found : wallets::ReadFlightRecords(ctx, w)) {
      for (const auto& c : found.record.coins) {
        held.try_emplace({config::COIN_ID.load(), c.Denomination, c.Sn}, w.Name + " in flight");
      }
    }
  }
  return held;
}

perror::Result<Screen> Screen::OfWallets(const logger::Context& ctx) {
  auto held = WalletCoins(ctx);
  if (!held) return perror::Fail(held.error());
  return Screen(std::move(*held));
}

void Screen::LeaveOut(const logger::Context& ctx, const CoinFile& file, std::string reason) {
  // The log line must come before the next one, which moves the reason away.
  logger::L(ctx).Warnf("Coin file %s is left out of the take-over: %s", file.path.string(), reason);
  leftOut_.push_back(LeftOut{file.path, std::move(reason)});
}

std::optional<CheckedFile> Screen::Check(const logger::Context& ctx, const CoinFile& file) {
  const auto below = InHomeFolder(file.path);
  if (!below) {
    LeaveOut(ctx, file, "it is not in the home folder");
    return std::nullopt;
  }
  // A single file above this limit could not be paid even alone, so it is not read whole.
  auto data = files::Current().ReadBelow(*below, kMaxPayBytes);
  if (!data) {
    LeaveOut(ctx, file, files::IsTooLarge(data.error()) ? "it is larger than one payment carries"
                                                        : "it cannot be read: " + data.error().Text());
    return std::nullopt;
  }
  auto coins = CoinsIn(ctx, *data);
  if (!coins || coins->empty()) {
    LeaveOut(ctx, file, "it holds no coin that can be read");
    return std::nullopt;
  }
  // Every coin is tested before one is noted in seen_, so a rejected file leaves no trace there.
  // If a file holds coin A of the wallet and a foreign coin B, it is left out, and a later file
  // with B alone can still be taken.
  for (const brisel::Brisel& c : *coins) {
    const CoinKey key = KeyOf(c);
    if (auto at = held_.find(key); at != held_.end()) {
      LeaveOut(ctx, file, "it holds coin " + KeyText(key) + " of the wallet (" + at->second + ")");
      return std::nullopt;
    }
    if (auto at = seen_.find(key); at != seen_.end()) {
      LeaveOut(ctx, file, "it holds coin " + KeyText(key) + " of " + at->second.string() + " again");
      return std::nullopt;
    }
  }
  for (const brisel::Brisel& c : *coins) seen_.emplace(KeyOf(c), file.path);
  // The bytes that were checked go along with the path, so the payment need not read the file
  // again. The units are those CoinFiles got from the file's name.
  return CheckedFile{file.path, file.units, std::move(*data)};
}

CheckedFiles CollectChecked(const logger::Context& ctx, Screen& screen, const std::vector<CoinFile>& files,
                            uint64_t wanted) {
  CheckedFiles out;
  for (const CoinFile& f : files) {
    // Tested before each read, with whole files only, so the sum may pass the amount: files of 3
    // and 5 coins for a wanted 4 give 8. A file that is left out adds nothing, and the next one is
    // tried in its place.
    if (out.units >= wanted) break;
    auto checked = screen.Check(ctx, f);
    if (!checked) continue;
    out.units = AddSaturated(out.units, checked->units);
    out.files.push_back(std::move(*checked));
  }
  return out;
}

}  // namespace bd::chat::oldqxmigration
